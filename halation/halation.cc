/*
 * Maps a 0..1 setting to an integer strength, then adds the glow to a row of pixels with it, byte
 * by byte.
 */
#include "halation/halation.h"

#include <cstddef>

namespace filmlook::halation {

uint32_t halationStrength(float setting) {
  // Written as a negated test so that NaN also gives 0 and never reaches the cast.
  if (!(setting > 0.0f)) return 0;
  if (setting >= 1.0f) return kFullStrength;
  // Adding 0.5 makes the truncating cast round: 0.3 gives 76.8 + 0.5 = 77.3, so 77.
  const float a = setting * static_cast<float>(kFullStrength) + 0.5f;
  return static_cast<uint32_t>(a);
}

void halation_row(const HalationParams& params, const RowLaunch* launch,
                  int32_t x1, int32_t x2) {
  if (x1 >= x2) return;
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  const uint8_t* glow = params.glow +
                        (static_cast<ptrdiff_t>(launch->y) - params.glowFirstRow) *
                            params.glowStride +
                        4 * static_cast<ptrdiff_t>(x1);
  const uint32_t a = params.strength;
  for (int32_t x = x1; x < x2; ++x) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = in[c];
      // At most 255 * 255 * 256 = 16646400, which fits 32 bits and adds 254 to black.
      out[c] = static_cast<uint8_t>(v + (((255 - v) * glow[c] * a) >> 16));
    }
    out[3] = in[3];
    in += 4;
    out += 4;
    glow += 4;
  }
}

}  // namespace filmlook::halation
