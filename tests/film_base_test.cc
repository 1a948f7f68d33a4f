// film_base: the per-element kernel, its power approximation, its row
// function and its launches through Script.
#include "film/film_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/script.h"
#include "runtime/allocation.h"
#include "runtime/clear_object.h"
#include "runtime/error.h"
#include "script/module.h"

namespace filmlook {
namespace {

using film::approxExp2;
using film::approxLog2;
using film::approxPow;
using film::film_base;
using film::film_base_row;
using ::testing::HasSubstr;

// Checks a per-pixel film effect at three depths: its scalar math, the kernel and row function
// called directly, and full launches through Script. Direct calls share the global gVars, which a
// fixture fills, params() turns into kernel parameters at each call, and TearDown resets. Launch
// tests put the same kinds of settings and textures into their own Script instead, and must call
// prepare before run. The table kFloatVars feeds both routes. Row and launch results are then
// compared with the kernel's own result per element, with another run over the same input, or with
// a sentinel that marks untouched bytes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Helpers

Pixel pixelAt(const Allocation& a, int32_t x, int32_t y) {
  // Goes through memcpy because at() hands out raw bytes; a cast to Pixel would depend on
  // alignment and aliasing rules.
  Pixel p;
  std::memcpy(&p, a.at(x, y), sizeof p);
  return p;
}

void setPixel(Allocation& a, int32_t x, int32_t y, Pixel p) {
  std::memcpy(a.at(x, y), &p, sizeof p);
}

void fill(Allocation& a, Pixel p) {
  // Bounded by rows() rather than a height, since an allocation created with height 0 still has
  // one row to fill.
  for (int32_t y = 0; y < a.rows(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) setPixel(a, x, y, p);
  }
}

// Every byte of every element set to `byte`, whatever the element size.
void fillBytes(Allocation& a, uint8_t byte) {
  for (int32_t y = 0; y < a.rows(); ++y) {
    // Each row is addressed through at(), so nothing here assumes that one row starts where the
    // previous one ends. Bytes between rows, if there are some, stay as they were.
    std::memset(a.at(0, y), byte, static_cast<size_t>(a.width()) * a.elementSize());
  }
}

bool allBytesAre(const Allocation& a, uint8_t byte) {
  for (int32_t y = 0; y < a.rows(); ++y) {
    const uint8_t* row = a.at(0, y);
    // Compares single bytes, not Pixels, so it also works on allocations whose elements are not
    // four bytes wide.
    for (size_t i = 0; i < static_cast<size_t>(a.width()) * a.elementSize(); ++i) {
      if (row[i] != byte) return false;
    }
  }
  return true;
}

// Advances the caller's generator, so successive calls with one rng give different contents while
// a fixed seed keeps the whole sequence repeatable. The distribution is over int because the
// standard does not allow uint8_t there.
void fillRandom(Allocation& a, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t y = 0; y < a.rows(); ++y) {
    uint8_t* row = a.at(0, y);
    for (size_t i = 0; i < static_cast<size_t>(a.width()) * a.elementSize(); ++i) {
      row[i] = static_cast<uint8_t>(byte(rng));
    }
  }
}

Ref<Allocation> image(int32_t w, int32_t h, Pixel p) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
  fill(*a, p);
  return a;
}

// A 512-texel curve table: texel 2v = even(v), texel 2v + 1 = odd(v).
template <typename Even, typename Odd>
Ref<Allocation> curveTable(Even even, Odd odd) {
  // Height 0 makes a table of a single row, the shape the curve variable is given throughout these
  // tests.
  Ref<Allocation> a = Allocation::create(Element::pixel(), 512, 0);
  for (int v = 0; v < 256; ++v) {
    setPixel(*a, 2 * v, 0, even(static_cast<uint8_t>(v)));
    setPixel(*a, 2 * v + 1, 0, odd(static_cast<uint8_t>(v)));
  }
  return a;
}

// Level v maps to (v, v, v); the odd texels and byte 3 hold values that would
// show if they were read.
Ref<Allocation> identityCurve() {
  return curveTable([](uint8_t v) { return Pixel{v, v, v, 0}; },
                    [](uint8_t v) {
                      // The inverted level makes a wrong texel index visible: level 100 belongs to
                      // texel 200 and gives 100, while texel 201 would give 155.
                      const uint8_t w = static_cast<uint8_t>(255 - v);
                      return Pixel{w, w, w, 0xEE};
                    });
}

// The identity curve but for texel 0 (level 0 of every channel).
Ref<Allocation> curveWithTexel0(Pixel texel0) {
  // Capturing texel0 by reference is fine because curveTable calls both functions before it
  // returns. The tests using this table look for texel 0 in the output to prove that a NaN ended
  // up at level 0.
  return curveTable(
      [&](uint8_t v) { return v == 0 ? texel0 : Pixel{v, v, v, 0}; },
      [](uint8_t) { return Pixel{99, 99, 99, 99}; });
}

std::string pixelText(Pixel p) {
  return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " +
         std::to_string(p.b) + ", " + std::to_string(p.a) + ")";
}

// The variables the direct kernel calls below take their parameters from,
// as a launch takes them from its instance's.
script::Variables gVars;

// Rebuilt from gVars on each call, so a test can assign to a variable and see the effect in its
// next kernel call without further setup.
film::FilmBaseParams params() { return script::filmBaseParams(gVars); }

// Gives a variable its own reference to `a`, as binding does.
void bindVar(Allocation** slot, const Ref<Allocation>& a) {
  // The slot is a raw pointer, so it needs a reference of its own: callers pass temporaries such
  // as image(...), whose Ref is gone once the statement ends. Clearing first drops the reference
  // to the previous allocation. Rebinding the same allocation also works, as the caller's Ref
  // keeps it alive in between. A null Ref leaves the slot null.
  clearObject(slot);
  if (a) a->retain();
  *slot = a.get();
}

// Values for the float variables film_base reads.
struct Settings {
  float overWm1, overHm1, saturation, blurStrength, vignetteStrength,
      vignetteStretchFac0, vignetteStretchFac1, blurBlend;

  // Writes to gVars, for tests that call film_base or film_base_row directly.
  void apply() const;
  // Sets the same values by variable index on a Script, for tests that launch.
  void apply(Script& s) const;
};

// The float variables film_base reads: name, storage, index, setting.
struct FloatVar {
  const char* name;
  // Points into gVars, so the direct tests can write, poison and reset the variable through the
  // table.
  float* address;
  int index;
  // Member pointer that ties the variable to its field in Settings; both apply overloads read the
  // value through it.
  float Settings::*setting;
};
// Drives four things: both apply overloads, the reset in TearDown and the NaN test. A float
// variable that the kernel reads but this table lacks would keep its old value between tests and
// go untested for NaN.
const FloatVar kFloatVars[] = {
    {"overWm1", &gVars.overWm1, var::overWm1, &Settings::overWm1},
    {"overHm1", &gVars.overHm1, var::overHm1, &Settings::overHm1},
    {"saturation", &gVars.saturation, var::saturation, &Settings::saturation},
    {"blurStrength", &gVars.blurStrength, var::blurStrength,
     &Settings::blurStrength},
    {"vignetteStrength", &gVars.vignetteStrength, var::vignetteStrength,
     &Settings::vignetteStrength},
    {"vignetteStretchFac0", &gVars.vignetteStretchFac0,
     var::vignetteStretchFac0, &Settings::vignetteStretchFac0},
    {"vignetteStretchFac1", &gVars.vignetteStretchFac1,
     var::vignetteStretchFac1, &Settings::vignetteStretchFac1},
    {"blurBlend", &gVars.blurBlend, var::blurBlend, &Settings::blurBlend},
};

void Settings::apply() const {
  for (const FloatVar& v : kFloatVars) *v.address = this->*v.setting;
}
void Settings::apply(Script& s) const {
  for (const FloatVar& v : kFloatVars) s.set(v.index, this->*v.setting);
}

// A 101 x 101 image centred on element (50, 50), stretch 1, no blur,
// saturation 1, no vignette: the kernel changes nothing.
constexpr Settings kNeutral{.overWm1 = 0.01f,
                            .overHm1 = 0.01f,
                            .saturation = 1.0f,
                            .blurStrength = 0.0f,
                            .vignetteStrength = 0.0f,
                            .vignetteStretchFac0 = 1.0f,
                            .vignetteStretchFac1 = 1.0f,
                            .blurBlend = 0.0f};
// The worked example's settings, on the same image.
constexpr Settings kWorkedExample{.overWm1 = 0.01f,
                                  .overHm1 = 0.01f,
                                  .saturation = 1.25f,
                                  .blurStrength = 0.75f,
                                  .vignetteStrength = 0.75f,
                                  .vignetteStretchFac0 = 1.25f,
                                  .vignetteStretchFac1 = 0.75f,
                                  .blurBlend = 0.25f};

// ---------------------------------------------------------------------------
// approxLog2, approxExp2, approxPow

struct ApproxCase {
  // Becomes part of the generated test's name, so it must be unique in the list and hold only
  // characters that GoogleTest accepts in names.
  const char* name;  // of the test case
  const char* what;
  float (*fn)(float);
  float arg;
  float expected;
  float tolerance;  // 0: exact
};

class ApproxTest : public ::testing::TestWithParam<ApproxCase> {};

TEST_P(ApproxTest, Value) {
  const ApproxCase& c = GetParam();
  const float got = c.fn(c.arg);
  // A tolerance of 0 switches to comparing bit patterns, which is stricter than float equality: it
  // would tell -0 from +0.
  if (c.tolerance == 0.0f) {
    EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected))
        << c.what << "(" << c.arg << ") = " << got;
  } else {
    EXPECT_NEAR(got, c.expected, c.tolerance) << c.what << "(" << c.arg << ")";
  }
}

// The logarithm points share one small offset: the series gives 0.000133 at mantissa 1, and the
// exponent is added to it, so 0.5 gives -1 plus that offset. Zero has exponent field 0, read as
// -127. approxPow takes only a base, and its points fit an exponent near 1.35: 0.25 gives about
// 2^-2.7, or 0.154.
INSTANTIATE_TEST_SUITE_P(
    Points, ApproxTest,
    ::testing::Values(
        ApproxCase{"Exp2At0", "approxExp2", approxExp2, 0.0f, 1.0f, 0.0f},
        ApproxCase{"Exp2At1", "approxExp2", approxExp2, 1.0f, 2.0f, 0.0f},
        ApproxCase{"Exp2AtMinusHalf", "approxExp2", approxExp2, -0.5f, 0.707f, 0.0005f},
        // -125 gives 2^-126 times the series at f = 1, about 2.35e-38.
        ApproxCase{"Exp2AtMinus125", "approxExp2", approxExp2, -125.0f, 2.35e-38f, 0.005e-38f},
        ApproxCase{"Log2At1", "approxLog2", approxLog2, 1.0f, 0.000133f, 0.0000005f},
        ApproxCase{"Log2AtHalf", "approxLog2", approxLog2, 0.5f, -1.0f + 0.000133f, 0.0000005f},
        ApproxCase{"Log2At0", "approxLog2", approxLog2, 0.0f, -127.0f + 0.000133f, 0.00001f},
        ApproxCase{"PowAtQuarter", "approxPow", approxPow, 0.25f, 0.154f, 0.0005f},
        ApproxCase{"PowAtHalf", "approxPow", approxPow, 0.5f, 0.393f, 0.0005f},
        ApproxCase{"PowAt0", "approxPow", approxPow, 0.0f, 2.35e-38f, 0.005e-38f}),
    [](const ::testing::TestParamInfo<ApproxCase>& p) {
      return std::string(p.param.name);
    });

TEST(Approx, NegativeWholeExponentsLandSlightlyAbove) {
  // n is one below a negative whole E, so f = 1 and the series at 1 exceeds
  // 2; approxLog2(1) is above 0, so approxPow(1) exceeds 1.
  EXPECT_GT(approxExp2(-1.0f), 0.5f);
  EXPECT_LT(approxExp2(-1.0f), 0.5001f);
  EXPECT_GT(approxExp2(-2.0f), 0.25f);
  // Half the bound used for -1. Both arguments leave f = 1 and so use the same series value,
  // scaled by one more factor of 2 here.
  EXPECT_LT(approxExp2(-2.0f), 0.25005f);
  EXPECT_GT(approxPow(1.0f), 1.0f);
  EXPECT_LT(approxPow(1.0f), 1.0002f);
}

TEST(Approx, Exp2ScalesByExactPowersOfTwo) {
  // Outside (-1, 0), E and E + k share f whenever both are exact, so the
  // results differ by exactly 2^k, across 0 too.
  struct Case {
    float e;
    int k;
  };
  // The sums are exact in float, so f survives the shift. For example -1.625 is n = -2 with f =
  // 0.375, and -1.625 - 3 = -4.625 is n = -5 with the same f. The pair -1.25 and 3 crosses 0: it
  // goes from n = -2 to n = 1, both with f = 0.75.
  const Case cases[] = {{0.375f, 5},     {0.375f, 100}, {-1.625f, -3},
                        {-1.625f, -120}, {0.0f, 126},   {-1.25f, 3},
                        {-2.0f, -3},     {-2.0f, -123}};
  for (const Case& c : cases) {
    const float shifted = c.e + static_cast<float>(c.k);
    // Exact equality is fair because scaling by a power of two does not round while the result
    // stays a normal float. The lowest exponent reached is -125, which still gives about 2.35e-38,
    // above the smallest normal value.
    EXPECT_EQ(approxExp2(shifted), std::ldexp(approxExp2(c.e), c.k))
        << "E = " << c.e << ", k = " << c.k;
  }
  // E in (-1, 0) takes n = 0, not the floor -1: the series at f = -0.25 is
  // not half the series at f = 0.75.
  EXPECT_NE(approxExp2(-0.25f), approxExp2(0.75f) * 0.5f);
  // With n = 0 the series itself is evaluated at the negative fraction, so it has to come out
  // below 1 there.
  EXPECT_LT(approxExp2(-0.25f), 1.0f);
}

TEST(Approx, Log2IsExponentPlusSeriesOfMantissa) {
  // The exponent field adds exactly; the sign is ignored; zero and
  // subnormals are split like any other pattern.
  const float mantissas[] = {1.0f, 1.25f, 1.5f, 1.75f, 1.9999999f};
  // The last literal rounds to the largest float below 2, which sets the whole mantissa field.
  for (float m : mantissas) {
    // Starts at the lowest normal exponent and ends at 126, so ldexp builds each value exactly and
    // the mantissa bits stay those of m.
    for (int e = -126; e <= 127; e += 7) {
      const float d = std::ldexp(m, e);
      EXPECT_EQ(approxLog2(d), static_cast<float>(e) + approxLog2(m))
          << "m = " << m << ", e = " << e;
      // Compares bits, so the sign of the argument may not alter even the last place of the
      // result.
      EXPECT_EQ(std::bit_cast<uint32_t>(approxLog2(-d)),
                std::bit_cast<uint32_t>(approxLog2(d)));
    }
  }
  const float denormMin = std::numeric_limits<float>::denorm_min();
  // The smallest subnormal has pattern 0x00000001: exponent field 0 counts as -127, and its one
  // mantissa bit placed behind an exponent of 0 is the float 0x3F800001. No renormalising takes
  // place, so the result is near -127 and not the true logarithm, -149.
  EXPECT_EQ(approxLog2(denormMin),
            -127.0f + approxLog2(std::bit_cast<float>(0x3F800001u)));
  EXPECT_EQ(approxLog2(0.0f), -127.0f + approxLog2(1.0f));
}

TEST(Approx, Log2IsFiniteForEveryPattern) {
  const float specials[] = {kNaN, -kNaN, kInf, -kInf,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min()};
  // Infinity and NaN carry exponent field 255, which splits like other fields and reads as 128, so
  // the result is an ordinary number near 128 or 129. A caller therefore cannot count on
  // approxLog2 to pass a NaN on.
  for (float d : specials) EXPECT_TRUE(std::isfinite(approxLog2(d))) << d;
}

TEST(Approx, PowFloorsTheExponentAtMinus125) {
  // The floor applies after the logarithm is scaled, so it is reached well before the argument
  // underflows: 1e-30 has a logarithm near -99.7, and times roughly 1.35 that is about -134.5,
  // already below -125.
  const float tiny[] = {0.0f, 1e-30f, std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::min()};
  for (float d : tiny) {
    EXPECT_EQ(approxPow(d), approxExp2(-125.0f)) << d;
  }
}

// ---------------------------------------------------------------------------
// The kernel, one element at a time

// The state the edge cases start from: a 101 x 101 image whose centre is
// element (50, 50), uniform input and blur images, the identity curve, and
// settings under which the kernel changes nothing.
class FilmBaseKernel : public ::testing::Test {
 protected:
  // Three different channels show a swap, their mean of 150 makes the saturation results easy to
  // check, and alpha 77 would be noticed if it were copied to the output, whose alpha is 255.
  static constexpr Pixel kIn{100, 150, 200, 77};
  // Mixed half and half with kBlur2 this gives (110, 120, 130), the colour expected at the corner
  // in the blur test.
  static constexpr Pixel kBlur1{10, 20, 30, 40};
  static constexpr Pixel kBlur2{210, 220, 230, 240};
  // An odd size puts an element exactly at the centre: with a scale of 1 / 100, column 50 maps to
  // 0.5.
  static constexpr int32_t kSize = 101;

  // Each test starts from the same state because gVars is global. Derived fixtures that override
  // this must call it first, since it binds all three textures and sets all the float variables.
  void SetUp() override {
    kNeutral.apply();
    bindVar(&gVars.blurLookupTexture1, image(kSize, kSize, kBlur1));
    bindVar(&gVars.blurLookupTexture2, image(kSize, kSize, kBlur2));
    bindVar(&gVars.curveLookupTexture, identityCurve());
  }

  void TearDown() override {
    // Tests leave NaN, infinity and odd stretches behind in gVars, so the floats are cleared here
    // too, along with the texture references, which would otherwise outlive the test.
    for (const FloatVar& v : kFloatVars) *v.address = 0.0f;
    clearObject(&gVars.blurLookupTexture1);
    clearObject(&gVars.blurLookupTexture2);
    clearObject(&gVars.curveLookupTexture);
  }

  static Pixel at(uint32_t x, uint32_t y, Pixel in = kIn) {
    return film_base(params(), in, x, y);
  }

  // Runs film_base_row over columns x1 .. x2 - 1 of row y of `in`, writing
  // into the same columns of `out`.
  static void row(const Allocation& in, Allocation& out, int32_t y, int32_t x1,
                  int32_t x2) {
    // Both pointers address column x1, not column 0, while x1 itself is passed on separately
    // because the kernel needs the element's true column. Passing row starts here would shift the
    // pixels against their coordinates.
    const RowLaunch launch{in.at(x1, y), out.at(x1, y), static_cast<uint32_t>(y)};
    film_base_row(params(), &launch, x1, x2);
  }

};

TEST_F(FilmBaseKernel, NeutralSettingsReturnEveryByteUnchanged) {
  // keep and the gain are exactly 1, so each byte goes s * K -> s.
  const uint32_t where[][2] = {{0, 0}, {50, 50}, {70, 50}, {100, 3}, {13, 100}};
  for (int v = 0; v < 256; ++v) {
    // The offsets 85 and 170 keep the three channels apart, and over the loop each channel still
    // runs through all 256 byte values.
    const Pixel in{static_cast<uint8_t>(v), static_cast<uint8_t>((v + 85) % 256),
                   static_cast<uint8_t>((v + 170) % 256), static_cast<uint8_t>(v)};
    const Pixel want{in.r, in.g, in.b, 255};
    for (const auto& xy : where) {
      ASSERT_EQ(at(xy[0], xy[1], in), want)
          << "byte " << v << " at (" << xy[0] << ", " << xy[1] << ")";
    }
  }
}

struct VignetteCase {
  uint32_t x, y;
  float stretch0, stretch1, vignetteStrength;
  Pixel want;
};

TEST_F(FilmBaseKernel, VignetteByPositionAndStretch) {
  // Strength blends between a gain of 1 and the full gain. At the centre half strength gives
  // 1.075, so (100, 150, 200) becomes 107.5, 161.25 and 215, stored as 108, 161 and 215. At the
  // corner full strength makes the gain negative, and the channels clamp to 0 instead of wrapping.
  const VignetteCase cases[] = {
      // Centre: d = 0, p ~ 2.35e-38, gain 1.15 at full strength.
      {50, 50, 1, 1, 1.0f, {115, 173, 230, 255}},
      {50, 50, 1, 1, 0.5f, {108, 161, 215, 255}},
      // Corner: d = 0.5, p ~ 0.393; gain ~0.127 at half, ~-0.746 at full.
      {0, 0, 1, 1, 0.5f, {13, 19, 25, 255}},
      {0, 0, 1, 1, 1.0f, {0, 0, 0, 255}},
      // No stretch: d = 0 everywhere.
      {0, 0, 0, 0, 0.5f, {108, 161, 215, 255}},
      {100, 100, 0, 0, 0.5f, {108, 161, 215, 255}},
      {30, 70, 0, 0, 0.5f, {108, 161, 215, 255}},
      {100, 0, 0, 0, 0.5f, {108, 161, 215, 255}},
  };
  for (const VignetteCase& c : cases) {
    gVars.vignetteStretchFac0 = c.stretch0;
    gVars.vignetteStretchFac1 = c.stretch1;
    gVars.vignetteStrength = c.vignetteStrength;
    EXPECT_EQ(at(c.x, c.y), c.want)
        << "(" << c.x << ", " << c.y << ") stretch " << c.stretch0 << ", "
        << c.stretch1 << ", vignetteStrength " << c.vignetteStrength
        << " gave " << pixelText(at(c.x, c.y));
  }
}

TEST_F(FilmBaseKernel, StretchSignHasNoEffect) {
  // Vignette and blur are both switched on because both depend on the stretched distance; a sign
  // that leaked into either one would show up.
  gVars.vignetteStrength = 1.0f;
  gVars.blurStrength = 0.6f;
  gVars.blurBlend = 0.3f;
  const float signs[][2] = {{1.25f, 1.25f}, {-1.25f, 1.25f}, {1.25f, -1.25f},
                            {-1.25f, -1.25f}};
  for (uint32_t y = 0; y < kSize; y += 10) {
    for (uint32_t x = 0; x < kSize; x += 3) {
      gVars.vignetteStretchFac0 = signs[0][0];
      gVars.vignetteStretchFac1 = signs[0][1];
      const Pixel ref = at(x, y);
      for (const auto& s : signs) {
        gVars.vignetteStretchFac0 = s[0];
        gVars.vignetteStretchFac1 = s[1];
        ASSERT_EQ(at(x, y), ref) << "(" << x << ", " << y << ") stretch " << s[0]
                                 << ", " << s[1];
      }
    }
  }
  // The stretch does take part: 1.25 and 1 differ off the centre.
  gVars.vignetteStretchFac0 = gVars.vignetteStretchFac1 = 1.0f;
  // Guards against a test that passes because stretch is ignored. Here the horizontal offset is
  // 0.3, so d is 0.09 unstretched, and (0.3 * 1.25)^2, about 0.14, with a stretch of 1.25.
  const Pixel unstretched = at(20, 50);
  gVars.vignetteStretchFac0 = gVars.vignetteStretchFac1 = 1.25f;
  EXPECT_NE(at(20, 50), unstretched);
}

struct BlurCase {
  float blurStrength, blurBlend;
  uint32_t x, y;
  Pixel want;
};

TEST_F(FilmBaseKernel, BlurWeightAndBlend) {
  // For the element at (70, 50), q near 0.28 smooths to 3q^2 - 2q^3, a weight of about 0.19.
  // Moving the input that far towards (110, 120, 130) turns 100 into 101.9, 150 into 144.3 and 200
  // into 186.7, which round to the expected bytes.
  const BlurCase cases[] = {
      // Corner: q clamps to 1, keep is 0, the output is the blurred mix.
      {1.0f, 0.5f, 0, 0, {110, 120, 130, 255}},
      // Centre: sm = 0, the input passes.
      {1.0f, 0.5f, 50, 50, {100, 150, 200, 255}},
      // d just below 0.04, q just below 0.28.
      {1.0f, 0.5f, 70, 50, {102, 144, 187, 255}},
      {1.0f, 0.0f, 0, 0, {10, 20, 30, 255}},
      {1.0f, 1.0f, 0, 0, {210, 220, 230, 255}},
  };
  for (const BlurCase& c : cases) {
    gVars.blurStrength = c.blurStrength;
    gVars.blurBlend = c.blurBlend;
    EXPECT_EQ(at(c.x, c.y), c.want)
        << "blurStrength " << c.blurStrength << ", blurBlend " << c.blurBlend
        << " at (" << c.x << ", " << c.y << ") gave " << pixelText(at(c.x, c.y));
  }
}

TEST_F(FilmBaseKernel, BlurTexelsAreReadAtTheElementsOwnPosition) {
  // Blur images larger than the image, so their stride differs from the
  // input's, with a different texel at every position. Where d >= 1/7 and
  // blurStrength is 1, keep is 0 and sm is 1, so blurBlend 0 and 1 return
  // the texel of one image unchanged.
  std::mt19937 rng(7);
  // Two different strides as well, so an offset computed with the input's stride, or with the
  // other blur image's, lands on a wrong texel.
  Ref<Allocation> blur1 = Allocation::create(Element::pixel(), 131, 117);
  Ref<Allocation> blur2 = Allocation::create(Element::pixel(), 140, 103);
  fillRandom(*blur1, rng);
  fillRandom(*blur2, rng);
  bindVar(&gVars.blurLookupTexture1, blur1);
  bindVar(&gVars.blurLookupTexture2, blur2);
  gVars.blurStrength = 1.0f;
  struct Side {
    float blend;
    // Does not own the image; blur1 and blur2 stay alive for the whole loop.
    const Allocation* image;
  };
  for (const Side& side : {Side{0.0f, blur1.get()}, Side{1.0f, blur2.get()}}) {
    gVars.blurBlend = side.blend;
    // |tx|, |ty| >= 0.3 in this corner, so d >= 0.18.
    for (uint32_t y = 0; y <= 20; ++y) {
      for (uint32_t x = 0; x <= 20; ++x) {
        Pixel want = pixelAt(*side.image, static_cast<int32_t>(x), static_cast<int32_t>(y));
        // The texel's random alpha is not part of the result: the kernel writes 255.
        want.a = 255;
        ASSERT_EQ(at(x, y), want) << "blurBlend " << side.blend << " at (" << x
                                  << ", " << y << ")";
      }
    }
  }
}

TEST_F(FilmBaseKernel, Saturation) {
  // Saturation scales each channel's distance from the grey level, 150 for this input. At 0
  // everything collapses to 150; at 2 the distances of -50 and 50 double, giving 50 and 250.
  const struct {
    float saturation;
    Pixel want;
  } cases[] = {{0.0f, {150, 150, 150, 255}}, {2.0f, {50, 150, 250, 255}}};
  for (const auto& c : cases) {
    gVars.saturation = c.saturation;
    for (uint32_t y = 0; y < kSize; y += 25) {
      for (uint32_t x = 0; x < kSize; x += 25) {
        EXPECT_EQ(at(x, y), c.want) << "saturation " << c.saturation << " at ("
                                    << x << ", " << y << ")";
      }
    }
  }
}

TEST_F(FilmBaseKernel, CurveChannelsComeFromTheirOwnBytes) {
  bindVar(&gVars.curveLookupTexture,
          curveTable(
              [](uint8_t v) { return Pixel{v, static_cast<uint8_t>(255 - v), 7, 99}; },
              [](uint8_t) { return Pixel{1, 2, 3, 4}; }));
  // Red looks up level 100 and green level 150, where the green curve holds 255 - 150 = 105. Blue
  // is 7 at each level.
  EXPECT_EQ(at(50, 50), (Pixel{100, 105, 7, 255}));
  EXPECT_EQ(at(0, 100), (Pixel{100, 105, 7, 255}));
}

TEST_F(FilmBaseKernel, OddTexelsAndByte3AreNotRead) {
  kWorkedExample.apply();
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  // Three random bytes per level, kept in a vector so that both tables are built from the same
  // even texels and differ only in what must not be read.
  std::vector<uint8_t> curve(256 * 3);
  for (uint8_t& b : curve) b = static_cast<uint8_t>(byte(rng));
  auto even = [&](uint8_t v) { return Pixel{curve[3 * v], curve[3 * v + 1], curve[3 * v + 2], 0}; };
  Ref<Allocation> plain = curveTable(even, [](uint8_t) { return Pixel{0, 0, 0, 0}; });
  Ref<Allocation> noisy = curveTable(
      [&](uint8_t v) {
        Pixel p = even(v);
        p.a = static_cast<uint8_t>(~v);
        return p;
      },
      [](uint8_t v) { return Pixel{static_cast<uint8_t>(~v), v, 0xFF, v}; });

  std::vector<Pixel> before;
  bindVar(&gVars.curveLookupTexture, plain);
  for (uint32_t y = 0; y < kSize; y += 4) {
    for (uint32_t x = 0; x < kSize; x += 4) {
      // The casts wrap modulo 256, so x * 5 covers low and high levels and starts again from
      // column 52.
      const Pixel in{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 3),
                     static_cast<uint8_t>(x + y), 0};
      // Results are stored in scan order, so the second pass must visit the same elements in the
      // same order for before[i++] to line up.
      before.push_back(at(x, y, in));
    }
  }
  bindVar(&gVars.curveLookupTexture, noisy);
  size_t i = 0;
  for (uint32_t y = 0; y < kSize; y += 4) {
    for (uint32_t x = 0; x < kSize; x += 4) {
      const Pixel in{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 3),
                     static_cast<uint8_t>(x + y), 0};
      ASSERT_EQ(at(x, y, in), before[i++]) << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(FilmBaseKernel, NaNInAnyFloatVariableGivesCurveTexel0) {
  // Includes the centre, where the blur weight is 0. A NaN multiplied by 0 is still NaN, so
  // skipping a term because its weight is 0 would change the result here.
  const uint32_t where[][2] = {{0, 0}, {50, 50}, {30, 70}, {100, 100}};
  for (const FloatVar& var : kFloatVars) {
    // Reapplied for each variable, which also removes the NaN left by the previous round so that
    // only one is in play.
    kWorkedExample.apply();
    bindVar(&gVars.curveLookupTexture, curveWithTexel0({11, 22, 33, 44}));
    *var.address = kNaN;
    for (const auto& xy : where) {
      EXPECT_EQ(at(xy[0], xy[1]), (Pixel{11, 22, 33, 255}))
          << var.name << " = NaN at (" << xy[0] << ", " << xy[1] << ")";
    }
  }
}

TEST_F(FilmBaseKernel, InfiniteScaleInAOneColumnImageGivesCurveTexel0) {
  // 1 / (W - 1) for W = 1 is +inf, and 0 * inf makes d NaN at column 0.
  bindVar(&gVars.curveLookupTexture, curveWithTexel0({5, 6, 7, 8}));
  gVars.overWm1 = kInf;
  for (uint32_t y : {0u, 50u, 100u}) {
    EXPECT_EQ(at(0, y), (Pixel{5, 6, 7, 255})) << "row " << y;
  }
}

TEST_F(FilmBaseKernel, WorkedExampleAt30_70) {
  // The offsets -0.2 and 0.2 stretch to -0.25 and 0.15, so d = 0.085 and q = 0.595. That smooths
  // to about 0.641, and times 0.75 is a weight of 0.481. The blurred mix (66.5, 80, 63.75) pulls
  // the input to about (78.7, 121.6, 144.9), saturation spreads it to (69.6, 123.2, 152.4), and a
  // vignette gain near 0.983 gives (68.4, 121.1, 149.8).
  kWorkedExample.apply();
  Ref<Allocation> blur1 = image(kSize, kSize, {0, 0, 0, 0});
  Ref<Allocation> blur2 = image(kSize, kSize, {0, 0, 0, 0});
  // All other texels are 0, so reading a neighbouring position would change the result.
  setPixel(*blur1, 30, 70, {12, 40, 25, 40});
  setPixel(*blur2, 30, 70, {230, 200, 180, 240});
  bindVar(&gVars.blurLookupTexture1, blur1);
  bindVar(&gVars.blurLookupTexture2, blur2);
  EXPECT_EQ(at(30, 70, {90, 160, 220, 77}), (Pixel{68, 121, 150, 255}));
}

// ---------------------------------------------------------------------------
// The row function

class FilmBaseRow : public FilmBaseKernel {
 protected:
  // Cannot be confused with kernel output, because each element the kernel writes has alpha 255.
  static constexpr uint8_t kSentinel = 0xAB;

  void SetUp() override {
    // Must come first: it applies the neutral settings and uniform blur images that the lines
    // below replace. The identity curve it binds stays in use.
    FilmBaseKernel::SetUp();
    kWorkedExample.apply();
    std::mt19937 rng(11);
    in_ = Allocation::create(Element::pixel(), kSize, kSize);
    out_ = Allocation::create(Element::pixel(), kSize, kSize);
    Ref<Allocation> blur1 = Allocation::create(Element::pixel(), kSize, kSize);
    Ref<Allocation> blur2 = Allocation::create(Element::pixel(), kSize, kSize);
    fillRandom(*in_, rng);
    fillRandom(*blur1, rng);
    fillRandom(*blur2, rng);
    bindVar(&gVars.blurLookupTexture1, blur1);
    bindVar(&gVars.blurLookupTexture2, blur2);
    fillBytes(*out_, kSentinel);
  }

  Ref<Allocation> in_, out_;
};

TEST_F(FilmBaseRow, EmptySpansReadAndWriteNothing) {
  // Holds empty and reversed spans. For INT32_MAX to INT32_MIN the difference x2 - x1 does not fit
  // in an int32_t, so a span length computed before comparing the ends would overflow.
  const int32_t spans[][2] = {{0, 0}, {5, 5}, {6, 2}, {100, 0}, {0, -1},
                              {INT32_MAX, INT32_MIN}, {-1, -7}};
  for (const auto& s : spans) {
    // Null pointers: any access would fault.
    const RowLaunch nowhere{nullptr, nullptr, 3};
    film_base_row(params(), &nowhere, s[0], s[1]);
    const RowLaunch launch{in_->at(50, 3), out_->at(50, 3), 3};
    // The same span with real pointers catches a stray write that stays inside the image and so
    // would not fault.
    film_base_row(params(), &launch, s[0], s[1]);
  }
  EXPECT_TRUE(allBytesAre(*out_, kSentinel));
}

TEST_F(FilmBaseRow, WritesEachElementOfItsSpanAndNothingElse) {
  const int32_t y = 37, x1 = 13, x2 = 61;
  row(*in_, *out_, y, x1, x2);
  for (int32_t x = 0; x < kSize; ++x) {
    const Pixel got = pixelAt(*out_, x, y);
    if (x < x1 || x >= x2) {
      ASSERT_EQ(got, (Pixel{kSentinel, kSentinel, kSentinel, kSentinel})) << "column " << x;
    } else {
      // Calling the kernel with the absolute column checks that the row function counts from x1;
      // counting from 0 would use the wrong distance and blur texels.
      ASSERT_EQ(got, film_base(params(), pixelAt(*in_, x, y), static_cast<uint32_t>(x), y))
          << "column " << x;
    }
  }
  for (int32_t yy : {y - 1, y + 1}) {
    for (int32_t x = 0; x < kSize; ++x) {
      ASSERT_EQ(pixelAt(*out_, x, yy), (Pixel{kSentinel, kSentinel, kSentinel, kSentinel}));
    }
  }
}

TEST_F(FilmBaseRow, OneSpanOrManyGiveTheSameBytes) {
  Ref<Allocation> whole = Allocation::create(Element::pixel(), kSize, kSize);
  for (int32_t y = 0; y < kSize; ++y) row(*in_, *whole, y, 0, kSize);

  const int32_t widths[] = {1, 2, 3, 7, 16, 50, 100};
  for (int32_t w : widths) {
    // Without this reset, pixels left by the previous width could hide a column that the current
    // split skips.
    fillBytes(*out_, kSentinel);
    for (int32_t y = 0; y < kSize; ++y) {
      // Spans of width w, handled last to first.
      for (int32_t x2 = kSize; x2 > 0; x2 -= w) row(*in_, *out_, y, std::max(0, x2 - w), x2);
    }
    for (int32_t y = 0; y < kSize; ++y) {
      // Compares the visible elements, four bytes each, and leaves out whatever may lie between
      // rows.
      ASSERT_EQ(std::memcmp(whole->at(0, y), out_->at(0, y), 4 * kSize), 0)
          << "span width " << w << ", row " << y;
    }
  }
}

// ---------------------------------------------------------------------------
// Launches through Script

// A random image with random blur images and curve table, bound and set up
// with the worked example's blur, saturation and vignette settings.
class FilmBaseLaunch : public ::testing::Test {
 protected:
  static constexpr uint8_t kSentinel = 0xAB;

  // Rebinds each variable the kernel reads, so it can be called repeatedly in one test to undo
  // earlier changes. Width and height must be at least 2, because the scales are 1 / (w - 1) and 1
  // / (h - 1).
  void prepare(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    in_ = Allocation::create(Element::pixel(), w, h);
    fillRandom(*in_, rng);
    Ref<Allocation> blur1 = Allocation::create(Element::pixel(), w, h);
    Ref<Allocation> blur2 = Allocation::create(Element::pixel(), w, h);
    Ref<Allocation> curve = Allocation::create(Element::pixel(), 512, 0);
    fillRandom(*blur1, rng);
    fillRandom(*blur2, rng);
    fillRandom(*curve, rng);
    Settings settings = kWorkedExample;
    settings.overWm1 = 1.0f / static_cast<float>(w - 1);
    settings.overHm1 = 1.0f / static_cast<float>(h - 1);
    settings.apply(script_);
    script_.set(var::blurLookupTexture1, blur1);
    script_.set(var::blurLookupTexture2, blur2);
    script_.set(var::curveLookupTexture, curve);
  }

  Ref<Allocation> run(const LaunchOptions& options) {
    Ref<Allocation> out = Allocation::create(Element::pixel(), in_->width(), in_->height());
    // The sentinel makes an element that the launch missed differ from a reference.
    fillBytes(*out, kSentinel);
    script_.launch(kSlotFilmBase, in_.get(), out.get(), options);
    return out;
  }

  // Takes its bounds from the first allocation alone, so both must have the same size and 4-byte
  // elements.
  static bool sameBytes(const Allocation& a, const Allocation& b) {
    for (int32_t y = 0; y < a.rows(); ++y) {
      if (std::memcmp(a.at(0, y), b.at(0, y), 4 * static_cast<size_t>(a.width())) != 0) {
        return false;
      }
    }
    return true;
  }

  Script script_;
  Ref<Allocation> in_;
};

TEST_F(FilmBaseLaunch, ThreadCountAndSpansDoNotChangeTheBytes) {
  prepare(1000, 700, 21);
  const Ref<Allocation> one = run({.threads = 1});
  // Every element is the kernel's own result for that element.
  for (int32_t y = 0; y < one->rows(); ++y) {
    for (int32_t x = 0; x < one->width(); ++x) {
      ASSERT_EQ(pixelAt(*one, x, y),
                film_base(script::filmBaseParams(variablesOf(script_)),
                          pixelAt(*in_, x, y), static_cast<uint32_t>(x),
                          static_cast<uint32_t>(y)))
          << "(" << x << ", " << y << ")";
    }
  }
  // Neither 7 nor 333 divides 1000, so rows cannot be cut into spans of that one width only. Spans
  // of one column are the extreme case.
  const LaunchOptions others[] = {{.threads = 8},
                                  {.threads = 8, .maxSpanColumns = 7},
                                  {.threads = 3, .maxSpanColumns = 1},
                                  {.threads = 0, .maxSpanColumns = 333}};
  for (const LaunchOptions& o : others) {
    EXPECT_TRUE(sameBytes(*run(o), *one))
        << o.threads << " threads, spans of at most " << o.maxSpanColumns;
  }
}

TEST_F(FilmBaseLaunch, LargeImageGivesTheSameBytesOnOneAndAllThreads) {
  // Input, two blur images and two outputs are alive together at 48 million bytes each, so this
  // test needs about 240 MB.
  prepare(4000, 3000, 5);
  const Ref<Allocation> one = run({.threads = 1});
  const Ref<Allocation> all = run({.threads = Script::hardwareThreads()});
  EXPECT_TRUE(sameBytes(*one, *all));
}

TEST_F(FilmBaseLaunch, BlurTextureSizeVariablesChangeNothing) {
  prepare(97, 61, 8);
  const Ref<Allocation> before = run({});
  // The sizes include zero-crossing extremes: were these variables used for indexing or clamping,
  // such values would change the bytes or fault.
  const int32_t sizes[][2] = {{97, 61}, {1, 1}, {-7, 123456}, {INT32_MIN, INT32_MAX}};
  for (const auto& wh : sizes) {
    script_.set(var::blurTextureWidth, wh[0]);
    script_.set(var::blurTextureHeight, wh[1]);
    EXPECT_TRUE(sameBytes(*run({}), *before)) << wh[0] << " x " << wh[1];
  }
}

// Rows y0 .. y1 - 1 of `full` copied into a window of just those rows.
Ref<Allocation> bandOf(const Allocation& full, int32_t y0, int32_t y1) {
  // Needs y0 < y1, because a height of 0 would still create one row.
  Ref<Allocation> rows = Allocation::create(full.element(), full.width(), y1 - y0);
  for (int32_t y = y0; y < y1; ++y) {
    std::memcpy(rows->at(0, y - y0), full.at(0, y),
                static_cast<size_t>(full.width()) * full.elementSize());
  }
  // The window records that its first stored row is picture row y0, which lets the kernel keep
  // using picture coordinates for the vignette and the blur lookup.
  return Allocation::window(rows, y0);
}

TEST_F(FilmBaseLaunch, BandByBandGivesTheBytesOfTheWholeLaunch) {
  // Each band reads blur images that are windows of the band's rows alone:
  // in place over the same rows of a full-size picture (a launch of that row
  // range), and from a band-sized input window into a band-sized output
  // window. Both give the whole launch's bytes, from one row to the whole.
  const int32_t w = 211, h = 83;
  prepare(w, h, 31);
  const Ref<Allocation> whole = run({});
  // Holds on to the full blur images, since the loop replaces the script's own references with
  // bands.
  const Ref<Allocation> blur1 =
      std::get<Ref<Allocation>>(script_.get(var::blurLookupTexture1));
  const Ref<Allocation> blur2 =
      std::get<Ref<Allocation>>(script_.get(var::blurLookupTexture2));
  // Covers bands that leave a short remainder: 32 splits the 83 rows into 32, 32 and 19, and h - 1
  // leaves a last band of one row.
  for (const int32_t band : {1, 2, 5, 32, h - 1, h}) {
    Ref<Allocation> inPlace = Allocation::create(Element::pixel(), w, h);
    for (int32_t y = 0; y < h; ++y) {
      // Works on a copy because the launch writes over its input; in_ is still needed for the
      // windowed launches and for later band sizes. Reading and writing one image is possible as
      // each output element depends only on the input element at its own position.
      std::memcpy(inPlace->at(0, y), in_->at(0, y), 4 * static_cast<size_t>(w));
    }
    Ref<Allocation> windows = Allocation::create(Element::pixel(), w, h);
    for (int32_t y0 = 0; y0 < h; y0 += band) {
      const int32_t y1 = std::min(h, y0 + band);
      script_.set(var::blurLookupTexture1, bandOf(*blur1, y0, y1));
      script_.set(var::blurLookupTexture2, bandOf(*blur2, y0, y1));
      script_.launch(kSlotFilmBase, inPlace.get(), inPlace.get(),
                     {.threads = 3, .rows = RowRange{y0, y1}});
      const Ref<Allocation> in = bandOf(*in_, y0, y1);
      const Ref<Allocation> out =
          Allocation::window(Allocation::create(Element::pixel(), w, y1 - y0), y0);
      // No row range is given: the launch takes its rows from the windows themselves.
      script_.launch(kSlotFilmBase, in.get(), out.get());
      for (int32_t y = y0; y < y1; ++y) {
        // The source is addressed by picture row, the target by stored row. For the full-size
        // target the two are the same, but in the band picture row y is stored at y - y0.
        std::memcpy(windows->at(0, y), out->atPictureRow(0, y),
                    4 * static_cast<size_t>(w));
      }
    }
    EXPECT_TRUE(sameBytes(*inPlace, *whole)) << "in place, bands of " << band;
    EXPECT_TRUE(sameBytes(*windows, *whole)) << "windows, bands of " << band;
  }
}

TEST_F(FilmBaseLaunch, RefusesABlurWindowThatMissesLaunchedRows) {
  prepare(40, 30, 4);
  const Ref<Allocation> blur1 =
      std::get<Ref<Allocation>>(script_.get(var::blurLookupTexture1));
  Ref<Allocation> out = Allocation::create(Element::pixel(), 40, 30);
  // Begins are inclusive and ends exclusive. The cases miss the first row, the last row, rows on
  // both sides, and finally all rows, with a launch starting just where the window ends.
  const struct {
    int32_t blurBegin, blurEnd, launchBegin, launchEnd;
  } cases[] = {{10, 20, 9, 20}, {10, 20, 10, 21}, {10, 20, 0, 30}, {0, 5, 5, 6}};
  for (const auto& c : cases) {
    script_.set(var::blurLookupTexture1, bandOf(*blur1, c.blurBegin, c.blurEnd));
    try {
      script_.launch(kSlotFilmBase, in_.get(), out.get(),
                     {.rows = RowRange{c.launchBegin, c.launchEnd}});
      ADD_FAILURE() << "launched rows " << c.launchBegin << " to " << c.launchEnd;
    } catch (const Error& e) {
      // The message counts rows inclusively, hence the - 1: a window of 10 to 20 is reported as
      // rows 10 to 19.
      EXPECT_EQ(std::string(e.what()),
                "film_base: blurLookupTexture1 is 40 texels wide over picture "
                "rows " + std::to_string(c.blurBegin) + " to " +
                    std::to_string(c.blurEnd - 1) + "; the launch reads 40 "
                    "columns of rows " + std::to_string(c.launchBegin) + " to " +
                    std::to_string(c.launchEnd - 1));
    }
  }
  // Within the window: accepted.
  script_.set(var::blurLookupTexture1, bandOf(*blur1, 10, 20));
  script_.launch(kSlotFilmBase, in_.get(), out.get(), {.rows = RowRange{12, 20}});
}

// One launch that film_base cannot run, made from a valid one.
struct Refusal {
  const char* what;
  // Names the message must contain.
  std::vector<std::string> culprits;
  // Breaks the launch: may rebind variables and replace the allocations.
  void (*breakIt)(Script& s, Ref<Allocation>& in, Ref<Allocation>& out);
};

Ref<Allocation> zeroed(const Element& e, int32_t w, int32_t h) {
  return Allocation::create(e, w, h);
}

// Each entry breaks one condition of a launch over 40 x 30 elements, the size its test prepares,
// so numbers such as 41, 39 and 29 miss by exactly one.
const Refusal kRefusals[] = {
    {"no input", {"input"}, [](Script&, Ref<Allocation>& in, Ref<Allocation>&) { in = nullptr; }},
    {"no output", {"output"}, [](Script&, Ref<Allocation>&, Ref<Allocation>& out) { out = nullptr; }},
    {"wider output",
     {"input", "output"},
     [](Script&, Ref<Allocation>&, Ref<Allocation>& out) {
       out = zeroed(Element::pixel(), 41, 30);
     }},
    {"shorter input",
     {"input", "output"},
     [](Script&, Ref<Allocation>& in, Ref<Allocation>&) {
       in = zeroed(Element::pixel(), 40, 29);
     }},
    {"input of 2-byte elements",
     {"input"},
     [](Script&, Ref<Allocation>& in, Ref<Allocation>&) {
       in = zeroed(Element::texel(KIND_LA, TYPE_UNSIGNED_8), 40, 30);
     }},
    {"input of 4-byte RGB elements",
     {"input"},
     [](Script&, Ref<Allocation>& in, Ref<Allocation>&) {
       in = zeroed(Element::texel(KIND_RGB, TYPE_UNSIGNED_8), 40, 30);
     }},
    {"output of bytes",
     {"output"},
     [](Script&, Ref<Allocation>&, Ref<Allocation>& out) {
       out = zeroed(Element::byte(), 40, 30);
     }},
    {"output of 5-6-5 elements",
     {"output"},
     [](Script&, Ref<Allocation>&, Ref<Allocation>& out) {
       out = zeroed(Element::texel(KIND_RGB, TYPE_UNSIGNED_565), 40, 30);
     }},
    {"empty blurLookupTexture1",
     {"blurLookupTexture1"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) { s.clear(var::blurLookupTexture1); }},
    {"empty blurLookupTexture2",
     {"blurLookupTexture2"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) { s.clear(var::blurLookupTexture2); }},
    {"empty curveLookupTexture",
     {"curveLookupTexture"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) { s.clear(var::curveLookupTexture); }},
    {"blurLookupTexture1 a column short",
     {"blurLookupTexture1"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       s.set(var::blurLookupTexture1, zeroed(Element::pixel(), 39, 30));
     }},
    {"blurLookupTexture2 a row short",
     {"blurLookupTexture2"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       s.set(var::blurLookupTexture2, zeroed(Element::pixel(), 40, 29));
     }},
    {"blurLookupTexture2 of one row",
     {"blurLookupTexture2"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       // Height 0 gives a single row, which is enough for a curve table but not for a blur image
       // that must cover 30 rows.
       s.set(var::blurLookupTexture2, zeroed(Element::pixel(), 40, 0));
     }},
    {"blurLookupTexture1 of 2-byte texels",
     {"blurLookupTexture1"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       s.set(var::blurLookupTexture1, zeroed(Element::texel(KIND_LA, TYPE_UNSIGNED_8), 40, 30));
     }},
    {"curveLookupTexture of 510 texels",
     {"curveLookupTexture"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       // Level 255 is read from texel 2 * 255 = 510, so at least 511 texels are needed and this
       // table is one short.
       s.set(var::curveLookupTexture, zeroed(Element::pixel(), 510, 0));
     }},
    {"curveLookupTexture of 510 texels in many rows",
     {"curveLookupTexture"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       // Has 2040 texels in total, yet is still refused: the table has to fit in one row.
       s.set(var::curveLookupTexture, zeroed(Element::pixel(), 510, 4));
     }},
    {"curveLookupTexture of 1-byte texels",
     {"curveLookupTexture"},
     [](Script& s, Ref<Allocation>&, Ref<Allocation>&) {
       // As many bytes as a table of 512 four-byte texels, so only the element size can cause the
       // refusal.
       s.set(var::curveLookupTexture, zeroed(Element::byte(), 2048, 0));
     }},
};

TEST_F(FilmBaseLaunch, RefusedLaunchesNameTheCulpritAndWriteNothing) {
  for (const Refusal& r : kRefusals) {
    // Restores a valid launch, undoing whatever the previous entry did to the script's variables.
    prepare(40, 30, 1);
    // A separate reference, so an entry that replaces or nulls the input does not touch the
    // fixture's in_.
    Ref<Allocation> in = in_;
    Ref<Allocation> out = zeroed(Element::pixel(), 40, 30);
    r.breakIt(script_, in, out);
    // Comes after breakIt, which may have swapped the output for another allocation or removed it.
    if (out) fillBytes(*out, kSentinel);
    try {
      script_.launch(kSlotFilmBase, in.get(), out.get());
      ADD_FAILURE() << r.what << ": launched";
    } catch (const Error& e) {
      const std::string message = e.what();
      for (const std::string& name : r.culprits) {
        EXPECT_THAT(message, HasSubstr(name)) << r.what;
      }
      // The message has to stay on a single line.
      EXPECT_EQ(message.find('\n'), std::string::npos) << r.what << ": " << message;
    }
    if (out) {
      EXPECT_TRUE(allBytesAre(*out, kSentinel)) << r.what;
    }
  }
}

TEST_F(FilmBaseLaunch, LimitsThemselvesAreAccepted) {
  // Blur images larger than the launch, undescribed 4-byte elements and a
  // curve table of exactly 511 texels are all within the limits.
  prepare(40, 30, 2);
  script_.set(var::blurLookupTexture1, zeroed(Element::pixel(), 41, 31));
  // The smallest table that still contains texel 510, the one for level 255.
  script_.set(var::curveLookupTexture, zeroed(Element::pixel(), 511, 0));
  // Elements without a described kind pass on their size of four bytes alone, whereas four-byte
  // elements described as RGB are refused.
  Ref<Allocation> in = zeroed(Element::undescribed(4), 40, 30);
  Ref<Allocation> out = zeroed(Element::undescribed(4), 40, 30);
  fillBytes(*out, kSentinel);
  EXPECT_NO_THROW(script_.launch(kSlotFilmBase, in.get(), out.get()));
  // Every element was written: alpha is 255.
  for (int32_t y = 0; y < out->rows(); ++y) {
    for (int32_t x = 0; x < out->width(); ++x) ASSERT_EQ(out->at(x, y)[3], 255);
  }
}

}  // namespace
}  // namespace filmlook
