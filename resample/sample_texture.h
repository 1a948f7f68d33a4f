// Texture sampling: the colour of a source allocation at a normalised
// position, filtered and wrapped as a sampler says.
//
// Position: u = 0 is the left edge of the source and u = 1 its right edge;
// v = 0 the top edge of the first row and v = 1 the bottom edge of the last.
// Column i covers [i / width, (i + 1) / width); rows likewise. Positions
// outside [0, 1], NaN and infinities included, are legal: the wrap modes and
// the float-to-int rules of script/convert.h decide the texels.
//
// Determinism: every product and sum is single precision, rounded by itself,
// in a fixed order; the results are the same bits on every build.
#pragma once

#include <cstdint>

#include "runtime/allocation.h"
#include "runtime/sampler.h"

namespace filmlook::resample {

// Four single-precision channels, nominally in [0, 1]. Linear filtering can
// return values outside that range, and NaN for a NaN or infinite position.
struct FloatColor {
  float r, g, b, a;
};

// Samples `src` through `smp` at (u, v). Either pointer may be null.
//
// A source that is null, has no element description, has data kind 0, has a
// data type other than TYPE_UNSIGNED_8 and TYPE_UNSIGNED_565, or lacks
// USAGE_TEXTURE gives (0, 0, 0, 0), whatever the sampler. A null sampler
// filters linearly and clamps on both axes; otherwise only the sampler's
// magnification filter and its two wrap modes are read (FILTER_NEAREST:
// nearest, anything else: linear; WRAP_REPEAT, WRAP_MIRRORED_REPEAT,
// anything else: clamp). A data kind outside KIND_L .. KIND_RGBA gives
// (0, 0, 0, 1) under nearest and (0, 0, 0, 0) under linear filtering.
//
// Reads only texels inside the source; writes nothing; reentrant.
FloatColor sampleTexture(const Allocation* src, const Sampler* smp, float u,
                         float v);

// Maps texel index `c` onto an axis of `n` texels under wrap mode `mode`:
// WRAP_REPEAT takes c modulo n; WRAP_MIRRORED_REPEAT reflects within a
// period of 2n as m - t (so the last index occurs three times in a row and
// index 0 once per period); every other mode leaves c as it is. The result
// is then clamped to [0, n - 1]. An axis with n <= 0 gives 0. Defined for
// every c and n: 2n is formed in 64 bits.
int32_t wrapTexelIndex(int32_t c, int32_t n, int32_t mode);

}  // namespace filmlook::resample
