"""Whole files from Python: process_file and process_bytes give the
command's bytes; a Look pickles with its style and grades the same in
another process."""

import multiprocessing
import os
import pathlib
import pickle
import subprocess

import pytest

import filmlook
from command import cli_path
from filmlook import Look

DATA = pathlib.Path(__file__).resolve().parent.parent.parent / "data"
ROCKET = DATA / "rocket.jpg"
CHELSEA = DATA / "chelsea.png"

MINE = """[style mine-file]
description = a test style
saturation = 0.5
rgb = 0:30 255:220
"""



def command_bytes(tmp_path, src, name, *options):
    out = tmp_path / name
    subprocess.run([cli_path(), str(src), str(out), "--quiet", "--overwrite",
                    *options], check=True)
    return out.read_bytes()


@pytest.mark.parametrize("src,name,kwargs,options", [
    (ROCKET, "a.jpg", {}, []),
    (ROCKET, "b.webp", {"style": "warm", "vignette": 0.6, "quality": 70},
     ["--style", "warm", "--vignette", "0.6", "--quality", "70"]),
    (CHELSEA, "c.png", {"resize": "50%", "strip": True, "blur_mix": 0.2},
     ["--resize", "50%", "--strip", "--blur-mix", "0.2"]),
    (ROCKET, "d.jpg", {"chroma": "444", "keep": ["icc"], "stretch_x": 1.5},
     ["--chroma", "444", "--keep", "icc", "--stretch-x", "1.5"]),
    (CHELSEA, "e.tif", {}, []),
])
def test_process_file_gives_the_commands_bytes(tmp_path, src, name, kwargs,
                                               options):
    dst = tmp_path / ("py-" + name)
    result = filmlook.process_file(src, dst, **kwargs)  # os.PathLike both
    expected = command_bytes(tmp_path, src, name, *options)
    assert dst.read_bytes() == expected
    assert result["output_bytes"] == len(expected)
    assert result["input_bytes"] == src.stat().st_size

    data = filmlook.process_bytes(src.read_bytes(),
                                  format=name.rsplit(".", 1)[1].replace(
                                      "jpg", "jpeg"), **kwargs)
    assert data == expected


def test_process_file_refusals(tmp_path):
    dst = tmp_path / "out.jpg"
    dst.write_bytes(b"keep me")
    with pytest.raises(ValueError, match="exists"):
        filmlook.process_file(ROCKET, dst)
    assert dst.read_bytes() == b"keep me"
    with pytest.raises(ValueError, match="is the input itself"):
        filmlook.process_file(dst, dst, overwrite=True)
    with pytest.raises(ValueError, match="truncated|corrupt|not a JPEG"):
        bad = tmp_path / "bad.jpg"
        bad.write_bytes(ROCKET.read_bytes()[:300])
        filmlook.process_file(bad, tmp_path / "x.jpg")
    assert not (tmp_path / "x.jpg").exists()
    with pytest.raises(ValueError, match="vignette 2 is outside 0 to 1"):
        filmlook.process_file(ROCKET, tmp_path / "y.jpg", vignette=2)
    with pytest.raises(TypeError, match="vignete"):
        filmlook.process_file(ROCKET, tmp_path / "y.jpg", vignete=0.5)
    with pytest.raises(ValueError, match="quality 0"):
        filmlook.process_bytes(ROCKET.read_bytes(), quality=0)
    assert sorted(os.listdir(tmp_path)) == ["bad.jpg", "out.jpg"]


def grade_in_child(look, src, dst):
    look.process_file(src, dst)


@pytest.mark.parametrize("method", ["spawn", "fork"])
def test_a_look_pickles_with_its_style_file(tmp_path, method):
    style_file = tmp_path / "mine.txt"
    style_file.write_text(MINE)
    look = Look("mine-file", style_file=style_file, vignette=0.1, glow=0)
    again = pickle.loads(pickle.dumps(look))
    assert again == look and again.settings == {"vignette": 0.1, "glow": 0}
    style_file.unlink()  # the child knows the style from the Look alone

    dst = tmp_path / ("child-%s.jpg" % method)
    ctx = multiprocessing.get_context(method)
    child = ctx.Process(target=grade_in_child, args=(look, str(ROCKET),
                                                     str(dst)), daemon=True)
    child.start()
    child.join(120)
    if child.exitcode is None:
        child.kill()
    assert child.exitcode == 0
    style_file.write_text(MINE)
    expected = command_bytes(tmp_path, ROCKET, "cmd.jpg", "--style-file",
                             str(style_file), "--vignette", "0.1", "--glow",
                             "0")
    assert dst.read_bytes() == expected


@pytest.mark.parametrize("args,kwargs,error,match", [
    (("nosuch",), {}, ValueError, "nosuch"),
    (("warm",), {"vignette": 3}, ValueError, "vignette 3 is outside"),
    (("warm",), {"colour": 1}, TypeError, "colour"),
])
def test_a_look_is_checked_where_it_is_made(args, kwargs, error, match):
    with pytest.raises(error, match=match):
        Look(*args, **kwargs)
