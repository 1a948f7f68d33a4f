#include "resample/resample.h"

#include <cstring>

#include "resample/sample_texture.h"
#include "script/convert.h"
#include "script/variables.h"

namespace filmlook::resample {

using script::indexToFloat;
using script::unitFloatToByte;

Pixel resample(uint32_t x, uint32_t y) {
  const float u = indexToFloat(x) * script::overWm1;
  const float v = indexToFloat(y) * script::overHm1;
  const FloatColor c =
      sampleTexture(script::gResampleSource, script::sampler, u, v);
  return {unitFloatToByte(c.r), unitFloatToByte(c.g), unitFloatToByte(c.b),
          unitFloatToByte(c.a)};
}

void resample_row(const RowLaunch* launch, int32_t x1, int32_t x2) {
  if (x1 >= x2) return;
  const uint32_t y = launch->y;
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  for (int32_t x = x1; x < x2; ++x) {
    const Pixel p = resample(static_cast<uint32_t>(x), y);
    std::memcpy(out, &p, sizeof p);
    out += sizeof p;
  }
}

}  // namespace filmlook::resample
