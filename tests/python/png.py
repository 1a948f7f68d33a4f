"""A minimal PNG reader and writer for the tests: 8-bit RGB and RGBA, not
interlaced. Independent of the code under test (zlib and numpy only)."""

import struct
import zlib

import numpy as np

_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, line, prev, bpp):
    """One scanline without its filter; `line` and `prev` are lists of ints."""
    if kind == 0:
        return line
    if kind == 2:
        return [(v + u) & 255 for v, u in zip(line, prev)]
    out = list(line)
    for i in range(len(out)):
        left = out[i - bpp] if i >= bpp else 0
        if kind == 1:
            pred = left
        elif kind == 3:
            pred = (left + prev[i]) >> 1
        elif kind == 4:
            pred = _paeth(left, prev[i], prev[i - bpp] if i >= bpp else 0)
        else:
            raise ValueError(f"PNG: unknown filter type {kind}")
        out[i] = (out[i] + pred) & 255
    return out


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG as an (H, W, 3|4) uint8 array."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(_SIGNATURE):
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = len(_SIGNATURE), [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlace")
    channels = 3 if colour == 2 else 4
    stride = 1 + width * channels
    raw = zlib.decompress(b"".join(idat))
    rows, prev = [], [0] * (width * channels)
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        prev = _unfilter(line[0], list(line[1:]), prev, channels)
        rows.append(prev)
    return np.array(rows, np.uint8).reshape(height, width, channels)


def _chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def write_png(path, image):
    """Writes an (H, W, 3|4) uint8 array as a PNG (filter type 0)."""
    height, width, channels = image.shape
    colour = {3: 2, 4: 6}[channels]
    rows = np.zeros((height, 1 + width * channels), np.uint8)
    rows[:, 1:] = image.reshape(height, width * channels)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(_SIGNATURE + _chunk(b"IHDR", ihdr) +
                _chunk(b"IDAT", zlib.compress(rows.tobytes())) +
                _chunk(b"IEND", b""))
