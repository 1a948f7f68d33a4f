"""apply(..., lut=...): a 3-D LUT from a file or an array, the command's
--lut results byte for byte, and the refusals."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import filmlook
from png import read_png
from test_look import COFFEE, cli_path, run_cli


@pytest.fixture(scope="module")
def coffee():
    return read_png(COFFEE)


def export(tmp_path, name, *options):
    path = tmp_path / name
    subprocess.run([cli_path(), "--export-lut", str(path), "--quiet", *options],
                   check=True)
    return path


@pytest.mark.parametrize("name, style, strength", [
    ("warm.cube", None, 1.0),
    ("cross.png", "classic", 0.6),
])
def test_lut_file_matches_the_command(tmp_path, coffee, name, style, strength):
    lut = export(tmp_path, name, "--style", name.split(".")[0])
    options = ["--lut", str(lut), "--lut-strength", str(strength)]
    if style:
        options += ["--style", style]
    want = run_cli(tmp_path, COFFEE, *options)
    got = filmlook.apply(coffee, style or "neutral", lut=pathlib.Path(lut),
                         lut_strength=strength)
    np.testing.assert_array_equal(got, want)
    assert not np.array_equal(got, filmlook.apply(coffee, style or "neutral"))


def test_lut_array_is_indexed_red_green_blue(coffee):
    n = 5
    grid = np.linspace(0.0, 1.0, n, dtype=np.float32)
    r, g, b = np.meshgrid(grid, grid, grid, indexing="ij")
    identity = np.stack([r, g, b], axis=-1)
    plain = filmlook.apply(coffee, "neutral", vignette=0, glow=0)
    np.testing.assert_array_equal(
        filmlook.apply(coffee, "neutral", vignette=0, glow=0, lut=identity),
        plain)
    # Channels swapped by the table: red takes blue's value and so on.
    swapped = filmlook.apply(coffee, "neutral", vignette=0, glow=0,
                             lut=identity[..., ::-1])
    np.testing.assert_array_equal(swapped, plain[..., ::-1])


@pytest.mark.parametrize("lut, error, message", [
    (np.zeros((4, 4, 3, 3)), ValueError, r"expected \(n, n, n, 3\)"),
    (np.zeros((1, 1, 1, 3)), ValueError, "n 2 to 256"),
    (np.full((2, 2, 2, 3), np.nan), ValueError, "not finite"),
    (42, TypeError, "must be a path or an"),
])
def test_bad_lut_arrays_are_refused(coffee, lut, error, message):
    with pytest.raises(error, match=message):
        filmlook.apply(coffee, lut=lut)


def test_bad_lut_files_are_refused(tmp_path, coffee):
    one = tmp_path / "one.cube"
    one.write_text("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n")
    with pytest.raises(ValueError, match="load_cube"):
        filmlook.apply(coffee, lut=str(one))
    bad = tmp_path / "bad.cube"
    bad.write_text("LUT_3D_SIZE 2\n0 0 0\n")
    with pytest.raises(ValueError, match="bad.cube:2: the file ends after 1 of the 8"):
        filmlook.apply(coffee, lut=bad)
    with pytest.raises(ValueError, match="no such file"):
        filmlook.apply(coffee, lut=str(tmp_path / "missing.cube"))
