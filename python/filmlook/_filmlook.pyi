"""Typed interface of filmlook._filmlook, the extension module."""

import os
from types import TracebackType
from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt

__all__: list[str]

KIND_L: int
KIND_A: int
KIND_LA: int
KIND_RGB: int
KIND_RGBA: int
TYPE_UNSIGNED_8: int
TYPE_UNSIGNED_565: int
USAGE_SCRIPT: int
USAGE_TEXTURE: int
FILTER_NEAREST: int
FILTER_LINEAR: int
WRAP_CLAMP: int
WRAP_REPEAT: int
WRAP_MIRRORED_REPEAT: int
SAMPLER_VALUE_NONE: int

_U8Array = npt.NDArray[np.uint8]

class Allocation:
    """A one- or two-dimensional array of elements over a numpy array's memory."""

    def __init__(
        self,
        array: _U8Array,
        kind: int = ...,
        type: int = ...,
        usage: int = ...,
        has_element: bool = True,
    ) -> None: ...
    @staticmethod
    def create(
        width: int,
        height: int = 0,
        kind: int = ...,
        type: int = ...,
        usage: int = ...,
    ) -> Allocation: ...
    @staticmethod
    def spare_bytes() -> int: ...
    @staticmethod
    def spare_limit() -> int: ...
    @staticmethod
    def set_spare_limit(bytes: int) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def stride(self) -> int: ...
    @property
    def element_size(self) -> int: ...
    @property
    def has_element(self) -> bool: ...
    @property
    def kind(self) -> int: ...
    @property
    def type(self) -> int: ...
    @property
    def usage(self) -> int: ...
    @property
    def array(self) -> _U8Array: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Sampler:
    """Filter and wrap modes for sampling the resample kernel's source."""

    def __init__(
        self, mag: int = ..., min: int = ..., wrap_s: int = ..., wrap_t: int = ...
    ) -> None: ...
    @property
    def mag(self) -> int: ...
    @property
    def min(self) -> int: ...
    @property
    def wrap_s(self) -> int: ...
    @property
    def wrap_t(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class ScriptLock:
    """A Script's lock, held by a ``with`` block (see Script.lock)."""

    def __enter__(self) -> ScriptLock: ...
    def __exit__(
        self,
        exc_type: Optional[type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> Literal[False]: ...

_Value = Union[float, int, Allocation, Sampler, None]
_AllocationArg = Union[Allocation, _U8Array, None]

class Script:
    """One instance of the module: its own 22 exported variables and its kernels."""

    def __init__(self) -> None: ...
    @property
    def descriptor(self) -> bytes: ...
    @property
    def variables(self) -> list[str]: ...
    @property
    def kernels(self) -> list[str]: ...
    def variable_index(self, name: str) -> int: ...
    def slot_index(self, name: str) -> int: ...
    def variable_type(self, index_or_name: Union[int, str]) -> str: ...
    def set(self, index_or_name: Union[int, str], value: _Value) -> None: ...
    def get(self, index_or_name: Union[int, str]) -> _Value: ...
    def launch(
        self,
        slot_or_name: Union[int, str],
        input: _AllocationArg = None,
        output: _AllocationArg = None,
        threads: Optional[int] = None,
    ) -> None: ...
    def teardown(self) -> None: ...
    def lock(self) -> ScriptLock: ...
    @staticmethod
    def hardware_threads() -> int: ...

_Image = npt.NDArray[np.uint8]
_Setting = Union[float, int, None, Literal["auto"]]

def apply(
    image: _Image,
    style: str = "classic",
    *,
    threads: Optional[int] = None,
    lut: Union[str, os.PathLike[str], npt.ArrayLike, None] = None,
    out: Optional[_Image] = None,
    **settings: _Setting,
) -> _Image:
    """The film look of an (H, W, 3) or (H, W, 4) uint8 image: the command's pipeline.

    out: a writeable array of the image's shape that receives the result (and
    is returned); it may be the image itself."""

def resize(
    image: _Image,
    size: tuple[int, int],
    filter: Literal["bilinear", "nearest"] = "bilinear",
    wrap: Literal["clamp", "repeat", "mirror"] = "clamp",
    *,
    threads: Optional[int] = None,
) -> _Image:
    """The image resized to size = (width, height) by the resample kernel."""

def styles() -> list[str]: ...
def describe_style(name: str) -> str: ...
def load_style(path: Union[str, os.PathLike[str]]) -> list[str]: ...
def load_cube(path: Union[str, os.PathLike[str]], name: Optional[str] = None) -> str: ...
def settings() -> dict[str, dict[str, Union[float, str, None]]]: ...

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

def process_file(
    src: _Path,
    dst: _Path,
    *,
    overwrite: bool = False,
    style: str = "classic",
    threads: Optional[int] = None,
    quality: int = 90,
    chroma: Literal["420", "422", "444"] = "420",
    lossless: bool = False,
    strip: bool = False,
    keep: Optional[list[str]] = None,
    resize: Optional[str] = None,
    filter: Literal["bilinear", "nearest"] = "bilinear",
    wrap: Literal["clamp", "repeat", "mirror"] = "clamp",
    max_pixels: int = 250000000,
    background: str = "white",
    **settings: _Setting,
) -> dict[str, int]:
    """One file through the command's pipeline; the command's bytes."""

def process_bytes(
    data: bytes,
    format: Optional[Literal["jpeg", "jpg", "png", "webp", "tiff", "tif"]] = None,
    *,
    overwrite: bool = False,
    style: str = "classic",
    threads: Optional[int] = None,
    quality: int = 90,
    chroma: Literal["420", "422", "444"] = "420",
    lossless: bool = False,
    strip: bool = False,
    keep: Optional[list[str]] = None,
    resize: Optional[str] = None,
    filter: Literal["bilinear", "nearest"] = "bilinear",
    wrap: Literal["clamp", "repeat", "mirror"] = "clamp",
    max_pixels: int = 250000000,
    background: str = "white",
    **settings: _Setting,
) -> bytes:
    """process_file() for a file held in memory; returns the output's bytes."""

def load_style_text(text: str, source: str = "<text>") -> list[str]: ...
def parse_style_names(text: str, source: str = "<text>") -> list[str]: ...
def remove_stale_temporaries(dir: _Path) -> int: ...

_Metadata = dict[str, Union[str, bytes, tuple[float, float, str], None]]

def read(
    path: _Path, *, orient: bool = True, max_pixels: int = 250000000
) -> tuple[_Image, _Metadata]:
    """(image, metadata) of a JPEG, PNG, WebP or TIFF file."""

def write(
    path: _Path,
    image: _Image,
    metadata: Optional[_Metadata] = None,
    **encoding: Union[int, bool, str],
) -> None:
    """Writes an (H, W, 3) or (H, W, 4) uint8 image, atomically."""
