#include "look/blend_rows.h"

namespace filmlook::look {

void blendRows(const int16_t* a, const int16_t* b, int16_t weight, size_t n,
               uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t d = int32_t{b[i]} - a[i];
    // An arithmetic shift of a negative product: defined since C++20.
    const int32_t m = (d * weight + (1 << 14)) >> 15;
    out[i] = static_cast<uint8_t>((a[i] + m + 64) >> 7);
  }
}

}  // namespace filmlook::look
