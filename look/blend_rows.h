// The vertical step of the blur images' enlargement: one output row of
// bytes between two rows of 8.7 fixed-point values, as a scalar reference
// and as a SIMD body that gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filmlook::look {

// Weight of the lower row in 1/32768 (0 .. kMaxBlendWeight).
inline constexpr int16_t kMaxBlendWeight = 255 << 7;

// out[i] = (a[i] + m + 64) >> 7 for i < n, where m is (d x weight + 2^14)
// >> 15 (arithmetic shift: rounded, halves towards +infinity) and
// d = b[i] - a[i]. Values of `a` and `b` lie in 0 .. 255 x 128 (bytes in 8.7
// fixed point) and weight in 0 .. kMaxBlendWeight, so every step fits in
// 16 bits and each byte lies between those of its two inputs.
void blendRows(const int16_t* a, const int16_t* b, int16_t weight, size_t n,
               uint8_t* out);

// The same bytes, computed with the best Highway target of this CPU.
void blendRowsSimd(const int16_t* a, const int16_t* b, int16_t weight, size_t n,
                   uint8_t* out);

}  // namespace filmlook::look
