"""filmlook.apply, resize and the styles: the command-line tool's results,
byte for byte, from numpy arrays."""

import os
import subprocess

import numpy as np
import pytest

import filmlook
from command import cli_path
from png import read_png, write_png

PHOTOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")
COFFEE = os.path.join(PHOTOS, "coffee.png")



def run_cli(tmp_path, source, *options):
    """The command's PNG output for `source` and `options`, decoded."""
    out = tmp_path / "cli-out.png"
    subprocess.run([cli_path(), str(source), str(out), "--quiet", "--overwrite",
                    *options], check=True)
    return read_png(out)


@pytest.fixture(scope="module")
def coffee():
    return read_png(COFFEE)


@pytest.mark.parametrize("options, style, settings", [
    ((), "classic", {}),
    (("--style", "warm", "--vignette", "0.5", "--glow", "0.75",
      "--saturation", "1.25", "--fade", "0.25", "--brightness", "0.5",
      "--blur-mix", "0.125", "--blur-radius", "2"),
     "warm", dict(vignette=0.5, glow=0.75, saturation=1.25, fade=0.25,
                  brightness=0.5, blur_mix=0.125, blur_radius=2)),
    (("--style", "mono", "--stretch-x", "1.5", "--stretch-y", "auto"),
     "mono", dict(stretch_x=1.5, stretch_y="auto")),
    (("--grain", "0.5", "--grain-size", "2", "--grain-colour", "0.25",
      "--grain-seed", "9", "--halation", "0.75", "--halation-radius", "1.5",
      "--halation-threshold", "0.5"),
     "classic", dict(grain=0.5, grain_size=2, grain_colour=0.25, grain_seed=9,
                     halation=0.75, halation_radius=1.5,
                     halation_threshold=0.5)),
    (("--style", "night", "--grain", "auto"), "night", dict(grain=None)),
])
def test_apply_matches_the_command(tmp_path, coffee, options, style, settings):
    expected = run_cli(tmp_path, COFFEE, *options)
    got = filmlook.apply(coffee, style, **settings)
    assert got.shape == expected.shape == coffee.shape
    np.testing.assert_array_equal(got, expected)


def test_transparency_matches_the_command(tmp_path, coffee):
    rgba = np.empty(coffee.shape[:2] + (4,), np.uint8)
    rgba[..., :3] = coffee
    rgba[..., 3] = np.arange(coffee.shape[1], dtype=np.uint8)[None, :] | 7
    source = tmp_path / "alpha.png"
    write_png(source, rgba)
    expected = run_cli(tmp_path, source, "--vignette", "0.75")
    got = filmlook.apply(rgba, vignette=0.75)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(got[..., 3], rgba[..., 3])


@pytest.mark.parametrize("geometry, size, options, kwargs", [
    ("250x150!", (250, 150), (), {}),              # area-averaged first
    ("900x700!", (900, 700), ("--filter", "nearest", "--wrap", "mirror"),
     dict(filter="nearest", wrap="mirror")),
])
def test_resize_then_apply_matches_the_command(tmp_path, coffee, geometry, size,
                                               options, kwargs):
    expected = run_cli(tmp_path, COFFEE, "--resize", geometry, *options)
    resized = filmlook.resize(coffee, size, **kwargs)
    assert resized.shape == (size[1], size[0], 3)
    np.testing.assert_array_equal(filmlook.apply(resized), expected)


STYLE_FILE = """\
[style {name}]
description = a test style
saturation = 0.5
red = 0:20 255:200
green = 0:0 128:160 255:255
"""


def test_style_file_matches_the_command(tmp_path, coffee):
    path = tmp_path / "mine.styles"
    path.write_text(STYLE_FILE.format(name="pytest-file"))
    expected = run_cli(tmp_path, COFFEE, "--style-file", str(path))
    assert filmlook.load_style(str(path)) == ["pytest-file"]
    assert "pytest-file" in filmlook.styles()
    assert filmlook.describe_style("pytest-file") == "a test style"
    np.testing.assert_array_equal(filmlook.apply(coffee, "pytest-file"), expected)


def test_cube_matches_the_command(tmp_path, coffee):
    path = tmp_path / "Pytest Cube.cube"
    rows = [f"{v:.6f} {v * v:.6f} {1 - v:.6f}" for v in np.linspace(0, 1, 17)]
    path.write_text('TITLE "squares"\nLUT_1D_SIZE 17\n' + "\n".join(rows) + "\n")
    expected = run_cli(tmp_path, COFFEE, "--lut", str(path), "--fade", "0.5")
    assert filmlook.load_cube(str(path)) == "pytest-cube"
    assert filmlook.describe_style("pytest-cube") == "squares"
    got = filmlook.apply(coffee, "pytest-cube", fade=0.5)
    np.testing.assert_array_equal(got, expected)
    assert filmlook.load_cube(str(path), name="pytest-cube-2") == "pytest-cube-2"


def test_loading_takes_path_objects(tmp_path):
    path = tmp_path / "paths.styles"
    path.write_text(STYLE_FILE.format(name="pytest-path"))
    assert filmlook.load_style(path) == ["pytest-path"]
    cube = tmp_path / "pytest-path-cube.cube"
    cube.write_text(CUBE)
    assert filmlook.load_cube(cube) == "pytest-path-cube"


CUBE = "LUT_1D_SIZE 2\n0 0 0\n1 0.5 1\n"


def test_a_cube_named_like_a_style_is_renamed_as_the_command_does(tmp_path, coffee):
    path = tmp_path / "warm.cube"
    path.write_text(CUBE)
    expected = run_cli(tmp_path, COFFEE, "--lut", str(path))
    assert filmlook.load_cube(str(path)) == "lut-warm"
    assert filmlook.load_cube(str(path)) == "lut-warm-2"
    np.testing.assert_array_equal(filmlook.apply(coffee, "lut-warm"), expected)
    # A name given is used as it is.
    with pytest.raises(ValueError, match="warm"):
        filmlook.load_cube(str(path), name="warm")


def test_loading_refuses_known_names_and_adds_nothing(tmp_path):
    path = tmp_path / "two.styles"
    path.write_text(STYLE_FILE.format(name="pytest-new") +
                    STYLE_FILE.format(name="classic"))
    before = filmlook.styles()
    with pytest.raises(ValueError, match="classic"):
        filmlook.load_style(str(path))
    assert filmlook.styles() == before
    bad = tmp_path / "bad.styles"
    bad.write_text("[style x]\nred = 10:0 5:255\n")
    with pytest.raises(ValueError, match="bad.styles:2: "):
        filmlook.load_style(str(bad))
    with pytest.raises(ValueError, match="load_cube: style name 'Bad Name'"):
        filmlook.load_cube(str(path), name="Bad Name")


def test_layouts_give_the_same_bytes():
    rng = np.random.default_rng(3)
    rgb = rng.integers(0, 256, (37, 53, 3), dtype=np.uint8)
    rgba = np.concatenate([rgb, np.full((37, 53, 1), 255, np.uint8)], axis=2)
    expected = filmlook.apply(rgba)
    assert expected.flags.c_contiguous and expected.shape == rgba.shape
    np.testing.assert_array_equal(filmlook.apply(rgb), expected[..., :3])
    np.testing.assert_array_equal(filmlook.apply(np.asfortranarray(rgba)), expected)
    flipped = rgba[::-1, ::-1]                    # negative strides: a copy
    np.testing.assert_array_equal(filmlook.apply(flipped[::-1, ::-1]), expected)
    wide = np.zeros((37, 60, 4), np.uint8)
    wide[:, 3:56] = rgba                          # rows of another stride
    np.testing.assert_array_equal(filmlook.apply(wide[:, 3:56]), expected)
    np.testing.assert_array_equal(filmlook.apply(rgba, threads=1), expected)
    np.testing.assert_array_equal(filmlook.apply(rgb[:, :, ::-1][:, :, ::-1]),
                                  expected[..., :3])


def drop_spares():
    """Gives back the memory kept for later allocations, the limit unchanged."""
    limit = filmlook.Allocation.spare_limit()
    filmlook.Allocation.set_spare_limit(0)
    filmlook.Allocation.set_spare_limit(limit)
    assert filmlook.Allocation.spare_bytes() == 0


@pytest.mark.parametrize("call", [
    lambda image: filmlook.apply(image, threads=1),
    lambda image: filmlook.resize(image, (720, 600)),
])
def test_a_freed_result_serves_the_next_of_its_size(call):
    # Results of 1 MiB or more take the memory of a freed one of their size
    # instead of new pages; the bytes are those of a fresh result.
    drop_spares()
    image = np.random.default_rng(6).integers(0, 256, (600, 700, 3), np.uint8)
    first = call(image)
    expected = first.copy()
    address = first.ctypes.data
    first[:] = 7
    spare = filmlook.Allocation.spare_bytes()
    del first
    assert filmlook.Allocation.spare_bytes() >= spare + expected.nbytes
    second = call(image)
    assert filmlook.Allocation.spare_bytes() == spare
    assert second.ctypes.data == address
    assert second.flags.c_contiguous and second.flags.writeable
    np.testing.assert_array_equal(second, expected)
    kept = call(image)                            # while the other lives
    assert kept.ctypes.data != second.ctypes.data
    np.testing.assert_array_equal(kept, expected)


def test_input_is_left_alone():
    image = np.random.default_rng(4).integers(0, 256, (20, 30, 4), dtype=np.uint8)
    kept = image.copy()
    image.flags.writeable = False
    filmlook.apply(image)
    filmlook.resize(image, (10, 10))
    np.testing.assert_array_equal(image, kept)


def test_resize_same_size_is_a_copy():
    image = np.random.default_rng(5).integers(0, 256, (9, 11, 4), dtype=np.uint8)
    got = filmlook.resize(image, (11, 9))
    np.testing.assert_array_equal(got, image)
    got[0, 0] = 0
    assert not np.shares_memory(got, image)


@pytest.mark.parametrize("call, error, message", [
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.float32)), TypeError,
     "^apply: image dtype is float32; expected uint8$"),
    (lambda: filmlook.apply([[[0, 0, 0]]]), TypeError,
     "^apply: expected a numpy.ndarray, got list$"),
    (lambda: filmlook.apply(np.zeros((4, 4), np.uint8)), ValueError,
     r"^apply: image of shape \(4, 4\) is not \(height, width, 3\) or \(height, width, 4\)$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 2), np.uint8)), ValueError, "is not"),
    (lambda: filmlook.apply(np.zeros((0, 4, 3), np.uint8)), ValueError,
     r"^apply: image of shape \(0, 4, 3\) is empty$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), vignette=1.5), ValueError,
     "^vignette 1.5 is outside 0 to 1$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), saturation=float("nan")),
     ValueError, "^saturation nan is outside 0 to 2$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), "no-such-style"), ValueError,
     "no-such-style"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), vignete=0.5), TypeError,
     "^apply\\(\\) got an unexpected keyword argument 'vignete'$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), vignette=True), TypeError,
     "^apply: vignette must be a real number, not bool$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), vignette=None), TypeError,
     "^apply: vignette must be a real number, not NoneType$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), stretch_x="wide"), TypeError,
     "^apply: stretch_x must be a real number, None or 'auto', not str$"),
    (lambda: filmlook.apply(np.zeros((4, 4, 3), np.uint8), threads=-2), ValueError,
     "^threads -2 is negative$"),
    # Short lines that never print the image.
    (lambda: filmlook.apply(np.zeros((400, 400, 3), np.uint8), None), TypeError,
     "^apply: style must be a str, not NoneType$"),
    (lambda: filmlook.apply(np.zeros((400, 400, 3), np.uint8), threads="2"), TypeError,
     "^apply: threads must be an int or None, not str$"),
    (lambda: filmlook.resize(np.zeros((400, 400, 3), np.uint8), (2, 2), filter=None),
     TypeError, "^resize: filter must be a str, not NoneType$"),
    (lambda: filmlook.resize(np.zeros((400, 400, 3), np.uint8), (2, 2), threads=1.5),
     TypeError, "^resize: threads must be an int or None, not float$"),
    (lambda: filmlook.resize(np.zeros((4, 4, 3), np.uint8), (2, 2), filter="cubic"),
     ValueError, "^resize: filter 'cubic' is not 'bilinear' or 'nearest'$"),
    (lambda: filmlook.resize(np.zeros((4, 4, 3), np.uint8), (2, 2), wrap="edge"),
     ValueError, "^resize: wrap 'edge' is not 'clamp', 'repeat' or 'mirror'$"),
    (lambda: filmlook.resize(np.zeros((4, 4, 3), np.uint8), (0, 2)), ValueError,
     r"^resize: size \(0, 2\) has a side outside 1 to 2147483647$"),
    (lambda: filmlook.resize(np.zeros((4, 4, 3), np.uint8), 5), TypeError,
     r"^resize: size must be a \(width, height\) pair$"),
    (lambda: filmlook.resize(np.zeros((4, 4, 3), np.uint8), (2.0, 2)), TypeError,
     "pair of ints, not float"),
])
def test_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_settings_table_is_the_commands():
    """Every setting is a command-line option, and its default is what
    apply() uses when the keyword is left out."""
    table = filmlook.settings()
    help_text = subprocess.run([cli_path(), "--help"], check=True,
                               capture_output=True, text=True).stdout
    image = np.random.default_rng(6).integers(0, 256, (24, 40, 3), dtype=np.uint8)
    plain = filmlook.apply(image)
    for key, entry in table.items():
        assert entry["option"] + " " in help_text
        assert entry["min"] <= (entry["default"] if entry["default"] is not None
                                else entry["min"]) <= entry["max"]
        np.testing.assert_array_equal(
            filmlook.apply(image, **{key: entry["default"]}), plain)


def test_settings_report_the_declared_decimals():
    """Defaults and ranges read as the help text gives them (0.3, not the
    0.30000001192092896 of its single-precision value)."""
    help_text = " ".join(subprocess.run(
        [cli_path(), "--help"], check=True, capture_output=True, text=True).stdout.split())

    def shown(v):
        text = repr(v)
        return text[:-2] if text.endswith(".0") else text

    for key, entry in filmlook.settings().items():
        default = "auto" if entry["default"] is None else shown(entry["default"])
        assert (f"[default {default}, {shown(entry['min'])} to "
                f"{shown(entry['max'])}]") in help_text, key
