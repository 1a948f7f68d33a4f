// The module's float-to-integer conversions and byte scale, shared by its
// kernels. Every conversion is defined for every float, NaN and infinities
// included (a plain C++ cast of an out-of-range float is undefined).
#pragma once

#include <bit>
#include <cstdint>

namespace filmlook::script {

// K: the single-precision value nearest to 1/255 (bits 0x3B808081). A byte s
// becomes the unit value s x K, by multiplication.
inline constexpr float kUnit = std::bit_cast<float>(0x3B808081u);

// Truncates toward zero; NaN gives 0; values at or above 2^31 give
// 2^31 - 1, values at or below -2^31 give -2^31.
inline int32_t toInt(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// Packs a unit value c into a byte: t = c x 255, then t + 0.5, each rounded;
// t < 0 gives 0, t > 255 gives 255, otherwise t truncated; NaN gives 0.
inline uint8_t unitFloatToByte(float c) {
  float t = c * 255.0f;
  t = t + 0.5f;
  if (t < 0.0f) return 0;
  if (t > 255.0f) return 255;
  if (!(t == t)) return 0;
  return static_cast<uint8_t>(static_cast<int32_t>(t));
}

// Converts a value on the 0 to 255 scale: t < 0 gives 0, t > 255 gives 255,
// otherwise t truncated (7.9 gives 7); NaN gives 0.
inline uint8_t levelFloatToByte(float t) {
  if (t < 0.0f) return 0;
  if (t > 255.0f) return 255;
  if (!(t == t)) return 0;
  return static_cast<uint8_t>(static_cast<int32_t>(t));
}

// Column and row indices convert to float as unsigned 32-bit values.
inline float indexToFloat(uint32_t i) { return static_cast<float>(i); }

}  // namespace filmlook::script
