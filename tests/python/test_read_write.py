"""filmlook.read and filmlook.write: every format, its metadata, the
orientation, and the errors, worded as the command words them."""

import os
import pathlib
import struct
import zlib

import numpy as np
import pytest

import filmlook

from png import write_png

DATA = os.path.join(os.environ.get("FILMLOOK_SOURCE_DIR", "."), "data")


def noise(height, width, channels, seed=1):
    return np.random.default_rng(seed).integers(0, 256, (height, width, channels), np.uint8)


@pytest.mark.parametrize(
    "name, exact",
    [("a.png", True), ("a.webp", False), ("a.tif", True), ("a.jpg", False)],
)
@pytest.mark.parametrize("channels", [3, 4])
def test_round_trip_in_every_format(tmp_path, name, exact, channels):
    image = noise(17, 23, channels)
    path = tmp_path / name
    extra = {"lossless": True} if name.endswith(".webp") else {}
    filmlook.write(path, image, **extra)
    back, meta = filmlook.read(path)
    assert meta["format"] == {"png": "PNG", "webp": "WebP", "tif": "TIFF", "jpg": "JPEG"}[name[2:]]
    if name.endswith(".jpg"):
        # JPEG has no alpha: RGB laid over white; lossy.
        assert back.shape == (17, 23, 3)
        return
    assert back.shape == image.shape
    if exact or extra:
        np.testing.assert_array_equal(back, image)


def test_a_non_contiguous_view_is_written_as_its_values(tmp_path):
    image = noise(20, 30, 4)[::2, ::3, :3]
    filmlook.write(tmp_path / "v.png", image)
    np.testing.assert_array_equal(filmlook.read(tmp_path / "v.png")[0], image)


def test_metadata_read_and_written(tmp_path):
    # rocket.jpg carries an ICC profile; the payloads and the density go
    # through write() into each format and come back.
    image, meta = filmlook.read(os.path.join(DATA, "rocket.jpg"))
    assert len(meta["icc"]) > 128 and meta["icc"][36:40] == b"acsp"
    xmp = (
        b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
        b'<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
        b'dc:format="image/jpeg"/></rdf:RDF></x:xmpmeta>'
    )
    meta = dict(meta, xmp=xmp, density=(300.0, 300.0, "inch"))
    for name in ["m.jpg", "m.png", "m.webp", "m.tif"]:
        filmlook.write(tmp_path / name, image, meta)
        _, back = filmlook.read(tmp_path / name)
        assert back["icc"] == meta["icc"], name
        assert back["xmp"] == xmp, name
        x, y, unit = back["density"]
        assert unit == "inch" and abs(x - 300) < 0.02 and abs(y - 300) < 0.02, name
    filmlook.write(tmp_path / "none.png", image, None)
    _, bare = filmlook.read(tmp_path / "none.png")
    assert bare["icc"] == b"" and bare["exif"] == b"" and bare["density"] is None


def exif_orientation(value):
    """A little-endian TIFF stream with IFD0 holding the orientation."""
    return b"II*\0\x08\0\0\0\x01\0" + struct.pack("<HHIHH", 0x0112, 3, 1, value, 0) + b"\0" * 4


def test_orientation_applied_unless_asked_not_to(tmp_path):
    image = noise(4, 6, 3)
    filmlook.write(tmp_path / "o.png", image, {"exif": exif_orientation(6)})
    upright, meta = filmlook.read(tmp_path / "o.png")
    # 6: the stored picture turned a quarter clockwise.
    np.testing.assert_array_equal(upright, np.rot90(image, -1))
    assert meta["exif"][18:20] == b"\x01\0"
    stored, meta = filmlook.read(tmp_path / "o.png", orient=False)
    np.testing.assert_array_equal(stored, image)
    assert meta["exif"] == exif_orientation(6)


def test_paths_of_every_kind(tmp_path):
    image = noise(3, 3, 3)
    for path in [str(tmp_path / "s.png"), tmp_path / "p.png", os.fsencode(tmp_path / "b.png")]:
        filmlook.write(path, image)
        np.testing.assert_array_equal(filmlook.read(path)[0], image)


def test_an_animation_gives_its_first_frame_and_a_warning(tmp_path):
    # A PNG with an acTL chunk of 3 frames after IHDR.
    write_png(str(tmp_path / "still.png"), noise(5, 4, 3))
    data = (tmp_path / "still.png").read_bytes()
    actl = struct.pack(">II", 3, 0)
    chunk = struct.pack(">I", 8) + b"acTL" + actl + struct.pack(">I", zlib.crc32(b"acTL" + actl))
    (tmp_path / "anim.png").write_bytes(data[:33] + chunk + data[33:])
    with pytest.warns(RuntimeWarning, match=r"animated PNG \(3 frames\): only the first frame is read"):
        image, _ = filmlook.read(tmp_path / "anim.png")
    np.testing.assert_array_equal(image, filmlook.read(tmp_path / "still.png")[0])


def test_encoding_keywords_reach_the_encoder(tmp_path):
    image = noise(64, 64, 3)
    sizes = {}
    for quality in [20, 95]:
        filmlook.write(tmp_path / f"q{quality}.jpg", image, quality=quality)
        sizes[quality] = (tmp_path / f"q{quality}.jpg").stat().st_size
    assert sizes[20] < sizes[95]
    for compression in ["none", "lzw", "deflate"]:
        filmlook.write(tmp_path / f"{compression}.tif", image, compression=compression)
    assert (tmp_path / "none.tif").stat().st_size > 64 * 64 * 3
    # format= overrides the extension; background lays alpha over a colour.
    clear = np.zeros((8, 8, 4), np.uint8)
    filmlook.write(tmp_path / "out.bin", clear, format="jpeg", background="#000")
    back, meta = filmlook.read(tmp_path / "out.bin")
    assert meta["format"] == "JPEG" and back.max() < 8


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: filmlook.write(p / "x.png", np.zeros((2, 2, 3), np.float32)), TypeError, "dtype must be uint8"),
        (lambda p: filmlook.write(p / "x.png", np.zeros((2, 2), np.uint8)), ValueError, r"\(2, 2\)"),
        (lambda p: filmlook.write(p / "x.png", [[0]]), TypeError, "numpy array"),
        (lambda p: filmlook.write(p / "x.png", noise(2, 2, 3), speed=3), TypeError, "'speed'"),
        (lambda p: filmlook.write(p / "x.jpg", noise(2, 2, 3), quality=0), ValueError, "quality 0 is out of range"),
        (lambda p: filmlook.write(p / "x.tif", noise(2, 2, 3), compression="zip"), ValueError, "'zip'"),
        (lambda p: filmlook.write(p / "x.png", noise(2, 2, 3), {"gps": b""}), ValueError, "'gps'"),
        (lambda p: filmlook.write(p / "x.png", noise(2, 2, 3), {"icc": "text"}), TypeError, "must be bytes"),
        (lambda p: filmlook.write(p / "x.bmp", noise(2, 2, 3)), ValueError, "unknown output format"),
        (lambda p: filmlook.write(p / "no" / "x.png", noise(2, 2, 3)), ValueError, "cannot write"),
        (lambda p: filmlook.read(p / "missing.png"), ValueError, "missing.png: no such file"),
        (lambda p: filmlook.read(os.path.join(DATA, "coffee.png"), max_pixels=1000), ValueError, "--max-pixels"),
    ],
)
def test_errors(tmp_path, call, error, message):
    with pytest.raises(error, match=message):
        call(tmp_path)


def test_a_truncated_file_is_refused_with_the_commands_message(tmp_path):
    data = pathlib.Path(DATA, "rocket.jpg").read_bytes()
    (tmp_path / "cut.jpg").write_bytes(data[: len(data) // 2])
    with pytest.raises(ValueError, match=r"cut.jpg: truncated JPEG data"):
        filmlook.read(tmp_path / "cut.jpg")
