// Constants of the grain kernel, shared by its scalar reference and vector
// body so that both give the same bytes.
#pragma once

#include <bit>
#include <cstdint>

namespace filmlook::grain::k {

// 2^-31: a hash as int32 times this is in [-1, 1).
inline constexpr float kHashScale = 0x1p-31f;
// The quadratic B-spline's integral: 1/6 and 1/3 rounded to nearest.
inline constexpr float kSixth = std::bit_cast<float>(0x3E2AAAABu);
inline constexpr float kThird = std::bit_cast<float>(0x3EAAAAABu);
// The row key's multiplier: 2^32 over the golden ratio.
inline constexpr uint32_t kRowStep = 0x9E3779B9u;
// Lowbias32's multipliers.
inline constexpr uint32_t kMix1 = 0x7FEB352Du;
inline constexpr uint32_t kMix2 = 0x846CA68Bu;

}  // namespace filmlook::grain::k
