// The two steps of the blur images' enlargement, each as a scalar reference
// and a SIMD body that gives the same bytes: a small row expanded to the
// output's width (expandRow), and an output row of bytes between two
// expanded rows (blendRows). Values are bytes in 8.7 fixed point.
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

// One pixel's four 8.7 channels packed in a word, channel c in bits
// 16c .. 16c + 15 (the layout of four int16 in memory on a little-endian
// machine, which the SIMD body loads them as).
using Texel = uint64_t;
Texel packTexel(const int16_t channels[4]);

// For x < width and channel c: out[4x + c] = p + ((q - p) x weights[4x + c]
// + 2^14) >> 15 with p, q channel c of src[first[x]] and src[second[x]].
// Weights lie in 0 .. kMaxBlendWeight and channels in 0 .. 255 x 128, so
// every step fits in 16 bits and each value lies between p and q.
void expandRow(const Texel* src, const int32_t* first, const int32_t* second,
               const int16_t* weights, size_t width, int16_t* out);
void expandRowSimd(const Texel* src, const int32_t* first,
                   const int32_t* second, const int16_t* weights, size_t width,
                   int16_t* out);

}  // namespace filmlook::look
