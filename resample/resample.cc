/*
 * Scalar resampling: resample_row walks one row and has resample scale each element's indices to a
 * source position, sample there and pack four bytes. The SIMD row function must give the same
 * bytes and calls this one on one-lane targets.
 */
#include "resample/resample.h"

#include <cstring>

#include "resample/sample_texture.h"
#include "script/convert.h"

namespace filmlook::resample {

using script::indexToFloat;
using script::unitFloatToByte;

Pixel resample(const ResampleParams& p, uint32_t x, uint32_t y) {
  const float u = indexToFloat(x) * p.overWm1;
  const float v = indexToFloat(y) * p.overHm1;
  const FloatColor c = sampleTexture(p.gResampleSource, p.sampler, u, v);
  return {unitFloatToByte(c.r), unitFloatToByte(c.g), unitFloatToByte(c.b),
          unitFloatToByte(c.a)};
}

void resample_row(const ResampleParams& params, const RowLaunch* launch,
                  int32_t x1, int32_t x2) {
  if (x1 >= x2) return;
  const uint32_t y = launch->y;
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  for (int32_t x = x1; x < x2; ++x) {
    // The cast wraps: x = -1 is sampled as column 4294967295.
    const Pixel px = resample(params, static_cast<uint32_t>(x), y);
    std::memcpy(out, &px, sizeof px);
    out += sizeof px;
  }
}

}  // namespace filmlook::resample
