// Texture sampling: validation, filters, wrap modes, texel layouts and the
// numeric edge cases (NaN, infinite and huge positions, huge axes).
#include "resample/sample_texture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/allocation.h"
#include "runtime/sampler.h"
#include "runtime/types.h"
#include "script/convert.h"

namespace filmlook::resample {
namespace {

// The single-precision value nearest to 1/255.
const float K = std::bit_cast<float>(0x3B808081u);
// Used where arithmetic must turn into NaN or where a position has no usable integer value; kInf
// and its negative do the same for unbounded positions.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// As an axis length n, this is the largest int32_t, so n + 1 and the mirrored period 2n both leave
// the 32-bit range. kMin has no positive counterpart in int32_t.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The bit patterns accompany the decimals because sameColor can fail on two floats that print
// alike at the stream's default precision. The std::hex flag affects only the integers, and the
// colour values come before it.
std::string text(const FloatColor& c) {
  std::ostringstream os;
  os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ") bits "
     << std::hex << std::bit_cast<uint32_t>(c.r) << " "
     << std::bit_cast<uint32_t>(c.g) << " " << std::bit_cast<uint32_t>(c.b)
     << " " << std::bit_cast<uint32_t>(c.a);
  return os.str();
}

// Bit-for-bit equality of the four channels.
::testing::AssertionResult sameColor(const FloatColor& got,
                                     const FloatColor& want) {
  const float g[4] = {got.r, got.g, got.b, got.a};
  const float w[4] = {want.r, want.g, want.b, want.a};
  for (int k = 0; k < 4; ++k) {
    // Comparing bits rather than floats makes -0.0 differ from 0.0 and detects a difference in the
    // last place. A NaN matches only the same NaN pattern, so tests that expect NaN call
    // std::isnan instead.
    if (std::bit_cast<uint32_t>(g[k]) != std::bit_cast<uint32_t>(w[k])) {
      return ::testing::AssertionFailure()
             << "got " << text(got) << ", want " << text(want);
    }
  }
  return ::testing::AssertionSuccess();
}

// The colour a KIND_L texel expands to: luma in the three colour channels and a constant alpha of
// 1. Callers pass byte * K for a stored byte.
FloatColor grey(float l) { return {l, l, l, 1.0f}; }

// A source over exactly the bytes it needs, rows `stride` bytes apart (0:
// packed), so that a read outside it is a heap overflow under ASan.
Ref<Allocation> makeSource(const Element& e, int32_t width, int32_t height,
                           std::vector<uint8_t> bytes,
                           uint32_t usage = USAGE_TEXTURE, int64_t stride = 0) {
  // The product is taken in 64 bits, since a width times an element size can exceed int32_t.
  if (stride == 0) stride = int64_t{width} * e.size;
  // The bytes move to a heap vector so that their address stays valid after this function returns.
  // The callback passed to wrap captures the raw pointer and deletes that vector.
  auto buf = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
  std::vector<uint8_t>* raw = buf.get();
  Ref<Allocation> a =
      Allocation::wrap(raw->data(), raw->size(), stride, e, width, height,
                       usage, [raw] { delete raw; });
  // Ownership now rests with the callback alone; without this release the unique_ptr would delete
  // the vector on return while the allocation still pointed into it.
  buf.release();
  return a;
}

// A one-row KIND_L source.
Ref<Allocation> lumaRow(std::vector<uint8_t> bytes, int32_t height = 1) {
  // The width must be read before the vector is moved from in the next statement. A height of 0
  // still describes one row of bytes, which is how the one-dimensional tests use it.
  const auto w = static_cast<int32_t>(bytes.size());
  return makeSource(Element::texel(KIND_L, TYPE_UNSIGNED_8), w, height,
                    std::move(bytes));
}

// One filter value fills both the magnification and the minification slot, so tests built on this
// helper don't depend on which of the two is read. The vertical wrap clamps unless given.
Ref<Sampler> makeSampler(int32_t filter, int32_t wrapS,
                         int32_t wrapT = WRAP_CLAMP) {
  return Sampler::create(filter, filter, wrapS, wrapT);
}

// Every filter and wrap combination, odd values included, and no sampler.
std::vector<Ref<Sampler>> everySampler() {
  // The null entry stands for sampling without a sampler. With three filters times five wraps the
  // list holds 1 + 15 = 16 entries, so callers must test an entry before dereferencing it.
  std::vector<Ref<Sampler>> s{nullptr};
  for (int32_t f : {FILTER_NEAREST, FILTER_LINEAR, 77}) {
    for (int32_t w : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT,
                      SAMPLER_VALUE_NONE, -1}) {
      s.push_back(Sampler::create(f, f, w, w));
    }
  }
  return s;
}

// Besides the edges and the centre, the list holds both zeros, a subnormal (1e-40), the largest
// float below 1 (0.99999994), and values whose scaled position can't be held in an int32_t.
const float kAwkwardPositions[] = {0.0f,   0.5f,   1.0f,       -0.0f, -3.25f,
                                   7.5f,   kNaN,   kInf,       -kInf, 1e30f,
                                   -1e30f, 1e-40f, 0.99999994f};

TEST(SampleTexture, RefusedSourceIsTransparentBlackUnderEverySampler) {
  // Four bytes fit both shapes used below, 1 x 1 with a four-byte element and 4 x 1 with a
  // one-byte element, so a refusal can't be put down to a short buffer.
  const std::vector<uint8_t> four{10, 20, 30, 40};
  struct Case {
    const char* what;
    Ref<Allocation> src;
  };
  // Each entry breaks one requirement or combines a break with kind 12. The expected result is the
  // same for all of them, so the order in which validation checks its conditions isn't pinned
  // here.
  const Case cases[] = {
      {"no source", nullptr},
      {"no element description",
       makeSource(Element::undescribed(4), 1, 1, four)},
      {"data kind 0", makeSource(Element::byte(), 4, 1, four)},
      {"data type 5", makeSource(Element{1, true, 5, KIND_L}, 4, 1, four)},
      {"no USAGE_TEXTURE",
       makeSource(Element::pixel(), 1, 1, four, USAGE_SCRIPT)},
      // Validation precedes the kind test: these would give alpha 1 under
      // nearest filtering if they passed it.
      {"kind 12, data type 5", makeSource(Element{4, true, 5, 12}, 1, 1, four)},
      {"kind 12, no USAGE_TEXTURE",
       makeSource(Element{4, true, TYPE_UNSIGNED_8, 12}, 1, 1, four, 0)},
  };
  for (const Case& c : cases) {
    for (const Ref<Sampler>& s : everySampler()) {
      for (float u : kAwkwardPositions) {
        // The wanted zeros are positive and compared bitwise. A NaN or infinite u must therefore
        // have no influence on a refused source, not even on the sign of a channel.
        EXPECT_TRUE(sameColor(sampleTexture(c.src.get(), s.get(), u, 0.5f),
                              {0, 0, 0, 0}))
            << c.what << ", u " << u;
      }
    }
  }
}

TEST(SampleTexture, UnknownKindIsOpaqueBlackNearestAndTransparentLinear) {
  const Ref<Allocation> src = makeSource(Element{4, true, TYPE_UNSIGNED_8, 12},
                                         2, 1, {9, 9, 9, 9, 9, 9, 9, 9});
  for (const Ref<Sampler>& s : everySampler()) {
    // A null sampler and the odd filter 77 both count as linear here, because only an exact
    // FILTER_NEAREST selects nearest filtering. The null test must come first.
    const bool nearest = s && s->magFilter() == FILTER_NEAREST;
    const FloatColor want =
        nearest ? FloatColor{0, 0, 0, 1} : FloatColor{0, 0, 0, 0};
    for (float u : kAwkwardPositions) {
      EXPECT_TRUE(sameColor(sampleTexture(src.get(), s.get(), u, u), want))
          << "u " << u;
    }
  }
}

TEST(SampleTexture, OnlyTheMagnificationFilterIsRead) {
  const Ref<Allocation> src = lumaRow({0, 255});
  // The filters are opposed so that reading the wrong one swaps the two results: 0.5 instead of 1
  // for this sampler, and 1 instead of 0.5 for the next.
  const Ref<Sampler> magNearest =
      Sampler::create(FILTER_NEAREST, FILTER_LINEAR, WRAP_CLAMP, WRAP_CLAMP);
  const Ref<Sampler> magLinear =
      Sampler::create(FILTER_LINEAR, FILTER_NEAREST, WRAP_CLAMP, WRAP_CLAMP);
  // u = 0.5 is the boundary of the two texels: nearest takes the right one,
  // linear weighs both by half.
  EXPECT_TRUE(sameColor(sampleTexture(src.get(), magNearest.get(), 0.5f, 0),
                        grey(1.0f)));
  EXPECT_TRUE(sameColor(sampleTexture(src.get(), magLinear.get(), 0.5f, 0),
                        grey(0.5f)));
}

TEST(SampleTexture, NoSamplerFiltersLinearlyAndClamps) {
  // Two texels of four at u = 0.5 share the weight: 0.5 x 4 - 0.5 = 1.5 lies midway between
  // columns 1 and 2, giving (20 + 30) / 2 = 25.
  const Ref<Allocation> src = lumaRow({10, 20, 30, 40});
  // Linear: half of each neighbour at a texel boundary.
  EXPECT_TRUE(
      sameColor(sampleTexture(src.get(), nullptr, 0.5f, 0.5f), grey(25 * K)));
  // Clamped on both axes beyond the edges (repeat would wrap to column 0 or
  // 1, mirrored repeat back to column 2).
  EXPECT_TRUE(
      sameColor(sampleTexture(src.get(), nullptr, 1.3f, 5.0f), grey(40 * K)));
  EXPECT_TRUE(
      sameColor(sampleTexture(src.get(), nullptr, -0.6f, -2.0f), grey(10 * K)));
}

TEST(SampleTexture, TwoTexelsLinear) {
  const Ref<Allocation> src = lumaRow({0, 255});
  // Centres follow from u x 2 - 0.5: 0.25 gives 0, exactly column 0; 0.75 gives 1, exactly column
  // 1; 0.5 gives 0.5, half of each.
  const Ref<Sampler> s = makeSampler(FILTER_LINEAR, WRAP_CLAMP);
  // 0.25 and 0.75 are texel centres: that texel alone is read.
  const struct {
    float u;
    float l;
  } cases[] = {{0.25f, 0.0f}, {0.5f, 0.5f}, {0.75f, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_TRUE(
        sameColor(sampleTexture(src.get(), s.get(), c.u, 0.0f), grey(c.l)))
        << "u " << c.u;
  }
}

TEST(SampleTexture, TwoTexelsNearest) {
  const Ref<Allocation> src = lumaRow({0, 255});
  const Ref<Sampler> s = makeSampler(FILTER_NEAREST, WRAP_CLAMP);
  // 0.49999997 is the largest float below 0.5. Doubled it is still below 1, so truncation must
  // leave column 0; rounding to the nearest integer would wrongly pick column 1.
  for (float u : {0.0f, 0.25f, 0.49999997f}) {
    EXPECT_TRUE(
        sameColor(sampleTexture(src.get(), s.get(), u, 0.0f), grey(0.0f)))
        << "u " << u;
  }
  // At u = 1 the scaled position is 2, one past the last column, and the clamp brings it back to
  // column 1.
  for (float u : {0.5f, 0.75f, 1.0f}) {
    EXPECT_TRUE(
        sameColor(sampleTexture(src.get(), s.get(), u, 0.0f), grey(1.0f)))
        << "u " << u;
  }
}

TEST(WrapTexelIndex, AxisOfFour) {
  // The indices run from more than one axis length below zero to more than two lengths above it,
  // so both signs of the remainder and a full mirrored period of 8 are covered.
  const int32_t c[] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The mirrored row reduces c to t in 0..7 and, from 4 up, reflects it to 8 - t, limited to 3. So
  // c = 4 gives 4, limited to 3; c = 5 gives 3; c = -1 gives t = 7 and then 1. Index 3 thus
  // appears three times in a row and index 0 once per period. SAMPLER_VALUE_NONE behaves as a
  // clamp.
  const struct {
    int32_t mode;
    int32_t want[15];
  } rows[] = {
      {WRAP_MIRRORED_REPEAT, {3, 3, 3, 2, 1, 0, 1, 2, 3, 3, 3, 2, 1, 0, 1}},
      {WRAP_REPEAT, {3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
      {WRAP_CLAMP, {0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3}},
      {SAMPLER_VALUE_NONE, {0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const auto& r : rows) {
    for (int k = 0; k < 15; ++k) {
      EXPECT_EQ(wrapTexelIndex(c[k], 4, r.mode), r.want[k])
          << "mode " << r.mode << ", c " << c[k];
    }
  }
}

TEST(WrapTexelIndex, EmptyAxisIsZero) {
  // An axis length of zero or less must be answered before any remainder is taken, since a
  // remainder by zero is undefined. Mode 100 shows that the rule doesn't depend on a known wrap
  // mode. One-dimensional sources with height 0 rely on it to read row 0.
  for (int32_t mode : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT, 100}) {
    for (int32_t c : {kMin, -7, -1, 0, 1, 7, kMax}) {
      EXPECT_EQ(wrapTexelIndex(c, 0, mode), 0) << "mode " << mode;
      EXPECT_EQ(wrapTexelIndex(c, -3, mode), 0) << "mode " << mode;
      EXPECT_EQ(wrapTexelIndex(c, kMin, mode), 0) << "mode " << mode;
    }
  }
}

TEST(WrapTexelIndex, AxesNearTheInt32Limit) {
  // Worked in exact integers: for n = 2^31 - 1 the mirrored period
  // 2n = 2^32 - 2 does not fit in 32 bits.
  const struct {
    int32_t c, n, mode, want;
  } cases[] = {
      {kMax, kMax, WRAP_MIRRORED_REPEAT, kMax - 1},  // t = n reflects to n
      {kMax - 1, kMax, WRAP_MIRRORED_REPEAT, kMax - 1},
      {kMin, kMax, WRAP_MIRRORED_REPEAT, kMax - 1},  // -2^31 + 2n = n - 1
      {-1, kMax, WRAP_MIRRORED_REPEAT, 1},           // 2n - 1 reflects to 1
      {-2, kMax, WRAP_MIRRORED_REPEAT, 2},
      {kMin, kMax - 1, WRAP_MIRRORED_REPEAT, kMax - 3},  // -2^31 + 2n = n - 2
      {kMax, kMax, WRAP_REPEAT, 0},
      {kMin, kMax, WRAP_REPEAT, kMax - 1},  // -2^31 rem n = -1
      {kMin, kMax, WRAP_CLAMP, 0},
      {kMax, kMax, WRAP_CLAMP, kMax - 1},
      {kMax, 1, WRAP_MIRRORED_REPEAT, 0},
      {kMin, 1, WRAP_REPEAT, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapTexelIndex(c.c, c.n, c.mode), c.want)
        << "c " << c.c << ", n " << c.n << ", mode " << c.mode;
  }
}

TEST(SampleTexture, MirroredLeftNeighbourOfTheFirstColumn) {
  // Clamping or an m - 1 - t reflection would read column 0 alone (10);
  // repeat would mix columns 3 and 0 (25).
  const Ref<Allocation> src = lumaRow({10, 20, 30, 40});
  // At u = 0 the two columns are -1 and 0 with half weight each. Mirroring sends -1 to column 1,
  // so the result is (20 + 10) / 2 = 15.
  const Ref<Sampler> s = makeSampler(FILTER_LINEAR, WRAP_MIRRORED_REPEAT);
  EXPECT_TRUE(
      sameColor(sampleTexture(src.get(), s.get(), 0.0f, 0.5f), grey(15 * K)));
}

TEST(SampleTexture, RightEdgeUnderEveryFilterAndWrap) {
  const Ref<Allocation> src = lumaRow({10, 20, 30, 40});
  // At u = 1 nearest filtering addresses column 4, one past the end: clamp and mirror give 3,
  // repeat gives 0. Linear filtering mixes columns 3 and 4 equally, so clamp and mirror read
  // column 3 twice.
  const struct {
    int32_t filter, wrap;
    float l;
  } cases[] = {
      {FILTER_NEAREST, WRAP_CLAMP, 40 * K},
      {FILTER_NEAREST, WRAP_REPEAT, 10 * K},
      {FILTER_NEAREST, WRAP_MIRRORED_REPEAT, 40 * K},
      {FILTER_LINEAR, WRAP_CLAMP, 40 * K},
      {FILTER_LINEAR, WRAP_REPEAT, 25 * K},  // last and first, half each
      {FILTER_LINEAR, WRAP_MIRRORED_REPEAT, 40 * K},
  };
  for (const auto& c : cases) {
    const Ref<Sampler> s = makeSampler(c.filter, c.wrap);
    EXPECT_TRUE(
        sameColor(sampleTexture(src.get(), s.get(), 1.0f, 0.5f), grey(c.l)))
        << "filter " << c.filter << ", wrap " << c.wrap;
  }
}

TEST(SampleTexture, NegativePositionsExtrapolate) {
  const Ref<Allocation> src = lumaRow({0, 100, 200, 255});
  const Ref<Sampler> s = makeSampler(FILTER_LINEAR, WRAP_REPEAT, WRAP_REPEAT);
  // Position -0.8: column 3 weighs 1.3, column 0 (byte 0) weighs -0.3.
  const FloatColor far = sampleTexture(src.get(), s.get(), -0.2f, 0.0f);
  EXPECT_NEAR(far.r, 1.3f, 1e-5f);
  EXPECT_GT(far.r, 1.0f);
  // The sampler leaves 1.3 unclamped; limiting to the byte range happens only in the conversion.
  EXPECT_EQ(script::unitFloatToByte(far.r), 255);
  // Position -1.2: columns 2 and 3 with weights 0.7 and 0.3.
  const FloatColor near = sampleTexture(src.get(), s.get(), -0.3f, 0.0f);
  EXPECT_NEAR(near.r, (0.7f * 200 + 0.3f * 255) / 255, 1e-5f);
  EXPECT_EQ(script::unitFloatToByte(near.r), 217);
  EXPECT_EQ(far.a, 1.0f);
  EXPECT_EQ(near.a, 1.0f);
}

TEST(SampleTexture, NaNPosition) {
  const std::vector<uint8_t> bytes{10, 20, 30, 40, 50, 60, 70, 80};
  const Ref<Sampler> nearest = makeSampler(FILTER_NEAREST, WRAP_REPEAT);
  const Ref<Sampler> linear = makeSampler(FILTER_LINEAR, WRAP_REPEAT);
  // Widths are chosen to suit the eight shared bytes. Column 0 starts at byte 10 for each kind, so
  // a nearest lookup that sent NaN elsewhere would show different bytes.
  const struct {
    int32_t kind;
    int32_t width;
    FloatColor column0;  // nearest
    bool filtered[4];    // linear: NaN channels; the others are constants
    FloatColor constants;
  } cases[] = {
      {KIND_L, 8, grey(10 * K), {true, true, true, false}, {0, 0, 0, 1}},
      {KIND_A, 8, {0, 0, 0, 10 * K}, {false, false, false, true}, {0, 0, 0, 0}},
      {KIND_LA,
       4,
       {10 * K, 10 * K, 10 * K, 20 * K},
       {true, true, true, true},
       {}},
      {KIND_RGB,
       2,
       {10 * K, 20 * K, 30 * K, 1},
       {true, true, true, false},
       {0, 0, 0, 1}},
      {KIND_RGBA,
       2,
       {10 * K, 20 * K, 30 * K, 40 * K},
       {true, true, true, true},
       {}},
  };
  for (const auto& c : cases) {
    const Ref<Allocation> src =
        makeSource(Element::texel(c.kind, TYPE_UNSIGNED_8), c.width, 1, bytes);
    EXPECT_TRUE(sameColor(sampleTexture(src.get(), nearest.get(), kNaN, 0.5f),
                          c.column0))
        << "kind " << c.kind;
    // With a NaN position the weights are NaN too, and so is any channel computed from them.
    // Channels the kind doesn't store bypass the weighting and keep their constants.
    const FloatColor got = sampleTexture(src.get(), linear.get(), kNaN, 0.5f);
    const float g[4] = {got.r, got.g, got.b, got.a};
    const float k[4] = {c.constants.r, c.constants.g, c.constants.b,
                        c.constants.a};
    for (int ch = 0; ch < 4; ++ch) {
      if (c.filtered[ch]) {
        // Only NaN-ness is checked, because the sign and payload of a NaN produced by arithmetic
        // aren't fixed. The constant channels below are compared bit for bit.
        EXPECT_TRUE(std::isnan(g[ch])) << "kind " << c.kind << " ch " << ch;
      } else {
        EXPECT_EQ(std::bit_cast<uint32_t>(g[ch]),
                  std::bit_cast<uint32_t>(k[ch]))
            << "kind " << c.kind << " ch " << ch;
      }
    }
  }
}

TEST(SampleTexture, OneDimensionalSourceReadsRowZero) {
  // Height 0: both rows are row 0 with weight 0.5 each, so linear filtering
  // is the horizontal interpolation 0.75 x 100 + 0.25 x 200 at position 1.75.
  const Ref<Allocation> src = lumaRow({0, 100, 200, 255}, 0);
  for (int32_t wrap : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
    const Ref<Sampler> lin = makeSampler(FILTER_LINEAR, wrap, wrap);
    const Ref<Sampler> nst = makeSampler(FILTER_NEAREST, wrap, wrap);
    // Any finite v times a height of 0 is zero, so the vertical weights stay at one half even for
    // 1e30.
    for (float v : {0.0f, 0.5f, 1.0f, -7.0f, 1e30f}) {
      EXPECT_TRUE(sameColor(sampleTexture(src.get(), lin.get(), 0.4375f, v),
                            grey(125 * K)))
          << "wrap " << wrap << ", v " << v;
    }
    // Nearest filtering has no weights to spoil: NaN and infinite v still end on row 0, and u =
    // 0.4375 selects column 1 by truncating 1.75.
    for (float v : {0.0f, 0.7f, -7.0f, kInf, kNaN}) {
      EXPECT_TRUE(sameColor(sampleTexture(src.get(), nst.get(), 0.4375f, v),
                            grey(100 * K)))
          << "wrap " << wrap << ", v " << v;
    }
    // Infinity times a height of 0 is NaN, so an infinite v poisons the vertical weights just as a
    // NaN v does. Alpha is a constant for KIND_L and stays 1.
    for (float v : {kInf, -kInf, kNaN}) {
      const FloatColor c = sampleTexture(src.get(), lin.get(), 0.4375f, v);
      EXPECT_TRUE(std::isnan(c.r) && std::isnan(c.g) && std::isnan(c.b))
          << "wrap " << wrap << ", v " << v;
      EXPECT_EQ(c.a, 1.0f);
    }
  }
}

TEST(SampleTexture, PositionsBeyondTheInt32Range) {
  // u = +-2^30 puts the position at +-2^32. Then i0 = 2^31 - 1 and
  // i1 = -2^31 (for -2^32, i0 - 1 wraps to 2^31 - 1 and i1 to -2^31 as
  // well); the horizontal weights are +-2^31, so with b = 0 the sum is
  // +-2^31 x (t(i1) - t(i0)).
  const Ref<Allocation> src = lumaRow({10, 20, 30, 40});
  // 2^31 is a power of two, so scaling small integers by it is exact in float and the single
  // rounding in each expected value comes from K.
  const float p31 = 2147483648.0f;
  const struct {
    float u;
    int32_t filter, wrap;
    float l;
  } cases[] = {
      {1073741824.0f, FILTER_LINEAR, WRAP_CLAMP, (-30 * p31) * K},
      {1073741824.0f, FILTER_LINEAR, WRAP_REPEAT, (-30 * p31) * K},
      {1073741824.0f, FILTER_LINEAR, WRAP_MIRRORED_REPEAT, (-10 * p31) * K},
      {-1073741824.0f, FILTER_LINEAR, WRAP_CLAMP, (30 * p31) * K},
      {-1073741824.0f, FILTER_LINEAR, WRAP_REPEAT, (30 * p31) * K},
      {-1073741824.0f, FILTER_LINEAR, WRAP_MIRRORED_REPEAT, (10 * p31) * K},
      {1073741824.0f, FILTER_NEAREST, WRAP_CLAMP, 40 * K},
      {1073741824.0f, FILTER_NEAREST, WRAP_REPEAT, 40 * K},
      {1073741824.0f, FILTER_NEAREST, WRAP_MIRRORED_REPEAT, 20 * K},
      {-1073741824.0f, FILTER_NEAREST, WRAP_MIRRORED_REPEAT, 10 * K},
  };
  // The mirrored cases trace through a period of 8: 2^31 - 1 leaves remainder 7, which reflects to
  // column 1 (20), and -2^31 leaves 0, column 0 (10). The difference 10 - 20 gives the factor -10.
  // Clamp and repeat both reach columns 3 and 0, hence 10 - 40 = -30.
  for (const auto& c : cases) {
    const Ref<Sampler> s = makeSampler(c.filter, c.wrap);
    EXPECT_TRUE(
        sameColor(sampleTexture(src.get(), s.get(), c.u, 0.5f), grey(c.l)))
        << "u " << c.u << ", filter " << c.filter << ", wrap " << c.wrap;
  }
}

TEST(SampleTexture, TheFourTermsAreSummedInOrder) {
  // t(0, 0) = 183, t(1, 0) = 65, t(0, 1) = 113, t(1, 1) = 77. The position
  // is (0.618.., 1.032..) texels: columns 0 and 1, rows 0 and 1.
  const Ref<Allocation> src = makeSource(
      Element::texel(KIND_L, TYPE_UNSIGNED_8), 2, 2, {183, 65, 113, 77});
  // Hexadecimal literals fix the inputs to the last bit; a decimal rounded differently could hide
  // the difference between summation orders that this test depends on.
  const float u = 0x1.3c8a18p-2f;
  const float v = 0x1.083866p-1f;
  // The horizontal fraction is at least one half, so the weight of the right column is the
  // fraction minus 0.5, about 0.118.
  const float a = u * 2.0f - 0.5f;
  // The vertical position has whole part 1, removed first. Its fraction, about 0.032, is below one
  // half, so the rows are 0 and 1, and row 1 weighs the fraction plus 0.5.
  const float b = (v * 2.0f - 1.0f) + 0.5f;
  const float aInv = 1.0f - a;
  const float bInv = 1.0f - b;
  // The sequence under test starts with texel (1, 0), then (0, 0), (0, 1) and (1, 1), on raw byte
  // values. K is applied once to the finished sum, not to each term.
  float s = (a * bInv) * 65.0f;
  s = s + (aInv * bInv) * 183.0f;
  s = s + (aInv * b) * 113.0f;
  s = s + (a * b) * 77.0f;
  // Here interpolating each row first, or summing in another order, rounds
  // to another value.
  const float rowsFirst =
      bInv * (aInv * 183.0f + a * 65.0f) + b * (aInv * 113.0f + a * 77.0f);
  float otherOrder = (aInv * bInv) * 183.0f;
  otherOrder = otherOrder + (aInv * b) * 113.0f;
  otherOrder = otherOrder + (a * bInv) * 65.0f;
  otherOrder = otherOrder + (a * b) * 77.0f;
  // These guards keep the test meaningful: if the alternatives rounded to the same value, the
  // final comparison couldn't tell the orders apart. ASSERT stops the test at that point.
  ASSERT_NE(s * K, rowsFirst * K);
  ASSERT_NE(s * K, otherOrder * K);
  const Ref<Sampler> smp = makeSampler(FILTER_LINEAR, WRAP_CLAMP);
  EXPECT_TRUE(
      sameColor(sampleTexture(src.get(), smp.get(), u, v), grey(s * K)));
}

TEST(SampleTexture, TexelLayouts) {
  // A 2 x 2 source with padded rows; texel (1, 1) holds bytes 10, 20, 30,
  // 40 (as far as its size goes), everything else 0xEE.
  const struct {
    int32_t kind, type;
    FloatColor want;
  } cases[] = {
      {KIND_L, TYPE_UNSIGNED_8, grey(10 * K)},
      {KIND_L, TYPE_UNSIGNED_565, grey(10 * K)},
      {KIND_A, TYPE_UNSIGNED_8, {0, 0, 0, 10 * K}},
      {KIND_A, TYPE_UNSIGNED_565, {0, 0, 0, 10 * K}},
      {KIND_LA, TYPE_UNSIGNED_8, {10 * K, 10 * K, 10 * K, 20 * K}},
      {KIND_LA, TYPE_UNSIGNED_565, {10 * K, 10 * K, 10 * K, 20 * K}},
      {KIND_RGB, TYPE_UNSIGNED_8, {10 * K, 20 * K, 30 * K, 1}},
      // Word 0x140A: R5 2, G6 32, B5 10 widen to 16, 130, 82.
      {KIND_RGB, TYPE_UNSIGNED_565, {16 * K, 130 * K, 82 * K, 1}},
      {KIND_RGBA, TYPE_UNSIGNED_8, {10 * K, 20 * K, 30 * K, 40 * K}},
      {KIND_RGBA, TYPE_UNSIGNED_565, {10 * K, 20 * K, 30 * K, 40 * K}},
  };
  const uint8_t texel[4] = {10, 20, 30, 40};
  const Ref<Sampler> samplers[] = {
      makeSampler(FILTER_NEAREST, WRAP_CLAMP, WRAP_CLAMP),
      makeSampler(FILTER_LINEAR, WRAP_CLAMP, WRAP_CLAMP), nullptr};
  for (const auto& c : cases) {
    const Element e = Element::texel(c.kind, c.type);
    // The three padding bytes make rows start at an offset that isn't a multiple of the packed
    // width, so code that ignored the stride would land on 0xEE bytes.
    const int64_t stride = 2 * e.size + 3;
    // The last row carries no padding, so the buffer ends with texel (1, 1). For a one-byte
    // element the stride is 5, the buffer 7 bytes and the texel at offset 5 + 1 = 6.
    std::vector<uint8_t> bytes(static_cast<size_t>(stride + 2 * e.size), 0xEE);
    // The copy takes e.size bytes from a four-byte array, so an element added to the table may not
    // be larger than that.
    std::memcpy(bytes.data() + stride + e.size, texel, e.size);
    const Ref<Allocation> src =
        makeSource(e, 2, 2, std::move(bytes), USAGE_TEXTURE, stride);
    for (const Ref<Sampler>& s : samplers) {
      // The centre of texel (1, 1): linear filtering reads it alone.
      EXPECT_TRUE(
          sameColor(sampleTexture(src.get(), s.get(), 0.75f, 0.75f), c.want))
          << "kind " << c.kind << ", type " << c.type;
    }
  }
}

TEST(SampleTexture, FiveSixFiveWords) {
  // Words are stored low byte first: 0x10, 0x84 is 0x8410. Repeating a field's top bits in its low
  // end gives the wanted bytes: R5 16 becomes 128 + 4 = 132, and G6 32 becomes 128 + 2 = 130. Full
  // fields reach exactly 255.
  const struct {
    uint8_t lo, hi;
    int r, g, b;
  } cases[] = {
      {0x1F, 0xF8, 255, 0, 255},    // red and blue bits only
      {0x10, 0x84, 132, 130, 132},  // R5 16, G6 32, B5 16
      {0xE0, 0x07, 0, 255, 0},      // green bits only
  };
  const Ref<Sampler> s = makeSampler(FILTER_NEAREST, WRAP_CLAMP);
  for (const auto& c : cases) {
    const Ref<Allocation> src = makeSource(
        Element::texel(KIND_RGB, TYPE_UNSIGNED_565), 1, 1, {c.lo, c.hi});
    EXPECT_TRUE(
        sameColor(sampleTexture(src.get(), s.get(), 0.5f, 0.5f),
                  {static_cast<float>(c.r) * K, static_cast<float>(c.g) * K,
                   static_cast<float>(c.b) * K, 1.0f}))
        << std::hex << "word " << (c.hi << 8 | c.lo);
  }
}

TEST(SampleTexture, EveryByteRoundTripsThroughNearestAndPacking) {
  std::vector<uint8_t> bytes(256);
  for (int s = 0; s < 256; ++s)
    bytes[static_cast<size_t>(s)] = static_cast<uint8_t>(s);
  const Ref<Allocation> src = lumaRow(bytes);
  const Ref<Sampler> smp = makeSampler(FILTER_NEAREST, WRAP_CLAMP);
  for (int s = 0; s < 256; ++s) {
    // The centre of texel s is exact in float, as the divisor is a power of two; multiplied by 256
    // it is s + 0.5, safely away from either neighbour.
    const float u = (static_cast<float>(s) + 0.5f) / 256.0f;
    const FloatColor c = sampleTexture(src.get(), smp.get(), u, 0.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(c.r),
              std::bit_cast<uint32_t>(static_cast<float>(s) * K))
        << "byte " << s;
    // The round trip matters to scripts that copy a texture unchanged: s * K must convert back to
    // s, with no byte shifted by rounding.
    EXPECT_EQ(script::unitFloatToByte(c.r), s);
  }
}

TEST(SampleTexture, AwkwardPositionsReadInsideEverySource) {
  // Exact-size buffers: ASan reports any read outside. Nearest filtering
  // always returns one stored texel; the constant channels stay constant.
  const std::vector<uint8_t> luma{11, 22, 33, 44, 55, 66};
  const Element l8 = Element::texel(KIND_L, TYPE_UNSIGNED_8);
  const Ref<Allocation> sources[] = {
      makeSource(l8, 3, 2, luma), makeSource(l8, 6, 0, luma),
      makeSource(l8, 1, 6, luma), makeSource(l8, 6, 1, luma)};
  for (const Ref<Allocation>& src : sources) {
    for (const Ref<Sampler>& s : everySampler()) {
      const bool nearest = s && s->magFilter() == FILTER_NEAREST;
      for (float u : kAwkwardPositions) {
        for (float v : kAwkwardPositions) {
          const FloatColor c = sampleTexture(src.get(), s.get(), u, v);
          // Alpha is checked for linear filtering too, where the colour channels may be NaN or
          // infinite and nothing can be said about their values.
          EXPECT_EQ(c.a, 1.0f);
          if (nearest) {
            const int stored = script::unitFloatToByte(c.r);
            // Zero is also a multiple of 11, so the range check that follows is needed to reject a
            // black result.
            EXPECT_EQ(stored % 11, 0) << "u " << u << ", v " << v;
            EXPECT_TRUE(stored >= 11 && stored <= 66);
          }
        }
      }
    }
  }
}

// Read-only zero pages of 2^31 - 1 bytes between two inaccessible guard
// pages; the first and the last byte are set to 100 and 200. Reading outside
// faults.
class HugeBytes {
 public:
  static constexpr size_t kSize = static_cast<size_t>(kMax);

  HugeBytes() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages because protection works per page. With 4096-byte pages the body
    // is 2^31 bytes, one more than kSize.
    const size_t body = (kSize + page_ - 1) / page_ * page_;
    length_ = body + 2 * page_;
    // Reserving the range as inaccessible first makes both guard pages part of one mapping. Only
    // the body is opened afterwards, and MAP_NORESERVE asks for no swap space for the whole 2 GiB.
    void* p = mmap(nullptr, length_, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // base_ stays null here, so the destructor unmaps nothing, and data_ stays null, which tells
    // the test to skip.
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    uint8_t* bodyStart = base_ + page_;
    data_ = bodyStart + (body - kSize);  // ends at the trailing guard
    // The whole body becomes readable first, then the first and last pages become writable; the
    // reverse order would take the write permission away again. Untouched anonymous pages read as
    // zero, so the 2 GiB need not be filled.
    if (mprotect(bodyStart, body, PROT_READ) != 0 ||
        mprotect(bodyStart, page_, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(bodyStart + body - page_, page_, PROT_READ | PROT_WRITE) !=
            0) {
      // Only data_ is cleared. base_ keeps the mapping's address so that the destructor still
      // releases it.
      data_ = nullptr;
      return;
    }
    data_[0] = 100;
    data_[kSize - 1] = 200;
  }
  ~HugeBytes() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  // Null if the mapping or a protection change failed; otherwise valid for kSize bytes as long as
  // this object lives.
  uint8_t* data() const { return data_; }

 private:
  size_t page_ = 0;
  size_t length_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

TEST(SampleTexture, AxesOfIntMaxTexels) {
  // Declared before the allocations that wrap it, so it is destroyed after them. They get no
  // release callback and don't own this memory.
  HugeBytes mem;
  if (mem.data() == nullptr) GTEST_SKIP() << "no 2 GiB address range";
  const Element l8 = Element::texel(KIND_L, TYPE_UNSIGNED_8);
  // One row of 2^31 - 1 texels, and one column of 2^31 - 1 rows.
  const Ref<Allocation> row = Allocation::wrap(
      mem.data(), HugeBytes::kSize, kMax, l8, kMax, 0, USAGE_TEXTURE);
  const Ref<Allocation> column = Allocation::wrap(
      mem.data(), HugeBytes::kSize, 1, l8, 1, kMax, USAGE_TEXTURE);
  // float(2^31 - 1) is 2^31. At position 1 the last texel (200) and its
  // right neighbour; at 0 the first texel (100) and its left neighbour,
  // which mirrors to texel 1 (0) in a period of 2^32 - 2.
  const struct {
    float pos;
    int32_t filter, wrap;
    float l;
  } cases[] = {
      {1.0f, FILTER_NEAREST, WRAP_CLAMP, 200 * K},
      {1.0f, FILTER_NEAREST, WRAP_REPEAT, 100 * K},
      {1.0f, FILTER_NEAREST, WRAP_MIRRORED_REPEAT, 200 * K},
      {1.0f, FILTER_LINEAR, WRAP_CLAMP, 200 * K},
      {1.0f, FILTER_LINEAR, WRAP_REPEAT, 150 * K},
      {1.0f, FILTER_LINEAR, WRAP_MIRRORED_REPEAT, 200 * K},
      {0.0f, FILTER_LINEAR, WRAP_CLAMP, 100 * K},
      {0.0f, FILTER_LINEAR, WRAP_REPEAT, 150 * K},
      {0.0f, FILTER_LINEAR, WRAP_MIRRORED_REPEAT, 50 * K},
      {0.0f, FILTER_NEAREST, WRAP_MIRRORED_REPEAT, 100 * K},
  };
  // Position 1 scales to 2^31, which as an int32_t is limited to 2^31 - 1 = n, one past the last
  // texel. Repeat sends n to texel 0 (100) under nearest; linear mixes texels n - 1 and n, giving
  // (200 + 100) / 2 = 150.
  for (const auto& c : cases) {
    const Ref<Sampler> s = makeSampler(c.filter, c.wrap, c.wrap);
    EXPECT_TRUE(
        sameColor(sampleTexture(row.get(), s.get(), c.pos, 0.5f), grey(c.l)))
        << "row, pos " << c.pos << ", filter " << c.filter << ", wrap "
        << c.wrap;
    EXPECT_TRUE(
        sameColor(sampleTexture(column.get(), s.get(), 0.5f, c.pos), grey(c.l)))
        << "column, pos " << c.pos << ", filter " << c.filter << ", wrap "
        << c.wrap;
  }
  // Only alpha has a value common to these combinations. The main purpose is the reads themselves,
  // with p always running along the long axis: an index far outside would hit unmapped or guarded
  // memory and fault.
  for (const Ref<Sampler>& s : everySampler()) {
    for (float p : kAwkwardPositions) {
      for (float q : kAwkwardPositions) {
        EXPECT_EQ(sampleTexture(row.get(), s.get(), p, q).a, 1.0f);
        EXPECT_EQ(sampleTexture(column.get(), s.get(), q, p).a, 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace filmlook::resample
