// The halation blend on chosen pixels, the strength's rounding, and the
// launch check's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "halation/halation.h"
#include "halation/halation_check.h"
#include "runtime/error.h"

namespace filmlook {
namespace {

// One pixel through the scalar row: in, glow texel, strength -> out.
TEST(Halation, BlendsTowardsWhiteByTheGlow) {
  struct Row {
    uint8_t in[4], glow[4];
    uint32_t strength;
    uint8_t out[4];
  };
  // Third row, red: (255 - 100) * 200 * 128 = 3968000, which shifted right by 16 is 60, so 100
  // becomes 160. The shift drops the fraction, so black under full glow at strength 256 stops at
  // 254 (65025 * 256 >> 16), and a glow of 1 adds nothing to black, since 255 * 256 >> 16 is 0.
  const Row rows[] = {
      // (255 - in) * G * A >> 16 per channel; alpha is kept, its glow unused.
      {{0, 0, 0, 255}, {255, 255, 255, 255}, 256, {254, 254, 254, 255}},
      {{0, 0, 0, 7}, {255, 140, 60, 0}, 256, {254, 139, 59, 7}},
      {{100, 100, 100, 255}, {200, 100, 50, 9}, 128, {160, 130, 115, 255}},
      {{255, 254, 1, 0}, {255, 255, 255, 255}, 256, {255, 254, 254, 0}},
      {{12, 34, 56, 78}, {0, 0, 0, 255}, 256, {12, 34, 56, 78}},
      {{12, 34, 56, 78}, {255, 255, 255, 255}, 0, {12, 34, 56, 78}},
      {{0, 0, 0, 0}, {1, 1, 1, 1}, 256, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    // The glow image is a single texel with rows 4 bytes apart, so the launch has to stay on row 0
    // and the span 0 .. 1.
    const halation::HalationParams p{r.strength, r.glow, 4, 1, 1};
    uint8_t out[4];
    const RowLaunch l{r.in, out, 0};
    halation::halation_row(p, &l, 0, 1);
    for (int c = 0; c < 4; ++c) {
      // Each expected byte worked by hand from the formula above.
      EXPECT_EQ(out[c], r.out[c]) << "channel " << c << " of in "
                                  << int{r.in[c]} << ", glow "
                                  << int{r.glow[c]} << ", strength "
                                  << r.strength;
    }
  }
}

TEST(Halation, StrengthOfASetting) {
  struct Row {
    float setting;
    uint32_t strength;
  };
  // The expected strengths are the setting times 256, rounded to nearest: 0.001 gives 0.256 and so
  // 0, 0.002 gives 0.512 and so 1, 0.998 gives 255.488 and so 255. Settings above 1 are held at
  // 256; negative ones and NaN give 0.
  for (const Row r : {Row{0, 0}, Row{-1, 0}, Row{NAN, 0}, Row{1, 256},
                      Row{2, 256}, Row{0.5f, 128}, Row{0.001f, 0},
                      Row{0.002f, 1}, Row{0.998f, 255}}) {
    EXPECT_EQ(halation::halationStrength(r.setting), r.strength)
        << r.setting;
  }
}

TEST(Halation, LaunchCheckRefuses) {
  std::vector<uint8_t> texels(4 * 10 * 6);
  const halation::HalationParams good{256, texels.data(), 40, 10, 6};
  EXPECT_NO_THROW(halation::checkHalation("halation", good, 10, 0, 6));
  // A launch may be smaller than the glow image: here three of its ten columns, on its last row.
  EXPECT_NO_THROW(halation::checkHalation("halation", good, 3, 5, 1));
  // A window of picture rows 20 .. 25.
  EXPECT_NO_THROW(halation::checkHalation(
      "halation", {256, texels.data(), 40, 10, 6, 20}, 10, 20, 6));
  struct Row {
    halation::HalationParams p;
    int32_t width, firstRow, rows;
    const char* message;
  };
  // The 36-byte case launches only 9 columns, which would fit in 36 bytes; it is refused because
  // the image itself declares 10 texels, or 40 bytes, a row.
  const Row rows[] = {
      {{256, nullptr, 40, 10, 6}, 10, 0, 6,
       "halation: no glow image; bind one"},
      {{257, texels.data(), 40, 10, 6}, 10, 0, 6,
       "halation: strength 257 is above 256"},
      {{256, texels.data(), 36, 10, 6}, 9, 0, 6,
       "halation: the glow image's rows are 36 bytes apart, less than 10 "
       "texels of 4 bytes"},
      {good, 11, 0, 6,
       "halation: the glow image holds 10 columns of rows 0 .. 5, not the "
       "launch's 11 columns of rows 0 .. 5"},
      {good, 10, 4, 3,
       "halation: the glow image holds 10 columns of rows 0 .. 5, not the "
       "launch's 10 columns of rows 4 .. 6"},
      {{256, texels.data(), 40, 10, 6, 20}, 10, 19, 2,
       "halation: the glow image holds 10 columns of rows 20 .. 25, not the "
       "launch's 10 columns of rows 19 .. 20"},
  };
  for (const Row& r : rows) {
    // A check that returns without throwing is recorded as a failure and the loop goes on, so one
    // run reports every row that was wrongly accepted.
    try {
      halation::checkHalation("halation", r.p, r.width, r.firstRow, r.rows);
      ADD_FAILURE() << r.message << ": not refused";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

}  // namespace
}  // namespace filmlook
