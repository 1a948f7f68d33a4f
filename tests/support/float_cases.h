// Float inputs for comparing a vector twin with its scalar rule bit for bit:
// the values at the edges of every step of the module's arithmetic, random
// floats of every kind, and sweeps over the whole bit range.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace filmlook::test_support {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

inline uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// Values at the edges of every step: signed zeros, subnormals, the 2^31
// conversion limits, the packing's 0 / 255 edges, the -125 exponent floor,
// whole and half exponents, the 2^46 stretch limit, NaNs of both signs.
inline std::vector<float> specialFloats() {
  std::vector<float> v = {
      0.0f,
      -0.0f,
      1.0f,
      -1.0f,
      0.5f,
      -0.5f,
      1.5f,
      2.0f,
      -2.0f,
      7.0f,
      kInf,
      -kInf,
      kNaN,
      -kNaN,
      std::bit_cast<float>(0x7F800001u),
      std::bit_cast<float>(0xFFC00001u),
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(),
      std::bit_cast<float>(0x007FFFFFu),
      std::bit_cast<float>(0x807FFFFFu),
      std::numeric_limits<float>::min(),
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      2147483648.0f,
      -2147483648.0f,
      2147483520.0f,
      -2147483520.0f,
      4294967296.0f,
      1e30f,
      -1e30f,
      255.0f,
      255.5f,
      254.5f,
      -0.001f,
      0.999f,
      1.001f,
      0.0039215f,
      -125.0f,
      -125.00001f,
      -124.99999f,
      -126.0f,
      -127.0f,
      -128.0f,
      126.0f,
      126.99999f,
      127.0f,
      128.0f,
      129.0f,
      200.0f,
      -0.99999994f,
      70368744177664.0f,
      -70368744177664.0f,                // 2^46
      19807040628566084398385987584.0f,  // 2^94
  };
  for (int e = -130; e <= 130; ++e) {
    v.push_back(static_cast<float>(e));
    v.push_back(static_cast<float>(e) + 0.5f);
  }
  return v;
}

// A float of one of several kinds: mostly within [lo, hi], otherwise far
// outside it, a special value or any bit pattern at all.
inline float randomFloat(std::mt19937& rng, float lo, float hi) {
  static const std::vector<float> specials = specialFloats();
  switch (rng() % 10) {
    case 0:
      return specials[rng() % specials.size()];
    case 1:
      return std::bit_cast<float>(static_cast<uint32_t>(rng()));
    case 2:
      return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
    case 3:  // a subnormal of either sign
      return std::bit_cast<float>((static_cast<uint32_t>(rng()) & 0x807FFFFFu));
    default:
      return std::uniform_real_distribution<float>(lo, hi)(rng);
  }
}

// Every 65521st bit pattern, the special values and random values in
// [lo, hi).
inline std::vector<float> sweepInputs(std::mt19937& rng, float lo, float hi) {
  std::vector<float> v = specialFloats();
  for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 65521) {
    v.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
  }
  std::uniform_real_distribution<float> range(lo, hi);
  for (int i = 0; i < 200000; ++i) v.push_back(range(rng));
  return v;
}


}  // namespace filmlook::test_support
