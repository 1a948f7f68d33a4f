// The grain's statistics on flat frames, as a photographer would judge them:
// it keeps the mean, grows with the strength, is strongest in the mid-tones,
// looks the same at every output size, has no structure beyond a few grain
// sizes (no tiling), is alike in every direction, and its colour mix and
// seed do what they say. Tolerances are stated beside each check; every
// frame is fixed by its seed, so the figures are the same on every run.
// Also: strength 0 changes no byte, and the launch check's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "grain/grain.h"
#include "grain/grain_check.h"
#include "grain/grain_hwy.h"
#include "runtime/error.h"
#include "support/row_kernels.h"

namespace filmlook {
namespace {

using grain::GrainSettings;

// A w x h frame of one grey level (alpha 200) with grain of `s` added.
struct Frame {
  int32_t w, h;
  std::vector<uint8_t> px;

  Frame(int32_t width, int32_t height, uint8_t level, const GrainSettings& s)
      : w(width), h(height), px(4 * static_cast<size_t>(width) * height) {
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = px[i + 1] = px[i + 2] = level;
      px[i + 3] = 200;
    }
    const grain::GrainParams p = grain::makeGrainParams(s, w, h);
    test::runFrame(
        [&](const RowLaunch* l, int32_t a, int32_t b) {
          grain::grain_row_simd(p, l, a, b);
        },
        px.data(), px.data(), w, h, {0, 0, 0});
  }

  double at(int32_t x, int32_t y, int c) const {
    return px[(static_cast<size_t>(y) * w + x) * 4 + c];
  }
};

struct Moments {
  double mean, std;
};

// Channel c over every pixel of the frame, or over its area averages of
// `box` x `box` pixels.
Moments moments(const Frame& f, int c, int box = 1) {
  double sum = 0, sq = 0;
  double n = 0;
  for (int32_t y = 0; y + box <= f.h; y += box) {
    for (int32_t x = 0; x + box <= f.w; x += box) {
      double v = 0;
      for (int dy = 0; dy < box; ++dy) {
        for (int dx = 0; dx < box; ++dx) v += f.at(x + dx, y + dy, c);
      }
      v /= box * box;
      sum += v;
      sq += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  return {mean, std::sqrt(sq / n - mean * mean)};
}

// Correlation of channel c with channel d at lag (dx, dy) >= 0.
double correlation(const Frame& f, int c, int d, int32_t dx, int32_t dy) {
  const Moments mc = moments(f, c), md = moments(f, d);
  double s = 0, n = 0;
  for (int32_t y = 0; y + dy < f.h; ++y) {
    for (int32_t x = 0; x + dx < f.w; ++x) {
      s += (f.at(x, y, c) - mc.mean) * (f.at(x + dx, y + dy, d) - md.mean);
      ++n;
    }
  }
  return s / n / (mc.std * md.std);
}

GrainSettings settings(float strength, float size = 1.0f, float colour = 0.0f,
                       uint32_t seed = 1) {
  GrainSettings s;
  s.strength = strength;
  s.size = size;
  s.colour = colour;
  s.seed = seed;
  return s;
}

// On mid-grey the mean moves by at most half a level, and the standard
// deviation rises with the strength, in proportion within 10 %; alpha is
// kept.
TEST(Grain, KeepsTheMeanAndGrowsWithStrength) {
  for (const float colour : {0.0f, 1.0f}) {
    double previous = 0;
    for (const float strength : {0.1f, 0.25f, 0.5f, 1.0f}) {
      const Frame f(1200, 800, 128, settings(strength, 1, colour, 7));
      for (int c = 0; c < 3; ++c) {
        const Moments m = moments(f, c);
        EXPECT_LE(std::abs(m.mean - 128.0), 0.5)
            << "strength " << strength << " colour " << colour;
        if (c == 0) {
          EXPECT_GT(m.std, previous * 1.5) << "strength " << strength;
          previous = m.std;
        }
      }
      EXPECT_EQ(moments(f, 3).std, 0.0);
      EXPECT_EQ(moments(f, 3).mean, 200.0);
    }
  }
  // Proportion: strength 1 against 0.25, where no level clips.
  const double s1 = moments(Frame(1200, 800, 128, settings(1)), 0).std;
  const double s4 = moments(Frame(1200, 800, 128, settings(0.25f)), 0).std;
  EXPECT_NEAR(s1 / s4, 4.0, 0.4);
}

// The default response: the grain at level 128 is at least twice that at 10
// and at 245, for several strengths and sizes.
TEST(Grain, StrongestInTheMidTones) {
  for (const float strength : {0.3f, 1.0f}) {
    for (const float size : {0.5f, 2.0f}) {
      const double mid =
          moments(Frame(800, 600, 128, settings(strength, size)), 1).std;
      for (const uint8_t level : {uint8_t{10}, uint8_t{245}}) {
        const double edge =
            moments(Frame(800, 600, level, settings(strength, size)), 1).std;
        EXPECT_GE(mid, 2.0 * edge) << "level " << int{level} << " strength "
                                   << strength << " size " << size;
      }
      EXPECT_GT(mid, 1.0);
    }
  }
}

// A frame 4000 pixels across, area-averaged by 4, has the grain statistics
// of the same frame made 1000 pixels across: standard deviations within
// 15 %, for several sizes, strengths and colour mixes.
TEST(Grain, SameAtEveryOutputSize) {
  struct Row {
    float strength, size, colour;
  };
  for (const Row r : {Row{0.5f, 1, 0}, Row{1, 0.5f, 0}, Row{0.7f, 2, 1},
                      Row{1, 4, 0.5f}}) {
    const GrainSettings s = settings(r.strength, r.size, r.colour, 11);
    const Frame large(4000, 600, 128, s);
    const Frame small(1000, 150, 128, s);
    for (int c = 0; c < 3; ++c) {
      const double a = moments(large, c, 4).std;
      const double b = moments(small, c).std;
      EXPECT_NEAR(a / b, 1.0, 0.15)
          << "strength " << r.strength << " size " << r.size << " colour "
          << r.colour << " channel " << c << ": " << a << " against " << b;
      EXPECT_GT(b, 1.0);
    }
  }
}

// No structure beyond three grain sizes: |autocorrelation| <= 0.05 at lags
// of 3 to 400 grain sizes along rows, columns and diagonals (a tiled
// texture shows at its period); and within one grain size it is high.
TEST(Grain, NoRepetitionBeyondThreeGrainSizes) {
  for (const float size : {1.0f, 3.0f}) {
    const Frame f(2400, 1600, 128, settings(1, size, 0, 5));
    // Pixels a grain (lattice cell): the longer side over 1600 / size.
    const double cell = 2400.0 / (grain::kCellsAcross / size);
    EXPECT_GT(correlation(f, 0, 0, 1, 0), 0.5) << "size " << size;
    for (const double lags : {3.0, 4.0, 10.0, 64.0, 400.0}) {
      const auto d = static_cast<int32_t>(std::ceil(lags * cell));
      if (d >= 1500) continue;
      for (const auto& [dx, dy] :
           {std::pair{d, 0}, std::pair{0, d}, std::pair{d, d}}) {
        EXPECT_LE(std::abs(correlation(f, 0, 0, dx, dy)), 0.05)
            << "lag " << dx << ", " << dy << " at size " << size;
      }
    }
  }
}

// Alike in every direction: the autocorrelation at distance r along a row,
// down a column and along a diagonal (r / sqrt 2 each way, interpolated
// between whole lags) agree within 0.06.
TEST(Grain, Isotropic) {
  const Frame f(1600, 1600, 128, settings(1, 2, 0, 9));
  for (const int32_t r : {2, 3, 4}) {
    const double across = correlation(f, 0, 0, r, 0);
    const double down = correlation(f, 0, 0, 0, r);
    const double t = r / std::sqrt(2.0);
    const auto lo = static_cast<int32_t>(t);
    const double u = t - lo;
    const double diagonal = (1 - u) * (1 - u) * correlation(f, 0, 0, lo, lo) +
                            u * (1 - u) * correlation(f, 0, 0, lo + 1, lo) +
                            (1 - u) * u * correlation(f, 0, 0, lo, lo + 1) +
                            u * u * correlation(f, 0, 0, lo + 1, lo + 1);
    EXPECT_NEAR(across, down, 0.06) << "distance " << r;
    EXPECT_NEAR(across, diagonal, 0.06) << "distance " << r;
  }
}

// Mono grain moves R, G and B alike; full colour grain moves them apart
// (|correlation| <= 0.05); half and half shares about half (0.5 +- 0.1).
// Another seed gives unrelated grain, the same seed the same bytes.
TEST(Grain, ColourMixAndSeed) {
  struct Row {
    float colour;
    double lo, hi;
  };
  for (const Row r : {Row{0, 1, 1}, Row{1, -0.05, 0.05}, Row{0.5f, 0.4, 0.6}}) {
    const Frame f(900, 600, 128, settings(0.5f, 1, r.colour, 3));
    for (const auto& [c, d] : {std::pair{0, 1}, std::pair{1, 2}}) {
      const double k = correlation(f, c, d, 0, 0);
      EXPECT_GE(k, r.lo - 1e-9) << "colour " << r.colour;
      EXPECT_LE(k, r.hi + 1e-9) << "colour " << r.colour;
    }
  }
  const Frame a(900, 600, 128, settings(0.5f, 1, 0, 3));
  const Frame b(900, 600, 128, settings(0.5f, 1, 0, 4));
  const Frame again(900, 600, 128, settings(0.5f, 1, 0, 3));
  EXPECT_EQ(a.px, again.px);
  Frame both = a;
  for (size_t i = 0; i < both.px.size(); i += 4) both.px[i + 1] = b.px[i];
  EXPECT_LE(std::abs(correlation(both, 0, 1, 0, 0)), 0.05);
}

// Strength 0 leaves every byte of a random picture as it is, on both bodies.
TEST(Grain, StrengthZeroChangesNothing) {
  const int32_t w = 301, h = 7;
  std::vector<uint8_t> picture(4 * static_cast<size_t>(w) * h);
  uint32_t state = 1;
  for (uint8_t& v : picture) v = static_cast<uint8_t>((state = grain::lowbias32(state)));
  const grain::GrainParams p = grain::makeGrainParams(settings(0), w, h);
  EXPECT_TRUE(grain::grainIsNone(p));
  EXPECT_FALSE(grain::grainIsNone(grain::makeGrainParams(settings(0.01f), w, h)));
  for (const auto row : {&grain::grain_row, &grain::grain_row_simd}) {
    std::vector<uint8_t> out(picture.size());
    test::runFrame(
        [&](const RowLaunch* l, int32_t a, int32_t b) { row(p, l, a, b); },
        picture.data(), out.data(), w, h, {1, 0, 0});
    EXPECT_EQ(out, picture);
  }
}

// The launch check refuses launches outside the frame and parameters not
// made by makeGrainParams, naming the kernel and the reason.
// The lattice spacing is held to [1/256, 16] cells a pixel, where a pixel's
// weights sum to 1: sizes and frames past either end get the grain of the
// end (a size of 22545874 once gave weights summing to 0 .. 3.9), and a
// size that is not above 0 and finite, or a frame longer than kMaxFrameSide,
// gives parameters the check refuses.
TEST(Grain, SpacingHeldToItsRange) {
  struct Row {
    float size;
    int32_t width, height;
    float cells;  // 0: refused
  } const rows[] = {
      {22545874.0f, 1962, 2307, grain::kMinCellsPerPixel},
      {3e38f, 100, 30, grain::kMinCellsPerPixel},  // size x side overflows
      {1.0f, 500000, 20, grain::kMinCellsPerPixel},
      {1.0f, 409600, 20, grain::kMinCellsPerPixel},
      {1.0f, 1600, 20, 1.0f},
      {1.0f, 100, 20, grain::kMaxCellsPerPixel},
      {1e-30f, 100, 20, grain::kMaxCellsPerPixel},
      {0.0f, 100, 20, 0.0f},
      {-1.0f, 100, 20, 0.0f},
      {INFINITY, 100, 20, 0.0f},
      {NAN, 100, 20, 0.0f},
      {1.0f, grain::kMaxFrameSide + 1, 20, 0.0f},
  };
  for (const Row& r : rows) {
    const grain::GrainParams p =
        grain::makeGrainParams(settings(1, r.size), r.width, r.height, 64);
    const std::string what = "size " + std::to_string(r.size) + " on " +
                             std::to_string(r.width) + " x " +
                             std::to_string(r.height);
    if (r.cells == 0.0f) {
      EXPECT_THROW(grain::checkGrain("grain", p, 64, 0, 1), Error) << what;
      continue;
    }
    EXPECT_EQ(p.cellsPerPixel, r.cells) << what;
    EXPECT_NO_THROW(grain::checkGrain("grain", p, 64, 0, r.height)) << what;
    // Every pixel's weights sum to 1 within 10^-4, the largest |weight| sum
    // kept with the taps.
    const grain::GrainAxis& cols = *p.columns;
    float largest = 0.0f;
    for (int32_t x = 0; x < cols.count; ++x) {
      float sum = 0.0f, magnitude = 0.0f;
      for (int32_t t = 0; t < cols.taps; ++t) {
        const float w = cols.weights[static_cast<size_t>(t) * cols.count + x];
        sum += w;
        magnitude += std::abs(w);
      }
      EXPECT_NEAR(sum, 1.0f, 1e-4f) << what << ", column " << x;
      largest = std::max(largest, magnitude);
    }
    EXPECT_EQ(cols.weightSum, largest) << what;
  }
}

TEST(Grain, LaunchCheckRefuses) {
  const grain::GrainParams good = grain::makeGrainParams(settings(1), 100, 50);
  EXPECT_NO_THROW(grain::checkGrain("grain", good, 100, 0, 50));
  EXPECT_NO_THROW(grain::checkGrain("grain", good, 100, 49, 1));
  EXPECT_NO_THROW(grain::checkGrain(
      "grain", grain::makeGrainParams(settings(1), 100, 50, 60), 60, 0, 50));
  // A frame or size makeGrainParams cannot make taps for.
  EXPECT_THROW(grain::checkGrain(
                   "grain", grain::makeGrainParams(settings(1), 0, 50), 0, 0, 1),
               Error);
  EXPECT_THROW(
      grain::checkGrain("grain", grain::makeGrainParams(settings(1, NAN), 10, 5),
                        10, 0, 5),
      Error);
  struct Row {
    const char* what;
    void (*spoil)(grain::GrainParams&);
    int32_t width, firstRow, rows;
    const char* message;
  };
  const Row rows[] = {
      {"wider", [](grain::GrainParams&) {}, 101, 0, 50,
       "grain: the launch covers 101 columns of rows 0 .. 49, outside the "
       "100 x 50 frame the grain was made for"},
      {"below", [](grain::GrainParams&) {}, 100, 40, 11,
       "grain: the launch covers 100 columns of rows 40 .. 50, outside the "
       "100 x 50 frame the grain was made for"},
      {"no taps", [](grain::GrainParams& p) { p.columns = nullptr; }, 100, 0, 50,
       "grain: the column taps do not cover the launch's 100 columns; make "
       "the parameters with makeGrainParams"},
      {"few taps",
       [](grain::GrainParams& p) {
         p = grain::makeGrainParams(settings(1), 100, 50, 60);
       },
       61, 0, 50,
       "grain: the column taps do not cover the launch's 61 columns; make "
       "the parameters with makeGrainParams"},
      {"spacing", [](grain::GrainParams& p) { p.cellsPerPixel = 0.0f; }, 10, 0,
       1, "grain: lattice cells per pixel 0.000000 is outside [1/256, 16]; "
          "make the parameters with makeGrainParams"},
      {"fine spacing",
       [](grain::GrainParams& p) { p.cellsPerPixel = 0.0039f; }, 10, 0, 1,
       "grain: lattice cells per pixel 0.003900 is outside [1/256, 16]; "
       "make the parameters with makeGrainParams"},
      {"long frame",
       [](grain::GrainParams& p) { p.height = grain::kMaxFrameSide + 1; }, 10,
       0, 1, "grain: the frame 100 x 1048577 is longer than 1048576 a side"},
      {"response", [](grain::GrainParams& p) { p.b = NAN; }, 10, 0, 1,
       "grain: the tone response or colour mix is not finite"},
      {"huge", [](grain::GrainParams& p) { p.c = 300.0f; }, 10, 0, 1,
       "grain: the tone response reaches beyond 65536 levels"},
  };
  for (const Row& r : rows) {
    grain::GrainParams p = good;
    r.spoil(p);
    try {
      grain::checkGrain("grain", p, r.width, r.firstRow, r.rows);
      ADD_FAILURE() << r.what << ": not refused";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), r.message) << r.what;
    }
  }
}

}  // namespace
}  // namespace filmlook
