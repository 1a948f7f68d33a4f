// Opaque pictures held as packed RGB (process/packed_rgb.h): the vector
// bodies of packing and unpacking against their scalar references, byte for
// byte, on every Highway target that is compiled in and that this CPU
// supports, over lengths 0 to 3N + 1 pixels, misaligned starts and random
// bytes with both edges, with a sentinel past the end; and the references'
// own bytes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cli/packed_rgb_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "process/packed_rgb.h"
#include "process/packed_rgb_hwy-inl.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::process::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

constexpr uint8_t kSentinel = 0xA5;

// `count` bytes, every fifth 0 and every fifth 255, the rest random.
std::vector<uint8_t> someBytes(size_t count, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(count);
  for (size_t i = 0; i < count; ++i) {
    v[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : byte(rng));
  }
  return v;
}

void TestPackMatchesScalar() {
  const size_t lanes = hn::Lanes(hn::ScalableTag<uint8_t>());
  std::mt19937 rng(3);
  int failures = 0;
  for (size_t n = 0; n <= 3 * lanes + 1; ++n) {
    for (size_t offset = 0; offset < 4; ++offset) {
      const std::vector<uint8_t> rgba = someBytes(4 * n + offset, rng);
      std::vector<uint8_t> want(3 * n + offset + 1, kSentinel);
      std::vector<uint8_t> got(want);
      packRgb(rgba.data() + offset, n, want.data() + offset);
      PackRgb(rgba.data() + offset, n, got.data() + offset);
      if (got != want && ++failures <= 5) {
        ADD_FAILURE() << "pack: " << n << " pixels, offset " << offset;
      }
      ASSERT_EQ(got.back(), kSentinel);
    }
  }
  EXPECT_EQ(failures, 0);
}

void TestUnpackMatchesScalar() {
  const size_t lanes = hn::Lanes(hn::ScalableTag<uint8_t>());
  std::mt19937 rng(5);
  int failures = 0;
  for (size_t n = 0; n <= 3 * lanes + 1; ++n) {
    for (size_t offset = 0; offset < 4; ++offset) {
      const std::vector<uint8_t> rgb = someBytes(3 * n + offset, rng);
      std::vector<uint8_t> want(4 * n + offset + 1, kSentinel);
      std::vector<uint8_t> got(want);
      unpackRgb(rgb.data() + offset, n, want.data() + offset);
      UnpackRgb(rgb.data() + offset, n, got.data() + offset);
      if (got != want && ++failures <= 5) {
        ADD_FAILURE() << "unpack: " << n << " pixels, offset " << offset;
      }
      ASSERT_EQ(got.back(), kSentinel);
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace filmlook::process::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::process {
namespace {

HWY_BEFORE_TEST(PackedRgbSimd);
HWY_EXPORT_AND_TEST_P(PackedRgbSimd, TestPackMatchesScalar);
HWY_EXPORT_AND_TEST_P(PackedRgbSimd, TestUnpackMatchesScalar);

// The references: alpha dropped, and alpha 255 whatever it was; an opaque
// row comes back as it was.
TEST(PackedRgb, DropsAlphaAndGivesItBackOpaque) {
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 250, 0, 9, 0, 7, 7, 7, 255};
  std::vector<uint8_t> rgb(9, 0xA5);
  packRgb(rgba.data(), 3, rgb.data());
  EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 250, 0, 9, 7, 7, 7}));
  std::vector<uint8_t> back(12, 0xA5);
  unpackRgb(rgb.data(), 3, back.data());
  EXPECT_EQ(back,
            (std::vector<uint8_t>{1, 2, 3, 255, 250, 0, 9, 255, 7, 7, 7, 255}));
}

}  // namespace
}  // namespace filmlook::process
#endif  // HWY_ONCE
