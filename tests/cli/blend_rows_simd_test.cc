// The blur enlargement's two steps (look/blend_rows.h), the horizontal
// expansion and the vertical blend: their vector bodies against the scalar
// references, value for value, on every Highway target that is compiled in
// and that this CPU supports, over lengths 0 to 3N + 1, misaligned starts,
// every weight's edges and random values, with a sentinel past the end.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cli/blend_rows_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "look/blend_rows.h"
#include "look/blend_rows_hwy-inl.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::look::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

void TestBlendMatchesScalar() {
  const size_t lanes = hn::Lanes(hn::ScalableTag<int16_t>());
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 255 << 7);
  std::uniform_int_distribution<int> weight(0, kMaxBlendWeight);
  constexpr uint8_t kSentinel = 0xA5;
  int failures = 0;
  for (size_t n = 0; n <= 3 * lanes + 1; ++n) {
    for (size_t offset = 0; offset < 3; ++offset) {
      std::vector<int16_t> a(n + offset), b(n + offset);
      for (size_t i = 0; i < n + offset; ++i) {
        // The value edges first, then random values.
        const int pick = static_cast<int>(i % 5);
        a[i] = static_cast<int16_t>(pick == 0   ? 0
                                    : pick == 1 ? 255 << 7
                                                : value(rng));
        b[i] = static_cast<int16_t>(pick == 0   ? 255 << 7
                                    : pick == 1 ? 0
                                                : value(rng));
      }
      for (const int w : {0, 1, 128, 16384, 16385, kMaxBlendWeight - 1,
                          static_cast<int>(kMaxBlendWeight), weight(rng)}) {
        std::vector<uint8_t> want(n + offset + 1, kSentinel);
        std::vector<uint8_t> got(n + offset + 1, kSentinel);
        const auto w16 = static_cast<int16_t>(w);
        blendRows(a.data() + offset, b.data() + offset, w16, n,
                  want.data() + offset);
        BlendRows(a.data() + offset, b.data() + offset, w16, n,
                  got.data() + offset);
        if (got != want && ++failures <= 5) {
          ADD_FAILURE() << "length " << n << ", offset " << offset
                        << ", weight " << w;
        }
        ASSERT_EQ(got[n + offset], kSentinel);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Random texels, columns that repeat, step and jump back (any index is
// allowed), and weights at their edges.
void TestExpandMatchesScalar() {
  const size_t lanes = hn::Lanes(hn::ScalableTag<int64_t>());
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(0, 255 << 7);
  std::uniform_int_distribution<int> weight(0, kMaxBlendWeight);
  constexpr int32_t kTexels = 9;
  std::vector<Texel> src(kTexels);
  for (Texel& t : src) {
    int16_t c[4];
    for (int16_t& v : c) v = static_cast<int16_t>(value(rng));
    t = packTexel(c);
  }
  int failures = 0;
  for (size_t width = 0; width <= 3 * lanes + 1; ++width) {
    std::vector<int32_t> first(width), second(width);
    std::vector<int16_t> w(4 * width);
    for (size_t x = 0; x < width; ++x) {
      first[x] = static_cast<int32_t>((x * 5) % kTexels);
      second[x] =
          x % 3 == 0 ? first[x] : static_cast<int32_t>((x * 7 + 1) % kTexels);
      for (size_t c = 0; c < 4; ++c) {
        const int pick = static_cast<int>((x + c) % 4);
        w[4 * x + c] = static_cast<int16_t>(pick == 0   ? 0
                                            : pick == 1 ? kMaxBlendWeight
                                                        : weight(rng));
      }
    }
    constexpr int16_t kSentinel = -7;
    std::vector<int16_t> want(4 * width + 1, kSentinel),
        got(4 * width + 1, kSentinel);
    expandRow(src.data(), first.data(), second.data(), w.data(), width,
              want.data());
    ExpandRow(src.data(), first.data(), second.data(), w.data(), width,
              got.data());
    if (got != want && ++failures <= 5) ADD_FAILURE() << "width " << width;
    ASSERT_EQ(got[4 * width], kSentinel);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace filmlook::look::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::look {
namespace {

HWY_BEFORE_TEST(BlendRowsSimd);
HWY_EXPORT_AND_TEST_P(BlendRowsSimd, TestBlendMatchesScalar);
HWY_EXPORT_AND_TEST_P(BlendRowsSimd, TestExpandMatchesScalar);

// The reference itself: each byte between its inputs' bytes, the weight's
// ends picking one row, and halves rounded up.
TEST(BlendRows, WeighsTheTwoRows) {
  struct Case {
    int16_t a, b, weight;
    uint8_t want;
  };
  for (const Case& c : {
           Case{0, 255 << 7, 0, 0},
           Case{0, 255 << 7, kMaxBlendWeight, 254},  // 255 x 255 / 256 = 254.0
           Case{100 << 7, 200 << 7, 64 << 7, 125},   // 100 + 100 / 4
           Case{200 << 7, 100 << 7, 64 << 7, 175},
           Case{(7 << 7) + 64, (7 << 7) + 64, 99, 8},  // 7.5 rounds up
           Case{(7 << 7) + 63, (7 << 7) + 63, 12345, 7},
       }) {
    uint8_t out = 0;
    blendRows(&c.a, &c.b, c.weight, 1, &out);
    EXPECT_EQ(out, c.want) << c.a << " " << c.b << " " << c.weight;
  }
}

}  // namespace
}  // namespace filmlook::look
#endif  // HWY_ONCE
