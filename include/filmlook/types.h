// The vocabulary of the public API: element codes, usage flags, sampler
// settings and Pixel.
#pragma once

#include <cstdint>

namespace filmlook {

// Data kind codes of an element description (0: no pixel kind).
inline constexpr int32_t KIND_L = 7;
inline constexpr int32_t KIND_A = 8;
inline constexpr int32_t KIND_LA = 9;
inline constexpr int32_t KIND_RGB = 10;
inline constexpr int32_t KIND_RGBA = 11;

// Data type codes.
inline constexpr int32_t TYPE_UNSIGNED_8 = 8;
inline constexpr int32_t TYPE_UNSIGNED_565 = 13;

// Usage flags (bit values).
inline constexpr uint32_t USAGE_SCRIPT = 1;   // bound to a script variable
inline constexpr uint32_t USAGE_TEXTURE = 2;  // may be sampled

// Sampler settings. Only FILTER_NEAREST, WRAP_REPEAT, WRAP_MIRRORED_REPEAT
// and SAMPLER_VALUE_NONE carry meaning for sampling: any other filter value
// filters linearly and any other wrap value clamps.
inline constexpr int32_t FILTER_NEAREST = 0;
inline constexpr int32_t FILTER_LINEAR = 1;
inline constexpr int32_t WRAP_CLAMP = 0;
inline constexpr int32_t WRAP_REPEAT = 3;
inline constexpr int32_t WRAP_MIRRORED_REPEAT = 6;
inline constexpr int32_t SAMPLER_VALUE_NONE = 100;

// Four unsigned bytes R, G, B, A: the element of every image and table.
struct Pixel {
  uint8_t r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
static_assert(sizeof(Pixel) == 4);

}  // namespace filmlook
