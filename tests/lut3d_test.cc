// The lut3d kernel's results: the identity at every size, tetrahedral
// interpolation against a double-precision evaluation, greys kept on the
// grey axis, the strength mix, and the table's rounding and limits.
#include "lut3d/lut3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "lut3d/lut3d_hwy.h"
#include "runtime/error.h"

namespace filmlook {
namespace {

using lut3d::Entry;
using lut3d::Lattice;
using lut3d::Params;

// A lattice of `size` with values spread over -0.5 .. 1.5.
Lattice randomLattice(int32_t size, std::mt19937& rng) {
  Lattice l = Lattice::identity(size);
  std::uniform_real_distribution<float> value(-0.5f, 1.5f);
  for (float& v : l.rgb) v = value(rng);
  return l;
}

// The vector body over `count` Pixels as one span of row 0.
void runSimd(const Params& p, const Pixel* in, Pixel* out, size_t count) {
  const RowLaunch l{in, out, 0};
  lut3d::lut3d_row_simd(p, &l, 0, static_cast<int32_t>(count));
}

// Every 8-bit colour, alpha varying.
std::vector<Pixel> allColours() {
  std::vector<Pixel> px(size_t{1} << 24);
  for (uint32_t i = 0; i < px.size(); ++i) {
    px[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
             static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i * 7)};
  }
  return px;
}

// The tetrahedral interpolation of the table's values at a colour, in
// double, the level (0 .. 255 scale) of channel c.
double tetrahedral(const std::vector<Entry>& t, int32_t n, Pixel in, int c) {
  const double v[3] = {double(in.r), double(in.g), double(in.b)};
  int i[3];
  double f[3];
  for (int k = 0; k < 3; ++k) {
    const double pos = v[k] * (n - 1) / 255.0;
    i[k] = std::min(static_cast<int>(std::floor(pos)), n - 2);
    f[k] = pos - i[k];
  }
  auto at = [&](int dr, int dg, int db) {
    const Entry& e = t[static_cast<size_t>(
        (i[0] + dr) + n * ((i[1] + dg) + n * (i[2] + db)))];
    const int16_t q = c == 0 ? e.r : c == 1 ? e.g : e.b;
    return q / 4096.0 * 255.0;
  };
  // Walk from the cell's origin along the axes in order of falling fraction.
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
  int d[3] = {0, 0, 0};
  double value = at(0, 0, 0) * (1.0 - f[order[0]]);
  for (int s = 0; s < 3; ++s) {
    d[order[s]] = 1;
    const double w = f[order[s]] - (s < 2 ? f[order[s + 1]] : 0.0);
    value += at(d[0], d[1], d[2]) * w;
  }
  return value;
}

TEST(Lut3d, IdentityKeepsEveryColourAtEverySize) {
  const std::vector<Pixel> colours = allColours();
  std::vector<Pixel> out(colours.size());
  for (const int32_t size : {2, 3, 4, 17, 33, 64, 65, 256}) {
    const std::vector<Entry> table =
        lut3d::prepareTable(Lattice::identity(size), 1.0f);
    runSimd({table.data(), size}, colours.data(), out.data(), colours.size());
    const auto bad = std::mismatch(colours.begin(), colours.end(), out.begin());
    ASSERT_TRUE(bad.first == colours.end())
        << "size " << size << ": colour #" << (bad.first - colours.begin());
  }
}

// Strength 0 gives back the picture whatever the lattice holds.
TEST(Lut3d, StrengthZeroKeepsEveryColour) {
  const std::vector<Pixel> colours = allColours();
  std::vector<Pixel> out(colours.size());
  std::mt19937 rng(3);
  for (const int32_t size : {2, 33}) {
    const std::vector<Entry> table =
        lut3d::prepareTable(randomLattice(size, rng), 0.0f);
    runSimd({table.data(), size}, colours.data(), out.data(), colours.size());
    EXPECT_TRUE(std::equal(colours.begin(), colours.end(), out.begin()))
        << "size " << size;
  }
}

TEST(Lut3d, MatchesTetrahedralInterpolationInDouble) {
  std::mt19937 rng(1);
  for (const int32_t size : {2, 5, 17, 33, 65}) {
    const std::vector<Entry> table =
        lut3d::prepareTable(randomLattice(size, rng), 1.0f);
    const Params p{table.data(), size};
    int exact = 0;
    const int kTrials = 20000;
    for (int trial = 0; trial < kTrials; ++trial) {
      const uint32_t r = static_cast<uint32_t>(rng());
      const Pixel in{static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8),
                     static_cast<uint8_t>(r >> 16),
                     static_cast<uint8_t>(r >> 24)};
      const Pixel out = lut3d::lut3d(p, in);
      ASSERT_EQ(out.a, in.a);
      const uint8_t got[3] = {out.r, out.g, out.b};
      for (int c = 0; c < 3; ++c) {
        const double want =
            std::clamp(tetrahedral(table, size, in, c), 0.0, 255.0);
        ASSERT_LE(std::abs(got[c] - want), 0.5 + 1e-6)
            << "size " << size << ", colour " << int(in.r) << " " << int(in.g)
            << " " << int(in.b) << ", channel " << c;
        exact += got[c] == static_cast<int>(std::floor(want + 0.5));
      }
    }
    // Off by one only at halves the double sum misses by a rounding.
    EXPECT_GE(exact, 3 * kTrials - 3 * kTrials / 1000) << "size " << size;
  }
}

// A lattice that keeps greys grey keeps every grey input grey, whatever its
// other points hold: a grey's cell is crossed along its diagonal only.
TEST(Lut3d, GreysStayOnTheGreyAxis) {
  std::mt19937 rng(2);
  for (const int32_t size : {2, 9, 33}) {
    Lattice l = randomLattice(size, rng);
    const size_t n = static_cast<size_t>(size);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = 3 * (i + n * (i + n * i));
      l.rgb[at + 1] = l.rgb[at + 2] = l.rgb[at];
    }
    const std::vector<Entry> table = lut3d::prepareTable(l, 1.0f);
    std::set<uint8_t> levels;
    for (int v = 0; v < 256; ++v) {
      const uint8_t b = static_cast<uint8_t>(v);
      const Pixel out = lut3d::lut3d({table.data(), size}, {b, b, b, 255});
      ASSERT_EQ(out.r, out.g) << "size " << size << ", grey " << v;
      ASSERT_EQ(out.r, out.b) << "size " << size << ", grey " << v;
      levels.insert(out.r);
    }
    EXPECT_GT(levels.size(), 8u) << "size " << size;
  }
}

// A strength s gives (1 - s) x picture + s x the full LUT's result, within
// the rounding of each.
TEST(Lut3d, StrengthMixesTowardsThePicture) {
  std::mt19937 rng(4);
  const Lattice l = randomLattice(17, rng);
  const std::vector<Entry> full = lut3d::prepareTable(l, 1.0f);
  for (const float s : {0.25f, 0.5f, 0.8f}) {
    const std::vector<Entry> mixed = lut3d::prepareTable(l, s);
    int differ = 0;
    for (int trial = 0; trial < 20000; ++trial) {
      const uint32_t r = static_cast<uint32_t>(rng());
      const Pixel in{static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8),
                     static_cast<uint8_t>(r >> 16), 255};
      const Pixel a = lut3d::lut3d({full.data(), 17}, in);
      const Pixel b = lut3d::lut3d({mixed.data(), 17}, in);
      const uint8_t src[3] = {in.r, in.g, in.b};
      const uint8_t lut[3] = {a.r, a.g, a.b};
      const uint8_t got[3] = {b.r, b.g, b.b};
      for (int c = 0; c < 3; ++c) {
        // Where the full result is clamped, the mix is of the unclamped one.
        if (lut[c] == 0 || lut[c] == 255) continue;
        const double want = (1.0 - s) * src[c] + s * lut[c];
        ASSERT_LE(std::abs(got[c] - want), 0.5 * s + 0.5 + 1e-6)
            << "strength " << s << ", channel " << c;
        differ += got[c] != src[c];
      }
    }
    EXPECT_GT(differ, 10000) << "strength " << s;
  }
}

TEST(Lut3d, CheckRefusesMissingTablesAndSizesOutOfRange) {
  const std::vector<Entry> t = lut3d::prepareTable(Lattice::identity(2), 1.0f);
  const struct {
    Params params;
    const char* message;
  } cases[] = {
      {{nullptr, 33, 0}, "lut3d: no table; make it with prepareTable"},
      {{t.data(), 1, 8}, "lut3d: table size 1 is outside 2 to 256"},
      {{t.data(), 257, 8}, "lut3d: table size 257 is outside 2 to 256"},
      {{t.data(), -5, 8}, "lut3d: table size -5 is outside 2 to 256"},
      {{t.data(), 3, 8},
       "lut3d: a table of size 3 needs 27 entries; it holds 8"},
  };
  for (const auto& c : cases) {
    try {
      lut3d::checkLut3d("lut3d", c.params);
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_NO_THROW(lut3d::checkLut3d("lut3d", {t.data(), 2, 8}));
}

// Entries round half away from zero at 1/4096 and saturate at int16.
TEST(Lut3d, TableRoundsAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    int16_t entry;
  } cases[] = {
      {0.0f, 0},
      {1.0f, 4096},
      {-1.0f, -4096},
      {0.5f / 4096.0f, 1},
      {-0.5f / 4096.0f, -1},
      {0.49f / 4096.0f, 0},
      {7.9997f, 32767},
      {8.0f, 32767},
      {-8.0f, -32768},
      {-9.0f, -32768},
      {1e30f, 32767},
      {inf, 32767},
      {-inf, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    Lattice l = Lattice::identity(2);
    l.rgb[3 * 5 + 1] = c.value;  // point (1, 0, 1), green
    const std::vector<Entry> t = lut3d::prepareTable(l, 1.0f);
    EXPECT_EQ(t[5].g, c.entry) << "value " << c.value;
    EXPECT_EQ(t[5].r, 4096);
    EXPECT_EQ(t[5].b, 4096);
    EXPECT_EQ(t[5].zero, 0);
  }
}

}  // namespace
}  // namespace filmlook
