// The module's conversions (script/convert-inl.h): each vector twin against
// its scalar rule, bit for bit, on every Highway target that is compiled in
// and that this CPU supports, over the edge values of every rule, random
// floats and a sweep of the whole bit range; and the scalar rules' own
// values at their edges.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "convert_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "script/convert-inl.h"
#include "support/float_cases.h"
#include "support/same_bits-inl.h"

#ifndef FILMLOOK_CONVERT_SIMD_TEST_ONCE_
#define FILMLOOK_CONVERT_SIMD_TEST_ONCE_
namespace filmlook {
namespace {

using test_support::bitsOf;
using test_support::kInf;
using test_support::kNaN;

TEST(ConvertScalar, RulesAtTheirEdges) {
  const struct {
    float f;
    int32_t toInt;
    uint8_t level;  // levelFloatToByte
  } cases[] = {
      {0.0f, 0, 0},          {-0.0f, 0, 0},        {7.9f, 7, 7},
      {-7.9f, -7, 0},        {255.0f, 255, 255},   {255.5f, 255, 255},
      {254.99998f, 254, 254}, {-0.5f, 0, 0},       {kNaN, 0, 0},
      {-kNaN, 0, 0},         {kInf, INT32_MAX, 255}, {-kInf, INT32_MIN, 0},
      {2147483648.0f, INT32_MAX, 255}, {-2147483648.0f, INT32_MIN, 0},
      {2147483520.0f, 2147483520, 255}, {-2147483520.0f, -2147483520, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script::toInt(c.f), c.toInt) << c.f;
    EXPECT_EQ(script::levelFloatToByte(c.f), c.level) << c.f;
  }
  // unitFloatToByte: c x 255 + 0.5, each rounded, then truncated.
  const struct {
    float c;
    uint8_t byte;
  } units[] = {{0.0f, 0},     {1.0f, 255},      {0.5f, 128},   {-0.001f, 0},
               {1.001f, 255}, {0.0019607f, 0},  {0.0019608f, 1},
               {kNaN, 0},     {kInf, 255},      {-kInf, 0}};
  for (const auto& u : units) {
    EXPECT_EQ(script::unitFloatToByte(u.c), u.byte) << u.c;
  }
  EXPECT_EQ(bitsOf(script::clampUnit(-0.0f)), bitsOf(-0.0f));
  EXPECT_EQ(bitsOf(script::clampUnit(kNaN)), bitsOf(kNaN));
  EXPECT_EQ(script::clampUnit(-3.0f), 0.0f);
  EXPECT_EQ(script::clampUnit(3.0f), 1.0f);
  EXPECT_EQ(script::indexToFloat(0xFFFFFFFFu), 4294967296.0f);
  EXPECT_EQ(script::indexToFloat(16777217u), 16777216.0f);  // ties to even
}

}  // namespace
}  // namespace filmlook
#endif  // FILMLOOK_CONVERT_SIMD_TEST_ONCE_

HWY_BEFORE_NAMESPACE();
namespace filmlook::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;
namespace cv = script::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using test_support::sweepInputs;
using test_support::HWY_NAMESPACE::expectSameBits;

void TestTruncationMatchesScalar() {
  const DF df;
  std::mt19937 rng(1);
  expectSameBits(
      "ToInt", sweepInputs(rng, -3e9f, 3e9f),
      [&](hn::Vec<DF> v) { return cv::ToInt(df, v); },
      [](float x) { return static_cast<uint32_t>(script::toInt(x)); });
  // TruncateInRange on the values it is given: magnitudes below 2^31.
  std::vector<float> inRange;
  for (float x : sweepInputs(rng, -2.1e9f, 2.1e9f)) {
    if (x == x && x > -2147483648.0f && x < 2147483648.0f) inRange.push_back(x);
  }
  expectSameBits(
      "TruncateInRange", inRange,
      [&](hn::Vec<DF> v) { return cv::TruncateInRange(df, v); },
      [](float x) { return static_cast<uint32_t>(script::toInt(x)); });
}

void TestPackingMatchesScalar() {
  const DF df;
  std::mt19937 rng(2);
  expectSameBits(
      "UnitFloatToLevel", sweepInputs(rng, -0.1f, 1.1f),
      [&](hn::Vec<DF> v) { return cv::UnitFloatToLevel(df, v); },
      [](float x) {
        return static_cast<uint32_t>(script::unitFloatToByte(x));
      });
  expectSameBits(
      "LevelFloatToLevel", sweepInputs(rng, -10.0f, 270.0f),
      [&](hn::Vec<DF> v) { return cv::LevelFloatToLevel(df, v); },
      [](float x) {
        return static_cast<uint32_t>(script::levelFloatToByte(x));
      });
}

void TestClampMatchesScalar() {
  const DF df;
  std::mt19937 rng(3);
  // NaN and -0 come back with their bits.
  expectSameBits(
      "ClampUnit", sweepInputs(rng, -0.1f, 1.1f),
      [&](hn::Vec<DF> v) { return cv::ClampUnit(df, v); },
      [](float x) { return test_support::bitsOf(script::clampUnit(x)); });
}

void TestIndexToFloatMatchesScalar() {
  const DF df;
  const hn::RebindToUnsigned<DF> du;
  std::mt19937 rng(4);
  // The inputs are taken as bit patterns: every 65521st uint32, the edges of
  // float's 24-bit mantissa and of 2^31, and random ones.
  std::vector<float> patterns;
  for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 65521) {
    patterns.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
  }
  for (uint32_t edge : {0u, 1u, 16777215u, 16777216u, 16777217u, 16777219u,
                        0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFF7Fu,
                        0xFFFFFF80u, 0xFFFFFFFFu}) {
    patterns.push_back(std::bit_cast<float>(edge));
  }
  for (int i = 0; i < 100000; ++i) {
    patterns.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
  }
  expectSameBits(
      "IndexToFloat", patterns,
      [&](hn::Vec<DF> v) { return cv::IndexToFloat(df, hn::BitCast(du, v)); },
      [](float x) {
        return test_support::bitsOf(
            script::indexToFloat(std::bit_cast<uint32_t>(x)));
      });
}

}  // namespace
}  // namespace filmlook::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook {
namespace {

HWY_BEFORE_TEST(ConvertSimd);
HWY_EXPORT_AND_TEST_P(ConvertSimd, TestTruncationMatchesScalar);
HWY_EXPORT_AND_TEST_P(ConvertSimd, TestPackingMatchesScalar);
HWY_EXPORT_AND_TEST_P(ConvertSimd, TestClampMatchesScalar);
HWY_EXPORT_AND_TEST_P(ConvertSimd, TestIndexToFloatMatchesScalar);

}  // namespace
}  // namespace filmlook
#endif  // HWY_ONCE
