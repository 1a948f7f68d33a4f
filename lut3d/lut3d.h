// lut3d: a three-dimensional colour lookup table applied to Pixels by
// tetrahedral interpolation, in integer arithmetic.
//
// The lattice. A table of size n (2 to 256) holds n^3 points, red fastest:
// point (i, j, k) is entry i + n (j + n k) and stands for the input colour
// (i, j, k) / (n - 1). Each entry holds the output R, G, B as unit values
// times 4096 in int16_t (so -8 to just under 8), then a zero.
//
// Per element, for each channel c with input byte v_c:
//   num = v_c (n - 1)          idx = min(num / 255, n - 2)   (integer division)
//   rem = num - 255 idx        (0 to 255: the position within the cell, / 255)
// base = idx_R + n (idx_G + n idx_B). The cell is cut into six tetrahedra
// along its grey diagonal: with the largest rem hi on axis A, the smallest lo
// on axis B and mid the third, the vertices are base, base + s_A,
// base + S - s_B and base + S (s the axis strides 1, n, n^2; S their sum),
// weighted 255 - hi, hi - mid, mid - lo and lo (the weights sum to 255).
// Ties pick A and B as
//   A = rem_R >= rem_G ? (rem_R >= rem_B ? R : B) : (rem_G >= rem_B ? G : B)
//   B = rem_R <  rem_G ? (rem_R <  rem_B ? R : B) : (rem_G <  rem_B ? G : B)
// which only chooses among vertices of weight zero. Per output channel the
// weighted sum of the four entries, in int32, is 255 x 4096 times the unit
// value, that is 4096 times the level; the output byte is
//   clamp((sum + 2048) >> 12, 0, 255)            (>> arithmetic)
// and alpha is the input's. Greys (equal rems) interpolate along the grey
// diagonal only, so a table that keeps greys grey keeps them grey between
// its points. Every step is exact integer arithmetic: the bytes do not
// depend on build, instruction set, threads or spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/types.h"

namespace filmlook::lut3d {

inline constexpr int32_t kMinSize = 2;
inline constexpr int32_t kMaxSize = 256;
// Entries are unit values times 2^kFractionBits.
inline constexpr int kFractionBits = 12;

// One lattice point as the kernel reads it: 8 bytes, loaded whole.
struct alignas(8) Entry {
  int16_t r, g, b, zero;
  friend bool operator==(const Entry&, const Entry&) = default;
};
static_assert(sizeof(Entry) == 8);

// A lattice of unit colours as files give it: size^3 points, red fastest,
// three floats (R, G, B) a point. Values outside 0 to 1 are kept.
struct Lattice {
  int32_t size = 0;
  std::vector<float> rgb;  // 3 size^3 values

  // The identity lattice of a size: point (i, j, k) holds (i, j, k) / (n - 1)
  // (float(i) / float(n - 1)).
  static Lattice identity(int32_t size);
};

// The kernel's parameters, built once per launch.
struct Params {
  const Entry* table = nullptr;  // size^3 entries
  int32_t size = 0;              // 2 .. 256
  size_t entries = 0;            // what `table` holds (checkLut3d)
};

// The entries of `lattice` mixed towards the identity by `strength`: for each
// value v of a point whose identity value is u (Lattice::identity),
//   m = u + (v - u) x strength        (float, each step rounded)
//   t = m x 4096, then t + 0.5 (t - 0.5 below zero), truncated by
//       script::toInt and clamped to -32768 .. 32767; NaN gives 0.
// The identity is linear on every tetrahedron, so this is the mix of the
// interpolated picture with the input picture, point by point: strength 0
// gives back every input byte, 1 the lattice itself. The caller keeps
// lattice.size within kMinSize .. kMaxSize and rgb of 3 size^3 values.
std::vector<Entry> prepareTable(const Lattice& lattice, float strength);

// The kernel for one element.
Pixel lut3d(const Params& p, Pixel in);

// Row function: columns x1 .. x2 - 1 of row launch->y, Pixels from
// launch->in to launch->out (both addressing element (x1, y), any
// alignment; they may be the same memory, each element is read before it
// is written). The kernel reads no position: x1 and y are the span's place
// in the frame, passed as to every row kernel. x1 >= x2 does nothing.
// Requires p.table of p.size^3 entries, 2 <= p.size <= 256 (checkLut3d).
void lut3d_row(const Params& p, const RowLaunch* launch, int32_t x1,
               int32_t x2);

// Throws filmlook::Error "KERNEL: reason" for parameters the kernel cannot
// run: no table, a size outside kMinSize .. kMaxSize, or fewer than size^3
// entries.
void checkLut3d(std::string_view kernel, const Params& p);

}  // namespace filmlook::lut3d
