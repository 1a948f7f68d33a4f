/*
 * Scalar arithmetic that fixes the exact results; the SIMD bodies also call it for the elements
 * after their last whole vector.
 */
#include "look/blend_rows.h"

namespace filmlook::look {

void blendRows(const int16_t* a, const int16_t* b, int16_t weight, size_t n,
               uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t d = int32_t{b[i]} - a[i];
    // An arithmetic shift of a negative product: defined since C++20.
    const int32_t m = (d * weight + (1 << 14)) >> 15;
    // Adding 64 rounds to the nearest byte: a = 0, b = 32640 and weight 16384 give m = 16320, then
    // 16384 >> 7 = 128.
    out[i] = static_cast<uint8_t>((a[i] + m + 64) >> 7);
  }
}

Texel packTexel(const int16_t channels[4]) {
  Texel t = 0;
  for (int c = 0; c < 4; ++c) {
    // Going through uint16_t keeps a negative value's sign bits out of the higher channels.
    t |= Texel{static_cast<uint16_t>(channels[c])} << (16 * c);
  }
  return t;
}

void expandRow(const Texel* src, const int32_t* first, const int32_t* second,
               const int16_t* weights, size_t width, int16_t* out) {
  for (size_t x = 0; x < width; ++x) {
    const Texel p = src[first[x]];
    const Texel q = src[second[x]];
    for (int c = 0; c < 4; ++c) {
      const int32_t a = static_cast<int16_t>(p >> (16 * c));
      const int32_t d = static_cast<int16_t>(q >> (16 * c)) - a;
      out[4 * x + c] = static_cast<int16_t>(
          a + ((d * weights[4 * x + c] + (1 << 14)) >> 15));
    }
  }
}

}  // namespace filmlook::look
