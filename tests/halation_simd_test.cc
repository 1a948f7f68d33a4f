// halation's vector body against its scalar reference, byte for byte, on
// every Highway target compiled in and supported here: random pixels and
// glow images at every strength from 0 to full, span widths 0 to 3N + 1
// (N: the 16-bit lanes of a vector) from starts 0 .. N, misaligned buffers
// with sentinels, in place, and whole frames over bands, spans and threads.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "halation_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "halation/halation.h"
#include "halation/halation_hwy.h"
#include "support/bytes.h"
#include "support/row_kernels.h"

#ifndef FILMLOOK_HALATION_SIMD_TEST_HELPERS_
#define FILMLOOK_HALATION_SIMD_TEST_HELPERS_
namespace filmlook {
namespace {

using test::firstDifference;

// A glow image of w x h random texels, rows `pad` bytes longer than needed.
struct Glow {
  std::vector<uint8_t> bytes;
  halation::HalationParams params;
  Glow(int32_t w, int32_t h, int32_t pad, uint32_t strength, std::mt19937& rng)
      : bytes((4 * static_cast<size_t>(w) + pad) * h + 3) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    params = {strength, bytes.data() + rng() % 4, 4 * int64_t{w} + pad, w, h};
  }
};

}  // namespace
}  // namespace filmlook
#endif  // FILMLOOK_HALATION_SIMD_TEST_HELPERS_

HWY_BEFORE_NAMESPACE();
namespace filmlook::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

void TestRowSpansMatchScalar() {
  const int32_t n = static_cast<int32_t>(hn::Lanes(hn::ScalableTag<uint16_t>()));
  const int32_t maxWidth = 3 * n + 1;
  const int32_t w = maxWidth + n + 1, h = 5;
  std::mt19937 rng(5);
  for (const uint32_t strength : {0u, 1u, 77u, 128u, 255u, 256u}) {
    for (size_t misalign = 0; misalign < 4; ++misalign) {
      Glow glow(w, h, static_cast<int32_t>(misalign) * 4, strength, rng);
      const uint32_t y = static_cast<uint32_t>(rng() % h);
      std::vector<uint8_t> in(4 * static_cast<size_t>(w) + 8);
      for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
      for (int32_t x1 = 0; x1 <= n; ++x1) {
        for (int32_t width = 0; width <= maxWidth; ++width) {
          std::vector<uint8_t> want(in.size(), 0x5A), got(want);
          const size_t at = misalign + 4 * static_cast<size_t>(x1);
          const RowLaunch lw{in.data() + at, want.data() + at, y};
          const RowLaunch lg{in.data() + at, got.data() + at, y};
          halation::halation_row(glow.params, &lw, x1, x1 + width);
          halation::halation_row_simd(glow.params, &lg, x1, x1 + width);
          ASSERT_EQ(firstDifference(want, got), -1)
              << "span " << x1 << " .. " << x1 + width << ", strength "
              << strength << ", misalign " << misalign;
        }
      }
    }
  }
}

// Whole frames in place: the scalar reference row by row against the vector
// body over bands, spans and threads.
void TestFramesMatchAcrossThreadsAndBands() {
  const int32_t w = 517, h = 203;
  std::mt19937 rng(6);
  Glow glow(w, h, 0, 200, rng);
  std::vector<uint8_t> picture(4 * static_cast<size_t>(w) * h);
  for (uint8_t& b : picture) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> want(picture);
  test::runFrame(
      [&](const RowLaunch* l, int32_t a, int32_t b) {
        halation::halation_row(glow.params, l, a, b);
      },
      want.data(), want.data(), w, h, {1, 0, 0});
  EXPECT_NE(firstDifference(want, picture), -1);
  for (const test::FrameDivision d :
       {test::FrameDivision{0, 0, 0}, test::FrameDivision{3, 61, 17},
        test::FrameDivision{0, 7, 13}}) {
    std::vector<uint8_t> got(picture);
    test::runFrame(
        [&](const RowLaunch* l, int32_t a, int32_t b) {
          halation::halation_row_simd(glow.params, l, a, b);
        },
        got.data(), got.data(), w, h, d);
    ASSERT_EQ(firstDifference(want, got), -1)
        << "threads " << d.threads << ", spans " << d.spanColumns
        << ", bands " << d.bandRows;
  }
}

}  // namespace
}  // namespace filmlook::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook {
namespace {

HWY_BEFORE_TEST(HalationSimd);
HWY_EXPORT_AND_TEST_P(HalationSimd, TestRowSpansMatchScalar);
HWY_EXPORT_AND_TEST_P(HalationSimd, TestFramesMatchAcrossThreadsAndBands);

}  // namespace
}  // namespace filmlook
#endif  // HWY_ONCE
