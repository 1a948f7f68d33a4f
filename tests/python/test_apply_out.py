"""filmlook.apply(image, out=...): the result written into a given array,
byte for byte what apply returns, refusals before any pixel is written, and
the memory it saves."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import filmlook
from png import read_png

COFFEE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "data", "coffee.png")


def picture(channels, alpha_ramp):
    """A crop of coffee.png, RGB or RGBA (opaque, or alpha across its width)."""
    rgb = read_png(COFFEE)[:96, :130]
    if channels == 3:
        return np.ascontiguousarray(rgb)
    rgba = np.empty(rgb.shape[:2] + (4,), np.uint8)
    rgba[..., :3] = rgb
    rgba[..., 3] = (np.arange(rgb.shape[1], dtype=np.uint8)[None, :] * 2
                    if alpha_ramp else 255)
    return rgba


SETTINGS = dict(vignette=0.5, glow=0.5, grain=0.25, halation=0.5)


@pytest.mark.parametrize("channels, alpha_ramp", [(3, False), (4, False),
                                                   (4, True)])
@pytest.mark.parametrize("target", ["new", "in place", "strided", "fortran"])
def test_out_holds_what_apply_returns(channels, alpha_ramp, target):
    image = picture(channels, alpha_ramp)
    expected = filmlook.apply(image, "warm", **SETTINGS)
    source = image.copy()
    if target == "new":
        out = np.zeros_like(image)
    elif target == "in place":
        out = source
    elif target == "strided":
        # Every other pixel of a wider buffer, channels reversed.
        wide = np.zeros((image.shape[0], 2 * image.shape[1], channels), np.uint8)
        out = wide[:, ::2, ::-1]
    else:
        out = np.asfortranarray(np.zeros_like(image))
    got = filmlook.apply(source, "warm", out=out, **SETTINGS)
    assert got is out
    np.testing.assert_array_equal(out, expected)
    if target != "in place":
        np.testing.assert_array_equal(source, image)  # the input left alone
    if target == "strided":
        assert not wide[:, 1::2].any()  # nothing written between its pixels


def test_in_place_on_a_view_of_a_larger_array():
    image = picture(4, True)
    expected = filmlook.apply(image[10:60, 20:100])
    frame = image.copy()
    inner = frame[10:60, 20:100]
    filmlook.apply(inner, out=inner)
    np.testing.assert_array_equal(inner, expected)
    outside = np.ones(frame.shape[:2], bool)
    outside[10:60, 20:100] = False
    np.testing.assert_array_equal(frame[outside], image[outside])


def test_strided_input_into_out():
    image = picture(4, False)
    view = image[::2, ::3]
    out = np.empty(view.shape, np.uint8)
    filmlook.apply(view, "mono", out=out)
    np.testing.assert_array_equal(out, filmlook.apply(np.ascontiguousarray(view),
                                                       "mono"))


def test_strided_input_into_out_with_padded_rows():
    image = picture(4, True)
    view = image[::2, ::3]
    padded = np.zeros((view.shape[0], view.shape[1] + 5, 4), np.uint8)
    out = padded[:, :view.shape[1]]               # rows 5 pixels apart
    filmlook.apply(view, out=out)
    np.testing.assert_array_equal(out, filmlook.apply(np.ascontiguousarray(view)))
    assert not padded[:, view.shape[1]:].any()


@pytest.mark.parametrize("threads", [1, None])
def test_rgb_in_many_bands_gives_the_rgba_bytes(threads):
    # Wide enough for the look to run in several bands, on several threads
    # unless one is asked for; RGB goes through them a band at a time.
    rng = np.random.default_rng(7)
    rgb = rng.integers(0, 256, (300, 2000, 3), np.uint8)
    rgba = np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])
    expected = filmlook.apply(rgba, "warm", **SETTINGS)[..., :3]
    got = filmlook.apply(rgb, "warm", threads=threads, **SETTINGS)
    np.testing.assert_array_equal(got, expected)
    filmlook.apply(rgb, "warm", threads=threads, out=rgb, **SETTINGS)
    np.testing.assert_array_equal(rgb, expected)


def readonly(a):
    a.flags.writeable = False
    return a


IMAGE = np.full((8, 10, 3), 128, np.uint8)


@pytest.mark.parametrize("out, error, message", [
    ([[0]], TypeError, "apply: out must be a numpy.ndarray, not list"),
    (np.zeros((8, 10, 3), np.float32), TypeError,
     "apply: out dtype is float32; expected uint8"),
    (np.zeros((8, 10, 3), np.int8), TypeError,
     "apply: out dtype is int8; expected uint8"),
    (np.zeros((8, 10, 4), np.uint8), ValueError,
     r"apply: out has shape \(8, 10, 4\); expected the image's \(8, 10, 3\)"),
    (np.zeros((10, 8, 3), np.uint8), ValueError,
     r"apply: out has shape \(10, 8, 3\); expected the image's \(8, 10, 3\)"),
    (np.zeros((80, 3), np.uint8), ValueError,
     r"apply: out has shape \(80, 3\); expected the image's \(8, 10, 3\)"),
    (readonly(np.zeros((8, 10, 3), np.uint8)), ValueError,
     "apply: out is read-only"),
])
def test_refused_out(out, error, message):
    before = out.copy() if isinstance(out, np.ndarray) else None
    with pytest.raises(error, match=message):
        filmlook.apply(IMAGE, out=out)
    if before is not None:
        np.testing.assert_array_equal(out, before)


@pytest.mark.parametrize("view", [
    lambda a: (a[1:9], a[:8]),          # shifted by a row
    lambda a: (a[:8], a[:8, ::-1]),     # mirrored
    lambda a: (a[:8], a[:8, :, ::-1]),  # its channels reversed
    lambda a: (a[:8], a[7::-1]),        # upside down
])
def test_refused_overlap(view):
    buffer = np.arange(9 * 10 * 3, dtype=np.uint8).reshape(9, 10, 3)
    before = buffer.copy()
    image, out = view(buffer)
    with pytest.raises(ValueError, match="apply: out overlaps the image "
                                         "without being the image itself"):
        filmlook.apply(image, out=out)
    np.testing.assert_array_equal(buffer, before)


def test_read_only_image_in_place_is_refused():
    image = readonly(picture(4, False))
    with pytest.raises(ValueError, match="apply: out is read-only"):
        filmlook.apply(image, out=image)


# Peak resident memory of one apply in a fresh interpreter beyond what it
# held before the call (the picture, the module loaded and a small look run
# once), in MiB. The picture is 3000 x 2000, so a whole RGBA copy of it is
# 22.9 MiB; the rest, one worker's bands, the small blurs and the area
# reduction's scratch, measures 3 to 6 MiB whatever the picture's size, and
# may take up to SLACK.
H, W = 2000, 3000
COPY = H * W * 4 / 2**20
SLACK = 10.0

MEASURE = textwrap.dedent("""
    import sys
    import numpy as np
    import filmlook

    def peak_kib():  # this process's own peak (ru_maxrss may be its parent's)
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))

    h, w, channels, mode = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    image = np.random.default_rng(1).integers(0, 256, (h, w, channels), np.uint8)
    out = np.ones_like(image) if mode == "other" else None
    filmlook.apply(image[:64, :64].copy(), threads=1)
    before = peak_kib()
    if mode == "none":
        result = filmlook.apply(image, threads=1)
    else:
        result = filmlook.apply(image, threads=1,
                                out=image if mode == "same" else out)
    print((peak_kib() - before) / 1024)
""")


def peak_mib(channels, mode):
    run = subprocess.run(
        [sys.executable, "-c", MEASURE, str(H), str(W), str(channels), mode],
        check=True, capture_output=True, text=True)
    return float(run.stdout)


@pytest.mark.parametrize("channels, mode, copies", [
    (4, "none", 1),   # the result
    (4, "same", 0),   # in place: the bands alone
    (4, "other", 0),  # into a given RGBA array: the bands alone
    (3, "other", 0),  # RGB, made RGBA band by band: the bands alone
])
def test_peak_memory_of_apply(channels, mode, copies):
    assert copies * COPY <= peak_mib(channels, mode) <= copies * COPY + SLACK
