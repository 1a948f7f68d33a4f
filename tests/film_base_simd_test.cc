// film_base's vector body against its scalar reference, byte for byte, on
// every Highway target that is compiled in and that this CPU supports: the
// vector forms of the power approximation over float bit patterns (the
// conversions' twins are tested in convert_simd_test.cc), and the row function over random pixels, tables and variables
// (NaN, infinities, subnormals and huge values included), span widths 0 to
// 3N + 1 at every start offset, misaligned buffers, in place, large columns,
// and launches on one thread against all threads.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "film_base_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "film/film_base.h"
#include "film/film_base_hwy-inl.h"
#include "film/film_base_hwy.h"
#include "host/script.h"
#include "runtime/allocation.h"
#include "support/float_cases.h"
#include "support/same_bits-inl.h"
#include "script/module.h"
#include "script/simd.h"

#ifndef FILMLOOK_FILM_BASE_SIMD_TEST_HELPERS_
#define FILMLOOK_FILM_BASE_SIMD_TEST_HELPERS_
namespace filmlook {
namespace {

using test_support::bitsOf;
using test_support::kInf;
using test_support::kNaN;
using test_support::randomFloat;
using test_support::sweepInputs;

// A stretch factor: usually a look's value, sometimes anywhere within the
// kernel's limit of +-2^46, sometimes a random float of any size.
float randomStretch(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: {
      const float mag = std::ldexp(1.0f, static_cast<int>(rng() % 47));
      return std::uniform_real_distribution<float>(-mag, mag)(rng);
    }
    case 1:
      return randomFloat(rng, -3.0f, 3.0f);
    default:
      return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
  }
}

// The eight float variables film_base reads.
struct Variables {
  float overWm1, overHm1, saturation, blurStrength, vignetteStrength,
      vignetteStretchFac0, vignetteStretchFac1, blurBlend;

  // Values within the nominal ranges, for an image of w x h elements.
  static Variables nominal(std::mt19937& rng, int32_t w, int32_t h) {
    const auto in = [&](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    return {1.0f / static_cast<float>(w - 1),
            1.0f / static_cast<float>(h - 1),
            in(0.0f, 2.0f),
            in(0.0f, 1.0f),
            in(0.0f, 1.0f),
            in(-2.0f, 2.0f),
            in(-2.0f, 2.0f),
            in(0.0f, 1.0f)};
  }

  // Any values: each variable mostly nominal, otherwise far out of range,
  // special or any bit pattern.
  static Variables random(std::mt19937& rng, int32_t w, int32_t h) {
    Variables v;
    v.overWm1 = rng() % 4 == 0 ? randomFloat(rng, 0.0f, 1.0f)
                               : 1.0f / static_cast<float>(w - 1);
    v.overHm1 = rng() % 4 == 0 ? randomFloat(rng, 0.0f, 1.0f)
                               : 1.0f / static_cast<float>(h - 1);
    v.saturation = randomFloat(rng, 0.0f, 2.0f);
    v.blurStrength = randomFloat(rng, 0.0f, 1.0f);
    v.vignetteStrength = randomFloat(rng, 0.0f, 1.0f);
    v.vignetteStretchFac0 = randomStretch(rng);
    v.vignetteStretchFac1 = randomStretch(rng);
    v.blurBlend = randomFloat(rng, 0.0f, 1.0f);
    return v;
  }

  // The i-th variable, 0 .. 7, in the order of the members.
  float& operator[](int i) {
    float* const all[] = {&overWm1,
                          &overHm1,
                          &saturation,
                          &blurStrength,
                          &vignetteStrength,
                          &vignetteStretchFac0,
                          &vignetteStretchFac1,
                          &blurBlend};
    return *all[i];
  }

  void apply(Script& s) const {
    s.set(var::overWm1, overWm1);
    s.set(var::overHm1, overHm1);
    s.set(var::saturation, saturation);
    s.set(var::blurStrength, blurStrength);
    s.set(var::vignetteStrength, vignetteStrength);
    s.set(var::vignetteStretchFac0, vignetteStretchFac0);
    s.set(var::vignetteStretchFac1, vignetteStretchFac1);
    s.set(var::blurBlend, blurBlend);
  }

  std::string text() const {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "overWm1 %a overHm1 %a saturation %a blurStrength %a "
                  "vignetteStrength %a stretch %a %a blurBlend %a",
                  overWm1, overHm1, saturation, blurStrength, vignetteStrength,
                  vignetteStretchFac0, vignetteStretchFac1, blurBlend);
    return buf;
  }
};

// w x h Pixels in memory the test owns, starting `misalign` bytes past a
// 64-byte boundary, rows `w * 4 + pad` bytes apart, every byte random.
struct Image {
  std::vector<uint8_t> bytes;
  Ref<Allocation> alloc;

  Image(int32_t w, int32_t h, size_t misalign, std::mt19937& rng,
        size_t pad = 12) {
    const size_t stride = static_cast<size_t>(w) * 4 + pad;
    const size_t rows = h == 0 ? 1 : static_cast<size_t>(h);
    bytes.resize(rows * stride + 64 + misalign);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    uint8_t* base = bytes.data();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64 + misalign;
    alloc =
        Allocation::wrap(base, rows * stride, static_cast<int64_t>(stride),
                         Element::pixel(), w, h, USAGE_SCRIPT | USAGE_TEXTURE);
  }
};

// A film_base set-up: input, both blur images and a random 512-texel curve
// table bound through a Script.
struct Setup {
  Script script;
  Image in, blur1, blur2, curve;

  Setup(int32_t w, int32_t h, size_t misalign, std::mt19937& rng)
      : in(w, h, misalign, rng),
        blur1(w, h, (misalign + 1) % 4, rng),
        blur2(w, h, (misalign + 3) % 4, rng, 0),
        curve(512, 0, misalign, rng) {
    script.set(var::blurLookupTexture1, blur1.alloc);
    script.set(var::blurLookupTexture2, blur2.alloc);
    script.set(var::curveLookupTexture, curve.alloc);
  }
  ~Setup() {
    script.clear(var::blurLookupTexture1);
    script.clear(var::blurLookupTexture2);
    script.clear(var::curveLookupTexture);
  }
};

using FilmRow = void (*)(const film::FilmBaseParams&, const RowLaunch*,
                         int32_t, int32_t);

// Runs `row` over the parameters the module takes from `s`'s
// variables, as a launch would.
void runRow(const Script& s, FilmRow row, const uint8_t* in, uint8_t* out,
            uint32_t y, int32_t x1, int32_t x2) {
  const film::FilmBaseParams p = script::filmBaseParams(variablesOf(s));
  const RowLaunch launch{in, out, y};
  row(p, &launch, x1, x2);
}

// Position of the first differing Pixel of two equal-length byte runs, or
// -1 when they agree.
long firstDifference(const uint8_t* a, const uint8_t* b, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i / 4);
  }
  return -1;
}

}  // namespace
}  // namespace filmlook
#endif  // FILMLOOK_FILM_BASE_SIMD_TEST_HELPERS_

HWY_BEFORE_NAMESPACE();
namespace filmlook::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using test_support::HWY_NAMESPACE::expectSameBits;

namespace fv = film::HWY_NAMESPACE;

void TestPowerApproximationMatchesScalar() {
  const DF df;
  std::mt19937 rng(2);
  const std::vector<float> ds = sweepInputs(rng, 0.0f, 2.0f);
  expectSameBits(
      "ApproxLog2", ds, [&](hn::Vec<DF> v) { return fv::ApproxLog2(df, v); },
      [](float x) { return bitsOf(film::approxLog2(x)); });
  expectSameBits(
      "ApproxPow", ds, [&](hn::Vec<DF> v) { return fv::ApproxPow(df, v); },
      [](float x) { return bitsOf(film::approxPow(x)); });
  expectSameBits(
      "ApproxExp2", sweepInputs(rng, -126.0f, 180.0f),
      [&](hn::Vec<DF> v) { return fv::ApproxExp2(df, v); },
      [](float x) { return bitsOf(film::approxExp2(x)); });
  // The shortcut approxPow takes, over its domain [-125, 2^31).
  std::vector<float> floorUp;
  for (float e : sweepInputs(rng, -125.0f, 180.0f)) {
    if (e >= -125.0f && e < 2147483648.0f) floorUp.push_back(e);
  }
  expectSameBits(
      "ApproxExp2AtLeastFloor", floorUp,
      [&](hn::Vec<DF> v) { return fv::ApproxExp2AtLeastFloor(df, v); },
      [](float x) { return bitsOf(film::approxExp2(x)); });
}

// Span widths 0 .. 3N + 1 at every start 0 .. N, on random rows of random
// images with random variables, in buffers and curve tables 0 to 3 bytes off
// alignment. The rows of the two outputs are compared whole, so a write
// outside the span shows as a changed sentinel byte.
void TestRowSpansMatchScalar() {
  const size_t n = hn::Lanes(DF());
  const int32_t maxWidth = static_cast<int32_t>(3 * n + 1);
  const int32_t w = maxWidth + static_cast<int32_t>(n) + 3;
  const int32_t h = 9;
  std::set<uint32_t> outputsSeen;
  size_t nominalOutputs = 0;
  for (size_t misalign = 0; misalign < 4; ++misalign) {
    std::mt19937 rng(static_cast<uint32_t>(100 + misalign));
    Setup setup(w, h, misalign, rng);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Nominal and random trials alternate; then each variable in turn takes
    // each edge value with the others nominal (a NaN or infinite position
    // makes d NaN, which must pass the blur-weight clamp).
    const float edges[] = {
        kNaN,  kInf,  -kInf, -0.0f, std::numeric_limits<float>::denorm_min(),
        1e30f, -1e30f};
    // Last, a NaN d with a negative vignetteStrength, whose gain is then
    // +infinity: only a NaN kept through every clamp still packs to 0.
    const float negativeGains[] = {-0.5f, -3.0f};
    const int kMixed = 60;
    const int kEdgeTrials = 8 * static_cast<int>(std::size(edges));
    const int kNaNDTrials = 2 * static_cast<int>(std::size(negativeGains));
    for (int trial = 0; trial < kMixed + kEdgeTrials + kNaNDTrials; ++trial) {
      const bool wild = trial >= kMixed || trial % 2 == 1;
      Variables vars = trial < kMixed && wild ? Variables::random(rng, w, h)
                                              : Variables::nominal(rng, w, h);
      if (trial >= kMixed + kEdgeTrials) {
        const int e = trial - kMixed - kEdgeTrials;
        (e % 2 == 0 ? vars.overWm1 : vars.vignetteStretchFac0) = kNaN;
        vars.vignetteStrength = negativeGains[e / 2];
      } else if (trial >= kMixed) {
        const int e = trial - kMixed;
        vars[e % 8] = edges[e / 8];
      }
      vars.apply(setup.script);
      const uint32_t y = static_cast<uint32_t>(rng() % h);
      std::vector<uint8_t> want(rowBytes + 8 + misalign, 0xA5);
      std::vector<uint8_t> got(rowBytes + 8 + misalign, 0xA5);
      uint8_t* wantRow = want.data() + misalign;
      uint8_t* gotRow = got.data() + misalign;
      for (int32_t x1 = 0; x1 <= static_cast<int32_t>(n); ++x1) {
        for (int32_t width = 0; width <= maxWidth; ++width) {
          const int32_t x2 = x1 + width;
          const uint8_t* in = setup.in.alloc->at(x1, static_cast<int32_t>(y));
          runRow(setup.script, &film::film_base_row, in, wantRow + 4 * x1, y, x1, x2);
          runRow(setup.script, &film::film_base_row_simd, in, gotRow + 4 * x1, y, x1, x2);
          const long at = firstDifference(want.data(), got.data(), want.size());
          ASSERT_EQ(at, -1) << "span " << x1 << " .. " << x2 << " of row " << y
                            << ", misalign " << misalign << ", element " << at
                            << " (" << vars.text() << ")";
        }
      }
      for (size_t i = 0; i < rowBytes && !wild; i += 4) {
        uint32_t px;
        std::memcpy(&px, wantRow + i, 4);
        outputsSeen.insert(px);
        ++nominalOutputs;
      }
    }
  }
  // Nominal variables over random pixels and curves give varied outputs, so
  // the comparisons above are not of a few constant values.
  EXPECT_GT(outputsSeen.size(), nominalOutputs / 3);
}

// Spans long enough for the tone curve by byte shuffles, four vectors at a
// time: lengths about the 256 columns where that starts and about multiples
// of 4N, from several starts, so the shuffled groups, the byte-by-byte rest
// and the tail all occur.
void TestLongSpansMatchScalar() {
  const int32_t n = static_cast<int32_t>(hn::Lanes(DF()));
  const int32_t w = 1200, h = 3;
  std::vector<int32_t> widths = {255, 256, 257, 1100 - 4 * n, 1100};
  const int32_t group = 4 * n;
  const int32_t first = 256 / group + 1, last = 1100 / group;
  for (int32_t m = first; m <= last; m += std::max(1, (last - first) / 5)) {
    for (int32_t d = -1; d <= 1; ++d) widths.push_back(m * group + d);
  }
  for (size_t misalign = 0; misalign < 4; ++misalign) {
    std::mt19937 rng(static_cast<uint32_t>(300 + misalign));
    Setup setup(w, h, misalign, rng);
    for (int trial = 0; trial < 6; ++trial) {
      const Variables vars = trial % 2 == 0 ? Variables::nominal(rng, w, h)
                                            : Variables::random(rng, w, h);
      vars.apply(setup.script);
      const uint32_t y = static_cast<uint32_t>(trial % h);
      for (const int32_t x1 : {0, 1, n - 1, 3 * n + 1}) {
        for (const int32_t width : widths) {
          const int32_t x2 = std::min(x1 + width, w);
          std::vector<uint8_t> want(static_cast<size_t>(w) * 4 + 8, 0x5A);
          std::vector<uint8_t> got(want);
          const uint8_t* in = setup.in.alloc->at(x1, static_cast<int32_t>(y));
          runRow(setup.script, &film::film_base_row, in, want.data() + 4 * x1, y, x1, x2);
          runRow(setup.script, &film::film_base_row_simd, in, got.data() + 4 * x1, y, x1, x2);
          const long at = firstDifference(want.data(), got.data(), want.size());
          ASSERT_EQ(at, -1)
              << "span " << x1 << " .. " << x2 << ", misalign " << misalign
              << ", element " << at << " (" << vars.text() << ")";
        }
      }
    }
  }
}

// A launch that writes its output over its input: each element is read
// before it is written, in both bodies.
void TestInPlaceRowMatchesScalar() {
  const size_t n = hn::Lanes(DF());
  const int32_t w = static_cast<int32_t>(5 * n + 3);
  std::mt19937 rng(7);
  Setup setup(w, 4, 0, rng);
  for (int trial = 0; trial < 40; ++trial) {
    Variables::random(rng, w, 4).apply(setup.script);
    const uint32_t y = static_cast<uint32_t>(trial % 4);
    const int32_t x1 = static_cast<int32_t>(rng() % n);
    const size_t bytes = static_cast<size_t>(w) * 4;
    uint8_t* row = setup.in.alloc->at(0, static_cast<int32_t>(y));
    std::vector<uint8_t> want(row, row + bytes);
    std::vector<uint8_t> got(row, row + bytes);
    runRow(setup.script, &film::film_base_row, want.data() + 4 * x1, want.data() + 4 * x1, y,
           x1, w);
    runRow(setup.script, &film::film_base_row_simd, got.data() + 4 * x1, got.data() + 4 * x1,
           y, x1, w);
    ASSERT_EQ(firstDifference(want.data(), got.data(), bytes), -1)
        << "trial " << trial;
  }
}

// Columns around 2^24, where float(x) starts to round, read from a blur
// image 2^24 + 4N columns wide (the input and output are small buffers).
void TestLargeColumnsMatchScalar() {
  const size_t n = hn::Lanes(DF());
  const int32_t first = (1 << 24) - static_cast<int32_t>(2 * n) - 1;
  const int32_t w = (1 << 24) + static_cast<int32_t>(4 * n);
  std::mt19937 rng(9);
  Script script;
  Ref<Allocation> blur = Allocation::create(Element::pixel(), w, 1);
  for (int32_t x = first; x < w; ++x) {
    const uint32_t r = static_cast<uint32_t>(rng());
    std::memcpy(blur->at(x, 0), &r, 4);
  }
  Image curve(512, 0, 0, rng);
  script.set(var::blurLookupTexture1, blur);
  script.set(var::blurLookupTexture2, blur);
  script.set(var::curveLookupTexture, curve.alloc);
  const int32_t count = w - first;
  std::vector<uint8_t> in(static_cast<size_t>(count) * 4);
  for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
  for (int trial = 0; trial < 20; ++trial) {
    Variables vars = Variables::random(rng, 1 << 16, 2);
    // Steps of one column must show in the positions.
    if (trial % 2 == 0) vars.overWm1 = std::ldexp(1.0f, -24);
    vars.apply(script);
    std::vector<uint8_t> want(in.size()), got(in.size());
    for (int32_t x1 = first; x1 < first + static_cast<int32_t>(n); ++x1) {
      const size_t skip = static_cast<size_t>(x1 - first) * 4;
      runRow(script, &film::film_base_row, in.data() + skip, want.data() + skip, 0, x1,
             w);
      runRow(script, &film::film_base_row_simd, in.data() + skip, got.data() + skip, 0,
             x1, w);
      ASSERT_EQ(firstDifference(want.data(), got.data(), want.size()), -1)
          << "from column " << x1 << " (" << vars.text() << ")";
    }
  }
  script.clear(var::blurLookupTexture1);
  script.clear(var::blurLookupTexture2);
  script.clear(var::curveLookupTexture);
}

// Launches through the Script: the scalar reference on one thread against
// the vector body on one thread and on every thread, with the launcher's
// spans and with spans cut short, and in place.
void TestLaunchesMatchAcrossThreads() {
  // 640 x 400 elements: enough for the launcher to use every thread.
  const int32_t w = 640, h = 400;
  std::mt19937 rng(11);
  Setup setup(w, h, 0, rng);
  Ref<Allocation> want = Allocation::create(Element::pixel(), w, h);
  Ref<Allocation> got = Allocation::create(Element::pixel(), w, h);
  const bool wasScalar = script::scalarForced();
  EXPECT_STREQ(script::simdTargetName(),
               wasScalar ? "scalar" : hwy::TargetName(HWY_TARGET));
  for (int trial = 0; trial < 4; ++trial) {
    Variables vars = Variables::random(rng, w, h);
    if (trial == 0) {  // a look's values: no NaN anywhere
      vars = {1.0f / static_cast<float>(w - 1),
              1.0f / static_cast<float>(h - 1),
              1.3f,
              0.6f,
              0.8f,
              1.2f,
              0.9f,
              0.3f};
    }
    vars.apply(setup.script);
    script::forceScalar(true);
    setup.script.launch(kSlotFilmBase, setup.in.alloc.get(), want.get(),
                        {.threads = 1});
    script::forceScalar(false);
    for (const LaunchOptions opts :
         {LaunchOptions{1, 0}, LaunchOptions{0, 0}, LaunchOptions{0, 7},
          LaunchOptions{3, 61}}) {
      std::memset(got->data(), 0, got->byteSize());
      setup.script.launch(kSlotFilmBase, setup.in.alloc.get(), got.get(), opts);
      ASSERT_EQ(firstDifference(want->data(), got->data(), want->byteSize()),
                -1)
          << "threads " << opts.threads << ", spans " << opts.maxSpanColumns
          << " (" << vars.text() << ")";
    }
    // In place, on every thread: the output of the launch above.
    Ref<Allocation> inPlace = Allocation::create(Element::pixel(), w, h);
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(inPlace->at(0, y), setup.in.alloc->at(0, y),
                  static_cast<size_t>(w) * 4);
    }
    setup.script.launch(kSlotFilmBase, inPlace.get(), inPlace.get());
    ASSERT_EQ(firstDifference(want->data(), inPlace->data(), want->byteSize()),
              -1)
        << "in place (" << vars.text() << ")";
  }
  script::forceScalar(wasScalar);
}

}  // namespace
}  // namespace filmlook::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook {
namespace {

HWY_BEFORE_TEST(FilmBaseSimd);
HWY_EXPORT_AND_TEST_P(FilmBaseSimd, TestPowerApproximationMatchesScalar);
HWY_EXPORT_AND_TEST_P(FilmBaseSimd, TestRowSpansMatchScalar);
HWY_EXPORT_AND_TEST_P(FilmBaseSimd, TestLongSpansMatchScalar);
HWY_EXPORT_AND_TEST_P(FilmBaseSimd, TestInPlaceRowMatchesScalar);
HWY_EXPORT_AND_TEST_P(FilmBaseSimd, TestLargeColumnsMatchScalar);
HWY_EXPORT_AND_TEST_P(FilmBaseSimd, TestLaunchesMatchAcrossThreads);

}  // namespace
}  // namespace filmlook
#endif  // HWY_ONCE
