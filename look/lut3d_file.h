// 3-D LUT files: .cube text (with or without a 1-D shaper) and HaldCLUT
// pictures, read into a lattice for the lut3d kernel and written from one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lut3d/lut3d.h"
#include "runtime/allocation.h"

namespace filmlook::look {

// A 3-D LUT as read from a file.
struct Lut3dFile {
  lut3d::Lattice lattice;  // over inputs 0 to 1, red fastest
  std::string title;       // the .cube TITLE; empty when none
};

// Largest .cube text read: room for 256^3 rows of long decimals.
inline constexpr size_t kMaxCube3dBytes = size_t{1} << 30;
// Largest magnitude of a .cube value (outside 0 to 1 values are kept, up to
// the kernel's -8 to 8).
inline constexpr double kMaxCubeValue = 1e6;

// True when .cube text declares a 3-D table (a LUT_3D_SIZE line).
bool isCube3d(std::string_view text);

// Parses 3-D .cube text: LUT_3D_SIZE (2 to 256), TITLE "...", '#' comments,
// blank lines, "\r\n" endings, DOMAIN_MIN/DOMAIN_MAX (three numbers each) or
// LUT_3D_INPUT_RANGE (two), then size^3 rows of three numbers, red fastest.
// A file with LUT_1D_SIZE as well (2 to 65536) holds a 1-D shaper first:
// its rows come before the 3-D rows, over LUT_1D_INPUT_RANGE (or DOMAIN_MIN/
// DOMAIN_MAX), and map each channel into the 3-D table's input range.
//
// With a shaper, or a domain other than 0 to 1, the lattice is the file's
// LUT evaluated (shaper linearly, table tetrahedrally, in double) at the
// lattice points of inputs 0 to 1 of the same size; inputs outside the
// domain take its edge. Otherwise the lattice is the rows themselves.
//
// Throws Error "source:line: reason" (or "source: reason") for anything
// malformed, a size out of range, a number that is not finite or beyond
// kMaxCubeValue, or text too short for the rows the size announces, which
// is checked before the table is allocated.
Lut3dFile parseCube3d(std::string_view text, std::string_view source);

// A HaldCLUT picture of level L (2 to 16): L^3 x L^3 pixels holding the
// L^2-sized lattice, pixel x + L^3 y being point x + L^3 y (red fastest),
// each byte v the value v / 255. Throws Error "source: reason" for another
// shape.
Lut3dFile haldFromPixels(const Allocation& pixels, std::string_view source);

// Reads a HaldCLUT picture file (PNG, JPEG or WebP; 16-bit PNG is read
// scaled to 8 bits); its size is checked from the header before any pixel
// is decoded.
Lut3dFile readHaldClut(const std::string& path);

// Reads a 3-D LUT file: a HaldCLUT when its first bytes are a picture's,
// 3-D .cube text otherwise.
Lut3dFile readLut3d(const std::string& path);

// True when the file at `path` is a 3-D LUT (a picture, or .cube text with
// a LUT_3D_SIZE line in its first MiB, where the keywords are), false for
// other text such as a 1-D .cube. Reads only that first MiB. Throws Error
// as readTextFile() does when the file cannot be read.
bool isLut3dFile(const std::string& path);

// .cube text of a lattice: TITLE when `title` is not empty, LUT_3D_SIZE, and
// one row a point with six decimals a value.
std::string cube3dText(const lut3d::Lattice& lattice, std::string_view title);

// The HaldCLUT picture of a lattice whose size is a square L^2 (L 2 to 16):
// every value packed to a byte by script::unitFloatToByte, alpha 255.
Ref<Allocation> haldPixels(const lut3d::Lattice& lattice);

// The HaldCLUT level whose lattice size is `size`, or 0 when it is none.
int32_t haldLevelOfSize(int32_t size);

}  // namespace filmlook::look
