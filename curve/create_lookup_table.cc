#include "curve/create_lookup_table.h"

#include <cstddef>

#include "runtime/allocation.h"
#include "script/convert.h"

namespace filmlook::curve {
namespace {

// Row `y` (>= 0, checked at launch) of `a`, from its first-level data
// pointer and row stride.
const uint8_t* rowOf(const Allocation* a, int32_t y) {
  return a->data() + static_cast<size_t>(y) * static_cast<size_t>(a->stride());
}

}  // namespace

void createLookupTable(const CreateLookupTableParams& p, uint32_t x) {
  const float fac = p.blendStyleFac;
  const float inv = p.blendStyleFacInv;

  // Brightness: the mapped levels of x and of its successor. x is compared
  // as unsigned; 254 is the last level that has a next column.
  const uint8_t* bright = p.levels;
  const uint8_t b0 = bright[x];
  const uint8_t b1 = x <= 254u ? bright[static_cast<size_t>(x) + 1] : b0;

  // Style texels: texel 2b of row styleMemY, 4 bytes per texel.
  const uint8_t* curveRow = rowOf(p.curveSourceDef, p.styleMemY);
  const uint8_t* blendRow = rowOf(p.blendStyleMem, p.styleMemY);
  const uint8_t* c0 = curveRow + 4 * (2 * static_cast<size_t>(b0));
  const uint8_t* s0 = blendRow + 4 * (2 * static_cast<size_t>(b0));
  const uint8_t* c1 = curveRow + 4 * (2 * static_cast<size_t>(b1));
  const uint8_t* s1 = blendRow + 4 * (2 * static_cast<size_t>(b1));

  // Texels 2x and 2x + 1 of the first row, from the data pointer alone.
  uint8_t* level =
      p.curveLookupTexture->data() + 4 * (2 * static_cast<size_t>(x));
  uint8_t* half = level + 4;

  for (int c = 0; c < 3; ++c) {
    // v = fac * s0 + c0 * inv: each product rounded, then the sum.
    const float facS0 = fac * static_cast<float>(s0[c]);
    const float c0Inv = static_cast<float>(c0[c]) * inv;
    const float v = facS0 + c0Inv;

    // h = ((v + c1 * inv) + fac * s1) * 0.5, in that grouping, from the
    // unconverted v. The level value of b1 is never rounded on its own: a
    // mean of two rounded level values can give another byte.
    const float c1Inv = static_cast<float>(c1[c]) * inv;
    const float facS1 = fac * static_cast<float>(s1[c]);
    const float sum1 = v + c1Inv;
    const float sum2 = sum1 + facS1;
    const float h = sum2 * 0.5f;

    level[c] = script::levelFloatToByte(v);
    half[c] = script::levelFloatToByte(h);
  }
  level[3] = 0;
  half[3] = 0;
}

void createLookupTable_row(const CreateLookupTableParams& p,
                           const RowLaunch* /*launch*/, int32_t x1,
                           int32_t x2) {
  for (int32_t x = x1; x < x2; ++x) {
    createLookupTable(p, static_cast<uint32_t>(x));
  }
}

const uint8_t* brightnessRow(const CreateLookupTableParams& p) {
  return rowOf(p.brightnessSource, p.brightnessY);
}

}  // namespace filmlook::curve
