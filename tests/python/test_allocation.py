"""filmlook.Allocation: numpy arrays wrapped without copies, and the arrays
it refuses."""

import gc
import sys

import numpy as np
import pytest

import filmlook
from conftest import filled, identity_curve

K = filmlook


@pytest.mark.parametrize("shape, kwargs, width, height, element", [
    ((5, 4), {}, 5, 0, 4),
    ((3, 5, 4), {}, 5, 3, 4),
    ((256,), dict(kind=K.KIND_L), 256, 0, 1),
    ((2, 256), dict(kind=K.KIND_L), 256, 2, 1),
    ((2, 256, 1), dict(kind=K.KIND_A), 256, 2, 1),
    ((3, 6, 2), dict(kind=K.KIND_LA), 6, 3, 2),
    ((3, 6, 2), dict(kind=K.KIND_RGB, type=K.TYPE_UNSIGNED_565), 6, 3, 2),
    ((3, 6, 4), dict(kind=K.KIND_RGB), 6, 3, 4),
    ((3, 6, 3), dict(has_element=False), 6, 3, 3),
    ((6, 8), dict(kind=0), 6, 0, 8),
    ((2, 6, 4), dict(kind=12), 6, 2, 4),
])
def test_shapes(shape, kwargs, width, height, element):
    array = np.zeros(shape, np.uint8)
    a = K.Allocation(array, **kwargs)
    assert (a.width, a.height, a.element_size) == (width, height, element)
    assert a.stride == width * element
    assert a.array is array
    assert a.has_element == kwargs.get("has_element", True)
    if a.has_element:
        assert a.kind == kwargs.get("kind", K.KIND_RGBA)
        assert a.type == kwargs.get("type", K.TYPE_UNSIGNED_8)
    else:
        assert (a.kind, a.type) == (0, 0)
    assert a.usage == K.USAGE_TEXTURE


def test_row_stride_of_a_slice():
    base = np.zeros((10, 9, 4), np.uint8)
    view = base[1:9:2, 2:7]
    a = K.Allocation(view)
    assert (a.width, a.height, a.stride) == (5, 4, 2 * 9 * 4)


def test_kernel_output_lands_in_the_callers_array(script):
    """film_base writes through a strided view into the caller's memory and
    nowhere else."""
    image = filled(101, 101, (100, 150, 200, 77))
    script.set("overWm1", 0.01)
    script.set("overHm1", 0.01)
    script.set("saturation", 1.0)
    blur = K.Allocation(filled(101, 101, (1, 2, 3, 4)))
    script.set("blurLookupTexture1", blur)
    script.set("blurLookupTexture2", blur)
    script.set("curveLookupTexture", K.Allocation(identity_curve()))
    canvas = np.full((103, 2 * 101 + 2, 4), 9, np.uint8)
    out = canvas[1:102, 1:102]  # rows apart by the canvas's stride
    script.launch("film_base", K.Allocation(image), K.Allocation(out))
    assert (canvas[1:102, 1:102] == (100, 150, 200, 255)).all()
    untouched = np.ones(canvas.shape[:2], bool)
    untouched[1:102, 1:102] = False
    assert (canvas[untouched] == 9).all()


def test_runtime_owned_allocation_has_a_view():
    a = K.Allocation.create(5, 3, kind=K.KIND_LA)
    assert a.array.shape == (3, 5, 2)
    # A narrow row is packed; a wide one is padded to 64 bytes.
    assert a.array.strides[0] == a.stride == 10
    wide = K.Allocation.create(600, 2, kind=K.KIND_LA)
    assert wide.array.strides[0] == wide.stride and wide.stride % 64 == 0
    assert (a.array == 0).all()
    a.array[2, 4] = (7, 8)
    assert a.array[2, 4].tolist() == [7, 8]


def test_array_lives_while_bound_and_is_released_after(script):
    array = np.zeros((4, 4, 4), np.uint8)
    before = sys.getrefcount(array)
    script.set("blurLookupTexture1", K.Allocation(array))
    gc.collect()
    assert sys.getrefcount(array) == before + 1   # held by the variable
    got = script.get("blurLookupTexture1")
    assert got.array is array
    del got
    script.teardown()
    assert script.get("blurLookupTexture1") is None
    assert sys.getrefcount(array) == before


def test_wrapped_memory_survives_the_callers_name(script):
    array = np.arange(64, dtype=np.uint8).reshape(4, 4, 4)
    script.set("gResampleSource", K.Allocation(array))
    del array
    gc.collect()
    held = script.get("gResampleSource").array
    assert held.ravel().tolist() == list(range(64))


@pytest.mark.parametrize("obj, kwargs, message", [
    ([[1, 2, 3, 4]], {}, "expected a numpy.ndarray, got list"),
    (np.zeros((2, 4), np.float32), {}, "array dtype is float32; expected uint8"),
    (np.zeros((2, 4), np.int8), {}, "array dtype is int8; expected uint8"),
    (np.zeros((2, 2), np.uint16), dict(kind=K.KIND_LA), "array dtype is uint16"),
])
def test_refused_type(obj, kwargs, message):
    with pytest.raises(TypeError, match=message):
        K.Allocation(obj, **kwargs)


@pytest.mark.parametrize("array, kwargs, message", [
    (np.zeros((4, 5, 3), np.uint8), {},
     r"array of shape \(4, 5, 3\) has 3 bytes per element; 4-byte KIND_RGBA, "
     r"TYPE_UNSIGNED_8 elements need shape \(\.\.\., 4\)"),
    (np.zeros(16, np.uint8), {}, r"array of shape \(16,\) does not hold"),
    (np.zeros((1, 2, 3, 4), np.uint8), {}, r"shape \(1, 2, 3, 4\)"),
    (np.zeros((2, 3, 2), np.uint8), dict(kind=K.KIND_L), r"1-byte KIND_L"),
    (np.zeros((6,), np.uint8), dict(has_element=False), "elements whose size is the last axis"),
    (np.zeros((0, 5, 4), np.uint8), {}, "has no rows"),
    (np.zeros((3, 8, 4), np.uint8)[:, ::2], {}, "are not contiguous within a row"),
    (np.zeros((3, 4, 4), np.uint8).transpose(1, 0, 2), {}, "are not contiguous within a row"),
    (np.zeros((3, 4, 8), np.uint8)[:, :, ::2], {}, "are not contiguous within a row"),
    (np.zeros((3, 4, 4), np.uint8)[::-1], {}, "the row stride must be positive"),
    (np.lib.stride_tricks.as_strided(np.zeros(16, np.uint8), (3, 4, 4), (0, 4, 1)), {},
     "the row stride must be positive"),
    # The runtime's own refusals, with its message.
    (np.zeros((3, 0, 4), np.uint8), {}, "allocation: width 0 is below 1"),
    (np.zeros((3, 4, 0), np.uint8), dict(kind=0), "allocation: element size is 0"),
    (np.lib.stride_tricks.as_strided(np.zeros(64, np.uint8), (3, 4, 4), (8, 4, 1)), {},
     "allocation: stride 8 bytes is smaller than a row of 16 bytes"),
])
def test_refused_layout(array, kwargs, message):
    with pytest.raises(ValueError, match=message):
        K.Allocation(array, **kwargs)


def test_read_only_array_is_an_input_but_not_an_output(script):
    source = np.zeros((2, 3, 4), np.uint8)
    source.flags.writeable = False
    script.set("gResampleSource", K.Allocation(source))  # read, never written
    out = np.zeros((2, 3, 4), np.uint8)
    script.launch("resample", output=out)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="^output array is read-only$"):
        script.launch("resample", output=K.Allocation(out))


def test_read_only_curve_table_is_refused_for_create_lookup_table(script):
    table = np.zeros((512, 4), np.uint8)
    table.flags.writeable = False
    script.set("curveLookupTexture", K.Allocation(table))
    with pytest.raises(ValueError, match="curveLookupTexture array is read-only"):
        script.launch("createLookupTable", np.zeros((256, 4), np.uint8))
    assert (table == 0).all()


def test_equality_follows_the_runtime_object(script):
    a = K.Allocation(np.zeros((2, 2, 4), np.uint8))
    b = K.Allocation(a.array)
    script.set("blurLookupTexture2", a)
    assert script.get("blurLookupTexture2") == a
    assert script.get("blurLookupTexture2") != b
    assert len({a, script.get("blurLookupTexture2"), b}) == 2
