// film_base: the film look kernel. Blends each input Pixel towards a mix of
// two pre-blurred copies of the image with a weight that grows with the
// radial distance from the centre, changes its saturation, applies a
// vignette gain that follows an approximation of d^1.35, and maps each
// channel through the tone curve in curveLookupTexture. Output alpha is 255.
//
// Reads its parameters (FilmBaseParams: the values of the module variables
// of the same names, taken once per launch) and writes none of them.
//
// Arithmetic is single precision with every product, sum and difference
// rounded by itself in the order written in film_base.cc (build with
// -ffp-contract=off); clamps are comparisons, so a NaN passes them and packs
// to byte 0. The bytes therefore do not depend on build, threads or spans.
//
// The caller's limits (checkFilmBaseLaunch refuses launches outside them):
// the three allocations are bound; both blur images hold 4-byte texels and
// contain texel (x, y) of every launched element; the first row of
// curveLookupTexture holds at least 511 texels; the radial measure d stays
// below 2^94 (stretch factors within +-2^46 for positions in [0, 1]).
#pragma once

#include <cstdint>

#include "runtime/allocation.h"
#include "runtime/types.h"

namespace filmlook::film {

// Approximate base-2 logarithm by the bit pattern of d: its exponent field
// less 127 plus a degree-6 series for ln r, r in [1, 2) the mantissa. The
// sign is ignored, 0 gives about -127 and subnormals get no special case;
// the result is finite for every input, NaN and infinities included.
float approxLog2(float d);

// Approximate 2^e for e in [-125, 127): 2^n times a degree-4 series of
// e^(0.694 f) with n = trunc(e), less one when trunc(e) < 0, and f = e - n in
// (-1, 1]. approxExp2(0) = 1 and approxExp2(1) = 2 exactly; approxExp2(-1) is
// slightly above 0.5. Outside that range the result is defined (the power of
// two saturates at 0 or +infinity) but not meaningful.
float approxExp2(float e);

// Approximate d^1.35 for d >= 0: approxExp2(max(approxLog2(d) * 1.35, -125)).
// d = 0, and every d small enough to hit the floor, gives about 2.35e-38.
float approxPow(float d);

// What film_base reads, for one launch.
struct FilmBaseParams {
  float overWm1;              // float(x) x overWm1 is x's position in [0, 1]
  float overHm1;              // likewise for y
  float saturation;           // 1 keeps the colours, 0 gives grey
  float blurStrength;         // full weight of the blurred mix
  float vignetteStrength;     // 0 leaves the gain at 1
  float vignetteStretchFac0;  // stretch of the horizontal distance
  float vignetteStretchFac1;  // stretch of the vertical distance
  float blurBlend;            // 0 first blur image alone, 1 second alone
  const Allocation* blurLookupTexture1;
  const Allocation* blurLookupTexture2;
  const Allocation* curveLookupTexture;
};

// The kernel for one element: input Pixel `in` at column x of row y.
Pixel film_base(const FilmBaseParams& p, Pixel in, uint32_t x, uint32_t y);

// Row function: columns x1 .. x2 - 1 of row launch->y; launch->in and
// launch->out address element (x1, y) and advance one Pixel per column.
// x1 >= x2 (signed) reads and writes nothing.
void film_base_row(const FilmBaseParams& p, const RowLaunch* launch,
                   int32_t x1, int32_t x2);

}  // namespace filmlook::film
