// Reads typed values off a fuzzer's byte string; past the end every value
// is zero, so any input is a complete case.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace filmlook::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  // A float of any bit pattern: NaNs, infinities, subnormals, huge values.
  float rawFloat() { return std::bit_cast<float>(u32()); }
  // Mostly values from `common`, sometimes any 32-bit pattern.
  int32_t code(const int32_t* common, size_t n) {
    const uint8_t b = byte();
    if (b < 224) return common[b % n];
    return static_cast<int32_t>(u32());
  }
  // A value in [lo, hi].
  int32_t range(int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
    return lo + static_cast<int32_t>(u32() % span);
  }
  void fill(uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = byte();
  }
  size_t left() const { return static_cast<size_t>(end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace filmlook::fuzz
