/*
 * Checks the table sampleMonotoneCurve builds from control points, and how levelToByte rounds. The
 * table has two entries a level: entry 2v is level v, entry 2v + 1 the half level above it. The
 * tests compare exact values at whole levels and use order or bounds where half levels come in.
 */
#include "look/monotone_curve.h"

#include <gtest/gtest.h>

#include <vector>

namespace filmlook::look {
namespace {

// Equal neighbours pass, so flat stretches count as ordered.
bool nonDecreasing(const CurveSamples& s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] < s[i - 1]) return false;
  }
  return true;
}

TEST(MonotoneCurve, NoPointsOrTwoEndsGiveTheIdentity) {
  const ControlPoint ends[] = {{0, 0}, {255, 255}};
  for (const CurveSamples& s :
       {sampleMonotoneCurve({}), sampleMonotoneCurve(ends)}) {
    for (int v = 0; v < 256; ++v) EXPECT_EQ(s[2 * v], v);
    // A half level v + 0.5 lies on a tie: either neighbour will do.
    for (int v = 0; v < 255; ++v) {
      EXPECT_GE(s[2 * v + 1], v);
      EXPECT_LE(s[2 * v + 1], v + 1);
    }
  }
}

TEST(MonotoneCurve, PassesThroughItsPointsAndIsFlatOutside) {
  const ControlPoint p[] = {{40, 30}, {100, 140}, {180, 200}, {220, 250}};
  const CurveSamples s = sampleMonotoneCurve(p);
  for (const ControlPoint& c : p)
    EXPECT_EQ(s[static_cast<size_t>(2 * c.x)], c.y);
  // Outside the points the nearest end's y holds: 30 up to level 40, 250 from level 220.
  for (int v = 0; v <= 40; ++v) EXPECT_EQ(s[2 * v], 30);
  for (int v = 220; v < 256; ++v) EXPECT_EQ(s[2 * v], 250);
  EXPECT_TRUE(nonDecreasing(s));
}

TEST(MonotoneCurve, ASteepStepDoesNotOvershoot) {
  // A natural cubic spline through these rings below 0 and above 255
  // around the step; the monotone one stays within each interval's ends.
  const ControlPoint p[] = {{0, 0}, {120, 10}, {136, 245}, {255, 255}};
  const CurveSamples s = sampleMonotoneCurve(p);
  EXPECT_TRUE(nonDecreasing(s));
  for (int v = 0; v <= 120; ++v) EXPECT_LE(s[2 * v], 10);
  for (int v = 136; v < 256; ++v) EXPECT_GE(s[2 * v], 245);
}

TEST(MonotoneCurve, APeakStaysThePeak) {
  const ControlPoint p[] = {{0, 0}, {128, 200}, {255, 0}};
  const CurveSamples s = sampleMonotoneCurve(p);
  uint8_t top = 0;
  for (const uint8_t v : s) top = std::max(top, v);
  EXPECT_EQ(top, 200);
  // Entry 256 is level 128, so the loops below meet at the peak and cover half levels too.
  EXPECT_EQ(s[256], 200);
  for (size_t i = 1; i <= 256; ++i) EXPECT_GE(s[i], s[i - 1]);
  for (size_t i = 257; i < s.size(); ++i) EXPECT_LE(s[i], s[i - 1]);
}

TEST(MonotoneCurve, FlatPartsStayFlat) {
  const ControlPoint p[] = {{0, 50}, {100, 50}, {200, 180}, {255, 180}};
  const CurveSamples s = sampleMonotoneCurve(p);
  // A slope carried over from the rise after level 100 would bend this stretch away from 50.
  for (int v = 0; v <= 100; ++v) EXPECT_EQ(s[2 * v], 50);
  for (int v = 200; v < 256; ++v) EXPECT_EQ(s[2 * v], 180);
}

TEST(LevelToByte, RoundsAndClamps) {
  EXPECT_EQ(levelToByte(-3.0), 0);
  EXPECT_EQ(levelToByte(0.49), 0);
  EXPECT_EQ(levelToByte(0.5), 1);
  EXPECT_EQ(levelToByte(254.5), 255);
  // Converting 1e30 straight to an integer type is undefined, so the clamp has to come first.
  EXPECT_EQ(levelToByte(1e30), 255);
  // NaN fails every ordered comparison, so a plain pair of range checks would let it through.
  EXPECT_EQ(levelToByte(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace filmlook::look
