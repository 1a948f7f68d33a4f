"""filmlook.Script: the descriptor, setting and getting variables, launch
refusals and the teardown."""

import math

import numpy as np
import pytest

import filmlook

NAMES = ["overWm1", "overHm1", "blurLookupTexture1", "blurLookupTexture2",
         "curveLookupTexture", "saturation", "blurStrength", "vignetteStrength",
         "vignetteStretchFac0", "vignetteStretchFac1", "blurBlend",
         "brightnessSource", "curveSourceDef", "blendStyleMem", "styleMemY",
         "brightnessY", "blendStyleFac", "blendStyleFacInv", "sampler",
         "blurTextureWidth", "blurTextureHeight", "gResampleSource"]


def test_descriptor_and_tables(script):
    text = script.descriptor
    assert len(text) == 484 and text.endswith(b"\n\0")
    lines = text[:-1].decode().split("\n")[:-1]
    assert len(lines) == 38
    assert lines[0] == "exportVarCount: 22" and lines[1:23] == NAMES
    assert lines[24:29] == ["exportForEachCount: 4", "0 - root",
                            "41 - createLookupTable", "58 - resample",
                            "59 - film_base"]
    assert script.variables == NAMES
    assert script.kernels == ["root", "createLookupTable", "resample", "film_base"]
    assert script.variable_index("gResampleSource") == 21
    assert script.slot_index("film_base") == 3
    assert script.variable_type("sampler") == "sampler reference"
    assert script.variable_type(14) == "32-bit integer"


def test_fresh_module_is_zero():
    s = filmlook.Script()
    values = [s.get(i) for i in range(22)]
    assert values == [0.0, 0.0, None, None, None, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                      None, None, None, 0, 0, 0.0, 0.0, None, 0, 0, None]


def f32(x):
    return float(np.float32(x))


@pytest.mark.parametrize("value, stored", [
    (0.1, f32(0.1)),                      # rounded to single precision
    (1 / 3, f32(1 / 3)),
    (np.float32(0.7), f32(0.7)),
    (np.float64(2.5), 2.5),
    (-0.0, -0.0),
    (1e-46, 0.0),                         # below half the least subnormal
    (1e300, math.inf),                    # beyond the single range
    (math.inf, math.inf),
    (-math.inf, -math.inf),
    (3, 3.0),                             # an int converts
    (np.int64(-7), -7.0),
    (16777217, 16777216.0),               # 2^24 + 1: ties to even
    # 2^53 + 2^29 + 1 rounds up to 2^53 + 2^30; a detour through a double
    # would land on the tie 2^53 + 2^29 and round down to 2^53.
    (2**53 + 2**29 + 1, float(2**53 + 2**30)),
    (2**80 + 2**56 + 1, float(2**80 + 2**57)),   # the same beyond 64 bits
    (-(2**80 + 2**56), -float(2**80)),           # a tie, to even
    (2**200, math.inf),
])
def test_float_variables(script, value, stored):
    script.set("saturation", value)
    got = script.get("saturation")
    assert got == stored and math.copysign(1, got) == math.copysign(1, stored)


def test_nan_passes(script):
    script.set(5, math.nan)
    assert math.isnan(script.get(5))


@pytest.mark.parametrize("value", [0, -2**31, 2**31 - 1, np.int32(12), np.uint8(200)])
def test_integer_variables(script, value):
    script.set("styleMemY", value)
    assert script.get("styleMemY") == int(value)
    assert type(script.get("styleMemY")) is int


def test_opaque_variables_take_ints_and_floats(script):
    script.set("blurTextureWidth", 640)
    assert script.get("blurTextureWidth") == 640
    script.set("blurTextureHeight", 1.0)  # stored as its four bytes
    assert script.get("blurTextureHeight") == 0x3F800000


def test_each_script_has_its_own_variables(script):
    other = filmlook.Script()
    script.set("blurBlend", 0.25)
    assert other.get("blurBlend") == 0.0
    sampler = filmlook.Sampler(mag=filmlook.FILTER_NEAREST, wrap_s=filmlook.WRAP_REPEAT)
    other.set("sampler", sampler)
    assert script.get("sampler") is None
    got = other.get("sampler")
    assert got == sampler
    assert (got.mag, got.min, got.wrap_s, got.wrap_t) == (0, 1, 3, 0)
    other.teardown()
    assert other.get("sampler") is None
    assert script.get("blurBlend") == 0.25


def test_teardown_empties_references_only(script):
    script.set("saturation", 0.5)
    script.set("brightnessY", 3)
    script.set("sampler", filmlook.Sampler())
    script.set("curveLookupTexture", filmlook.Allocation(np.zeros((512, 4), np.uint8)))
    script.teardown()
    assert script.get("sampler") is None and script.get("curveLookupTexture") is None
    assert script.get("saturation") == 0.5 and script.get("brightnessY") == 3


@pytest.mark.parametrize("key, value, error, message", [
    ("saturation", filmlook.Sampler(), TypeError,
     "^set saturation: a float variable cannot take a sampler$"),
    ("sampler", filmlook.Allocation(np.zeros((1, 4), np.uint8)), TypeError,
     "^set sampler: a sampler reference variable cannot take an allocation$"),
    ("styleMemY", 1.5, TypeError,
     "^set styleMemY: a 32-bit integer variable cannot take a float$"),
    ("gResampleSource", 3, TypeError,
     "^set gResampleSource: an allocation reference variable cannot take a 32-bit integer$"),
    ("saturation", True, TypeError, "cannot take a bool"),
    ("styleMemY", np.bool_(False), TypeError, "cannot take a bool"),
    ("saturation", None, TypeError, "^set saturation: a float variable cannot take None$"),
    ("saturation", "0.5", TypeError, "cannot take a str"),
    ("saturation", 1j, TypeError, "cannot take a complex"),
    ("saturation", object(), TypeError, "cannot take an object$"),
    ("styleMemY", 2**31, ValueError,
     "^set styleMemY: Python integer 2147483648 out of bounds for int32$"),
    ("nope", 1.0, ValueError, "^no variable named 'nope'$"),
    (22, 1.0, ValueError,
     r"^set: variable index 22 does not exist \(the module has 22, 0 to 21\)$"),
    (-1, 1.0, ValueError, "variable index -1 does not exist"),
    (2**70, 1.0, ValueError, "variable index 1180591620717411303424 does not exist"),
    (1.0, 1.0, TypeError, "variable index must be an int or a str, not float"),
])
def test_set_refusals(script, key, value, error, message):
    with pytest.raises(error, match=message):
        script.set(key, value)


def test_refused_set_changes_nothing(script):
    script.set("styleMemY", 4)
    with pytest.raises(ValueError):
        script.set("styleMemY", -2**31 - 1)
    assert script.get("styleMemY") == 4


def test_get_refusals(script):
    with pytest.raises(ValueError, match="^get: variable index 30 does not exist"):
        script.get(30)
    with pytest.raises(ValueError, match="^no variable named 'Saturation'$"):
        script.get("Saturation")


def rgba(h, w):
    return np.zeros((h, w, 4), np.uint8)


@pytest.mark.parametrize("args, message", [
    ((0,), r"^launch: slot 0 \(root\) holds no kernel$"),
    ((4,), "^launch: slot 4 does not exist"),
    (("blur",), "^no kernel named 'blur'$"),
    (("film_base", None, rgba(2, 2)), "needs an input allocation"),
    (("film_base", rgba(2, 2), None), "needs an output allocation"),
    (("resample", rgba(2, 2), rgba(2, 2)), "takes no input allocation"),
    (("createLookupTable", np.zeros((256, 4), np.uint8), rgba(1, 256)),
     "takes no output allocation"),
    (("film_base", rgba(2, 3), rgba(3, 2)), "input is 3 x 2 but output is 2 x 3"),
    (("film_base", rgba(2, 2), rgba(2, 2)),
     "^film_base: blurLookupTexture1 is empty; bind an allocation$"),
    (("createLookupTable", np.zeros((256, 4), np.uint8)),
     "^createLookupTable: brightnessSource is empty; bind it first$"),
    (("resample", None, rgba(2, 2), -1), "thread count -1 is negative"),
])
def test_launch_refusals(script, args, message):
    with pytest.raises(ValueError, match=message):
        script.launch(*args)


def test_launch_refuses_other_arguments(script):
    with pytest.raises(TypeError, match="output must be an Allocation, a numpy.ndarray or None, not list"):
        script.launch("resample", output=[1, 2])
    with pytest.raises(TypeError, match="slot must be an int or a str, not float"):
        script.launch(2.0)


def test_refused_launch_writes_nothing(script):
    out = np.full((4, 4, 4), 9, np.uint8)
    with pytest.raises(ValueError):
        script.launch("film_base", rgba(4, 4), out)
    assert (out == 9).all()
