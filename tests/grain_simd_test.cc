// grain's vector body against its scalar reference, byte for byte, on every
// Highway target that is compiled in and that this CPU supports: frames
// whose lattice spacing is below, near and above a pixel (up to the largest
// the kernel takes), mono and colour grain, random pixels, span widths 0 to
// 3N + 1 at every start 0 .. N and spans across the kernel's chunks,
// misaligned buffers with sentinels, in place, whole frames run row by row
// against the same frame cut into bands and spans on many threads, and the
// far corner of the longest frame it takes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grain_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "grain/grain.h"
#include "grain/grain_hwy.h"
#include "support/bytes.h"
#include "support/row_kernels.h"

#ifndef FILMLOOK_GRAIN_SIMD_TEST_HELPERS_
#define FILMLOOK_GRAIN_SIMD_TEST_HELPERS_
namespace filmlook {
namespace {

using test::firstDifference;

struct Case {
  int32_t width, height;
  grain::GrainSettings settings;
  std::string text() const {
    return std::to_string(width) + " x " + std::to_string(height) +
           " strength " + std::to_string(settings.strength) + " size " +
           std::to_string(settings.size) + " colour " +
           std::to_string(settings.colour) + " seed " +
           std::to_string(settings.seed);
  }
};

// Lattice cells per pixel 0.1 (a 16000-pixel frame), 0.4, 1.6, 3.2 at size
// 4, 6.4 and the limits of 16 and 1/256; mono, mixed and colour; strengths
// above 1 and a response with negative parts, which the clamp must catch.
std::vector<Case> cases() {
  std::vector<Case> v;
  const auto add = [&](int32_t w, int32_t h, float strength, float size,
                       float colour, uint32_t seed) {
    grain::GrainSettings s;
    s.strength = strength;
    s.size = size;
    s.colour = colour;
    s.seed = seed;
    v.push_back({w, h, s});
  };
  add(16000, 40, 1.0f, 1.0f, 0.0f, 1);
  add(4000, 3000, 0.6f, 1.0f, 0.0f, 2);
  add(1000, 1500, 1.0f, 1.0f, 0.5f, 3);
  add(500, 120, 0.3f, 4.0f, 1.0f, 4);
  add(250, 250, 1.0f, 1.0f, 0.2f, 0xFFFFFFFFu);
  add(40, 17, 1.0f, 0.25f, 0.0f, 6);
  add(300, 2, 4.0f, 0.5f, 0.0f, 7);
  v.back().settings.shadows = -1.0f;
  v.back().settings.highlights = 2.5f;
  // Mono at four taps with levels past 255, which the clamp must catch, and
  // with a tone peak just within the bound below which the vector body
  // leaves the clamp out.
  add(4000, 3, 12.0f, 1.0f, 0.0f, 8);
  add(4000, 3, 5.4f, 1.0f, 0.0f, 9);
  // Mono with a tone peak just within and just past the bound below which
  // the vector body adds the levels as int8 (levels of up to about 75 here).
  add(4000, 3, 2.79f, 1.0f, 0.0f, 10);
  add(4000, 3, 2.8f, 1.0f, 0.0f, 11);
  // A size of 22545874, 3 x 10^-8 lattice cells a pixel were it not held
  // to the largest cell: its pixels' weights summed to 0 .. 3.9, and mono
  // grain with its clamp left out wrapped its levels past 255 (found by
  // fuzz_finish).
  add(1962, 2307, 0.9790576f, 22545874.0f, 0.0f, 1914230272u);
  v.back().settings.shadows = 0.08376963f;
  v.back().settings.midtones = 2.4502618f;
  v.back().settings.highlights = -1.635805e-05f;
  return v;
}

// The far corner of the longest frame the grain takes, where a pixel's
// edges are rounded enough that its weights sum to up to 1.1 an axis, at a
// strength whose tone peak lies just within the bound below which the
// vector body leaves out its mono clamp: mean grey, so the levels pass 255
// where the weights and the lattice values line up. Made once for every
// target (2^20 columns of taps).
const grain::GrainParams& farCorner() {
  static const grain::GrainParams p = [] {
    grain::GrainSettings s;
    s.strength = 5.4f;
    s.size = 0.003f;
    s.seed = 9;
    return grain::makeGrainParams(s, grain::kMaxFrameSide,
                                  grain::kMaxFrameSide);
  }();
  return p;
}

}  // namespace
}  // namespace filmlook
#endif  // FILMLOOK_GRAIN_SIMD_TEST_HELPERS_

HWY_BEFORE_NAMESPACE();
namespace filmlook::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

// Spans of widths 0 .. 3N + 1 from starts 0 .. N (and near the frame's
// right edge) of random rows, in buffers 0 to 3 bytes off alignment with
// sentinels on both sides; every output byte must agree.
void TestRowSpansMatchScalar() {
  const int32_t n = static_cast<int32_t>(hn::Lanes(hn::ScalableTag<float>()));
  std::set<uint32_t> seen;
  for (const Case& c : cases()) {
    const grain::GrainParams p =
        grain::makeGrainParams(c.settings, c.width, c.height);
    std::mt19937 rng(c.settings.seed);
    const int32_t maxWidth = std::min(3 * n + 1, c.width);
    std::vector<int32_t> starts;
    for (int32_t x = 0; x <= n && x + maxWidth <= c.width; ++x) {
      starts.push_back(x);
    }
    starts.push_back(c.width - maxWidth);
    for (size_t misalign = 0; misalign < 4; ++misalign) {
      const uint32_t y = static_cast<uint32_t>(rng() % c.height);
      std::vector<uint8_t> in(4 * static_cast<size_t>(maxWidth) + 8 + misalign);
      for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
      for (const int32_t x1 : starts) {
        for (int32_t w = 0; w <= maxWidth; ++w) {
          std::vector<uint8_t> want(in.size(), 0xA5), got(in.size(), 0xA5);
          const RowLaunch lw{in.data() + misalign, want.data() + misalign, y};
          const RowLaunch lg{in.data() + misalign, got.data() + misalign, y};
          grain::grain_row(p, &lw, x1, x1 + w);
          grain::grain_row_simd(p, &lg, x1, x1 + w);
          ASSERT_EQ(firstDifference(want, got), -1)
              << "span " << x1 << " .. " << x1 + w << " of row " << y
              << ", misalign " << misalign << ", " << c.text();
          for (int32_t i = 0; i < w; ++i) {
            seen.insert(want[misalign + 4 * i] ^ in[misalign + 4 * i]);
          }
        }
      }
    }
  }
  // The grain changed bytes by many different amounts: the comparisons are
  // not of untouched pixels.
  EXPECT_GT(seen.size(), 40u);
}

// Whole rows and long spans from odd starts cross the chunks of both
// bodies at different places; done in place as well.
void TestLongSpansAndInPlaceMatchScalar() {
  for (const Case& c : cases()) {
    const grain::GrainParams p =
        grain::makeGrainParams(c.settings, c.width, c.height);
    std::mt19937 rng(c.settings.seed + 100);
    const int32_t w = std::min(c.width, 1100);
    std::vector<uint8_t> in(4 * static_cast<size_t>(w));
    for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
    for (const int32_t x1 : {0, 1, 127, 129, 333}) {
      if (x1 >= w) continue;
      const uint32_t y = static_cast<uint32_t>(rng() % c.height);
      std::vector<uint8_t> want(in), got(in);
      const RowLaunch lw{want.data() + 4 * x1, want.data() + 4 * x1, y};
      const RowLaunch lg{got.data() + 4 * x1, got.data() + 4 * x1, y};
      grain::grain_row(p, &lw, x1, w);
      grain::grain_row_simd(p, &lg, x1, w);
      ASSERT_EQ(firstDifference(want, got), -1)
          << "in place from " << x1 << " of row " << y << ", " << c.text();
      EXPECT_NE(firstDifference(want, in), -1) << c.text();
    }
  }
}

// A frame run row by row by the scalar reference on one thread, against the
// vector body over bands of rows and spans of columns on 1, 3 and all
// threads.
void TestFramesMatchAcrossThreadsAndBands() {
  const int32_t w = 333, h = 260;
  std::mt19937 rng(21);
  std::vector<uint8_t> picture(4 * static_cast<size_t>(w) * h);
  for (uint8_t& b : picture) b = static_cast<uint8_t>(rng());
  for (const float colour : {0.0f, 0.7f}) {
    grain::GrainSettings s;
    s.strength = 0.8f;
    s.colour = colour;
    s.seed = 99;
    const grain::GrainParams p = grain::makeGrainParams(s, w, h);
    std::vector<uint8_t> want(picture);
    test::runFrame(
        [&](const RowLaunch* l, int32_t a, int32_t b) {
          grain::grain_row(p, l, a, b);
        },
        want.data(), want.data(), w, h, {1, 0, 0});
    EXPECT_NE(firstDifference(want, picture), -1);
    for (const test::FrameDivision d :
         {test::FrameDivision{1, 0, 0}, test::FrameDivision{0, 0, 0},
          test::FrameDivision{3, 61, 17}, test::FrameDivision{0, 7, 13},
          test::FrameDivision{0, 0, 64}}) {
      std::vector<uint8_t> got(picture.size());
      test::runFrame(
          [&](const RowLaunch* l, int32_t a, int32_t b) {
            grain::grain_row_simd(p, l, a, b);
          },
          picture.data(), got.data(), w, h, d);
      ASSERT_EQ(firstDifference(want, got), -1)
          << "threads " << d.threads << ", spans " << d.spanColumns
          << ", bands " << d.bandRows << ", colour " << colour;
    }
  }
}

// The vector body keeps a thread's lattice rows for the rows after: rows
// walked down, up and at random, spans from random starts, and launches of
// two grains of the same seed (mono and colour, sizes 1 and 0.6, so the
// same field keys over other columns) taking turns must each give the
// scalar bytes.
void TestRowsInAnyOrderMatchScalar() {
  const int32_t w = 2000, h = 300;
  grain::GrainSettings s;
  s.strength = 0.9f;
  s.seed = 5;
  const grain::GrainParams mono = grain::makeGrainParams(s, w, h);
  s.colour = 0.6f;
  s.size = 0.6f;
  const grain::GrainParams colour = grain::makeGrainParams(s, w, h);
  std::mt19937 rng(8);
  std::vector<uint8_t> in(4 * static_cast<size_t>(w));
  for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
  std::vector<uint32_t> order;
  for (uint32_t y = 0; y < 40; ++y) order.push_back(y);
  for (uint32_t y = 40; y-- > 0;) order.push_back(y + 100);
  for (int k = 0; k < 40; ++k) order.push_back(static_cast<uint32_t>(rng() % h));
  for (size_t k = 0; k < order.size(); ++k) {
    const grain::GrainParams& p = k % 3 == 0 ? colour : mono;
    const int32_t x1 = static_cast<int32_t>(rng() % w);
    const int32_t x2 = x1 + static_cast<int32_t>(rng() % (w - x1 + 1));
    std::vector<uint8_t> want(in.size()), got(in.size());
    const RowLaunch lw{in.data() + 4 * x1, want.data() + 4 * x1, order[k]};
    const RowLaunch lg{in.data() + 4 * x1, got.data() + 4 * x1, order[k]};
    grain::grain_row(p, &lw, x1, x2);
    grain::grain_row_simd(p, &lg, x1, x2);
    ASSERT_EQ(firstDifference(want, got), -1)
        << "row " << order[k] << " (" << k << "), span " << x1 << " .. "
        << x2 << (k % 3 == 0 ? ", colour" : ", mono");
  }
}

// Rows of the far corner whose spans hold pixels of levels past 255 (the
// body that took a pixel's mean to lie below 1 wrapped 8 of them in these
// rows); the grain must reach the clamp there.
void TestFarCornerMatchesScalar() {
  const grain::GrainParams& p = farCorner();
  const int32_t x1 = 1015000, x2 = grain::kMaxFrameSide;
  const std::vector<uint8_t> in(4 * static_cast<size_t>(x2 - x1), 128);
  size_t clipped = 0;
  for (const uint32_t y : {1048297u, 1048318u, 1048355u, 1048391u, 1048572u}) {
    std::vector<uint8_t> want(in.size()), got(in.size());
    const RowLaunch lw{in.data(), want.data(), y};
    const RowLaunch lg{in.data(), got.data(), y};
    grain::grain_row(p, &lw, x1, x2);
    grain::grain_row_simd(p, &lg, x1, x2);
    ASSERT_EQ(firstDifference(want, got), -1) << "row " << y;
    for (size_t i = 0; i < want.size(); i += 4) {
      clipped += want[i] == 0 || want[i] == 255;
    }
  }
  EXPECT_GT(clipped, 0u);
}

}  // namespace
}  // namespace filmlook::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook {
namespace {

HWY_BEFORE_TEST(GrainSimd);
HWY_EXPORT_AND_TEST_P(GrainSimd, TestRowSpansMatchScalar);
HWY_EXPORT_AND_TEST_P(GrainSimd, TestLongSpansAndInPlaceMatchScalar);
HWY_EXPORT_AND_TEST_P(GrainSimd, TestFramesMatchAcrossThreadsAndBands);
HWY_EXPORT_AND_TEST_P(GrainSimd, TestRowsInAnyOrderMatchScalar);
HWY_EXPORT_AND_TEST_P(GrainSimd, TestFarCornerMatchesScalar);

}  // namespace
}  // namespace filmlook
#endif  // HWY_ONCE
