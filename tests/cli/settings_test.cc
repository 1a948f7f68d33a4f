/*
 * Checks the table of number settings, the brightness curves and the vignette's gain. The table
 * tests walk numberSettings() and use each entry's own get and set, so a new entry is covered
 * without new code here. The brightness tests tie three functions together: a brightness snaps to
 * a row, the row gives a 256-level mapping, and the row leads back to its brightness. The last
 * test grades a flat picture with apply() and compares it with the formula in the help.
 */
#include "look/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "host/script.h"
#include "look/apply.h"
#include "look/style.h"
#include "look/tone_table.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

TEST(Settings, DefaultsComeFromTheTableAndLieInTheirRanges) {
  const Settings s;
  EXPECT_EQ(s.style, kDefaultStyle);
  std::set<std::string_view> names;
  for (const NumberSetting& n : numberSettings()) {
    EXPECT_TRUE(names.insert(n.option).second) << n.option;
    // No default means an empty optional on both sides, and the two range checks below are then
    // skipped.
    EXPECT_EQ(n.get(s), n.defaultValue) << n.option;
    if (n.defaultValue) {
      EXPECT_GE(*n.defaultValue, n.min) << n.option;
      EXPECT_LE(*n.defaultValue, n.max) << n.option;
    }
    EXPECT_LT(n.min, n.max) << n.option;
    EXPECT_FALSE(n.help.empty()) << n.option;
    // Addresses are compared: a lookup by option or by key must give the table's own entry, not a
    // copy.
    EXPECT_EQ(findNumberSetting(n.option), &n);
    EXPECT_EQ(findNumberSetting(n.key), &n);
  }
  EXPECT_NO_THROW(validate(s));
  EXPECT_EQ(findNumberSetting("sparkle"), nullptr);
}

TEST(Settings, EachSetterReachesItsOwnField) {
  for (const NumberSetting& n : numberSettings()) {
    Settings s;
    // One field gets its maximum and then every entry is read back, so a setter that also changes
    // another entry's value shows up.
    n.set(s, n.max);
    for (const NumberSetting& other : numberSettings()) {
      EXPECT_EQ(other.get(s),
                &other == &n ? std::optional<float>(n.max) : other.defaultValue)
          << n.option << " moved " << other.option;
    }
  }
}

TEST(Settings, ValidateNamesTheSettingAndItsRange) {
  Settings s;
  s.vignette = 1.5f;
  try {
    validate(s);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "vignette 1.5 is outside 0 to 1");
  }
  for (const NumberSetting& n : numberSettings()) {
    // NaN compares false with both bounds, so a check for only "below min or above max" would let
    // it through.
    for (const float bad : {n.min - 0.01f, n.max + 0.01f,
                            std::numeric_limits<float>::quiet_NaN()}) {
      Settings t;
      n.set(t, bad);
      EXPECT_THROW(validate(t), Error) << n.option << " " << bad;
    }
  }
}

// A whole-number setting refuses fractions; a styled setting left at auto
// takes the style's value, else its fallback, and a value given wins.
TEST(Settings, WholeNumbersAndStyledValues) {
  Settings s;
  s.grainSeed = 2.5f;
  try {
    validate(s);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "grain-seed 2.5 is not a whole number");
  }
  const NumberSetting& threshold = *findNumberSetting("halation-threshold");
  Settings t;
  EXPECT_EQ(settingValue(threshold, t, std::nullopt), 0.8f);
  EXPECT_EQ(settingValue(threshold, t, 0.6f), 0.6f);
  t.halationThreshold = 0.9f;
  EXPECT_EQ(settingValue(threshold, t, 0.6f), 0.9f);
  for (const NumberSetting& n : numberSettings()) {
    // Only the styled settings are auto by default besides the stretches.
    EXPECT_EQ(n.styleFallback.has_value(),
              !n.defaultValue.has_value() && n.option.substr(0, 7) != "stretch")
        << n.option;
  }
}

// Rows are steps of 0.05 from -1, so the row is (b + 1) x 20 to the nearest: 0.124 gives 22.48,
// row 22, and 0.126 gives 22.52, row 23.
TEST(Settings, BrightnessRows) {
  EXPECT_EQ(brightnessRow(-1.0f), 0);
  EXPECT_EQ(brightnessRow(0.0f), 20);
  EXPECT_EQ(brightnessRow(0.05f), 21);
  EXPECT_EQ(brightnessRow(0.124f), 22);
  EXPECT_EQ(brightnessRow(0.126f), 23);
  EXPECT_EQ(brightnessRow(1.0f), kBrightnessRows - 1);
}

TEST(Settings, BrightnessMappings) {
  // Row 20 is brightness 0. With a = 0.5 the formula below has 1 / a - 2 = 0, which leaves each
  // level as it is.
  const std::array<uint8_t, 256> zero = brightnessMapping(20);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(zero[x], x);
  // Brightness 1: Schlick's bias with a = 0.7. For level 128, t = 128 / 255
  // and 255 t / ((1 / 0.7 - 2)(1 - t) + 1) = 178.9.
  const std::array<uint8_t, 256> up = brightnessMapping(40);
  EXPECT_EQ(up[128], 179);
  const std::array<uint8_t, 256> down = brightnessMapping(0);
  EXPECT_EQ(down[128], 77);  // a = 0.3: 76.9
  for (int row = 0; row < kBrightnessRows; ++row) {
    const std::array<uint8_t, 256> m = brightnessMapping(row);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[255], 255);
    // The curve may stay level but not fall, or a lighter input could come out darker than a
    // darker one.
    for (int x = 1; x < 256; ++x) EXPECT_GE(m[x], m[x - 1]) << row;
    if (row > 0) {
      EXPECT_GE(m[128], brightnessMapping(row - 1)[128]);
    }
  }
}

TEST(Settings, BrightnessOfARowIsTheDecimalStep) {
  for (int row = 0; row < kBrightnessRows; ++row) {
    const float b = brightnessOfRow(row);
    EXPECT_EQ(brightnessRow(b), row);
    // The float that the step's decimal reads as ("0.35" for row 27).
    EXPECT_EQ(b, std::stof(formatSettingValue(b))) << row;
    EXPECT_NEAR(b, -1.0 + row * 0.05, 1e-7) << row;
  }
  // 0.07 lies at 21.4, so it snaps to row 21 and reads back as 0.05; -0.33 lies at 13.4, row 13,
  // and reads back as -0.35.
  EXPECT_EQ(brightnessOfRow(brightnessRow(0.07f)), 0.05f);
  EXPECT_EQ(brightnessOfRow(brightnessRow(-0.33f)), -0.35f);
}

// The help says what the vignette does at the centre: a gain of
// 1 + kVignetteCentreLift x strength on a flat grey with nothing else.
TEST(Settings, VignetteGainAtTheCentreIsTheOneTheHelpGives) {
  const NumberSetting* v = findNumberSetting("vignette");
  ASSERT_NE(v, nullptr);
  EXPECT_NE(std::string(v->help).find("1 + " +
                                      formatSettingValue(kVignetteCentreLift) +
                                      " x strength"),
            std::string::npos)
      << v->help;
  Script script;
  // apply() changes the picture in place, so each strength starts from a new flat one.
  for (const float strength : {*v->defaultValue, 0.5f, 1.0f}) {
    // 65 x 65: pixel (32, 32) lies at the centre exactly.
    Ref<Allocation> flat = Allocation::create(Element::pixel(), 65, 65);
    for (int32_t y = 0; y < 65; ++y) {
      for (int32_t x = 0; x < 65; ++x) {
        uint8_t* p = flat->at(x, y);
        p[0] = p[1] = p[2] = 160;
        p[3] = 255;
      }
    }
    Settings s;
    s.style = "neutral";
    s.glow = 0.0f;
    s.vignette = strength;
    apply(script, *flat, s, StyleBook::builtin());
    const double gain = 1.0 + kVignetteCentreLift * strength;
    // Half a level allows for rounding to a byte, the 1e-3 for float error.
    EXPECT_NEAR(flat->at(32, 32)[0], 160.0 * gain, 0.5 + 1e-3) << strength;
    // The corners are darker than the flat grey.
    EXPECT_LT(flat->at(0, 0)[0], 160) << strength;
  }
}

}  // namespace
}  // namespace filmlook::look
