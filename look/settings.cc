/*
 * Works from one table of number settings: filling in defaults, finding a setting by name,
 * resolving automatic values, checking ranges and formatting values. Each row carries two function
 * pointers to one Settings field, so the loops read and write fields without knowing which field
 * it is or whether it can be empty. settingValue() does no checking of its own, so validate() has
 * to come before it. Brightness has two further functions, which turn a value into a row number
 * and back.
 */
#include "look/settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "runtime/error.h"

namespace filmlook::look {
namespace {

// The field is a template argument, so each instance is an ordinary function whose address fits
// NumberSetting::get. A plain float is never reported as empty, so settingValue() returns it
// without looking at the style.
template <float Settings::*Field>
std::optional<float> getPlain(const Settings& s) {
  return s.*Field;
}
// A plain field cannot hold "automatic": an empty value is stored as 0, not as the row's default.
template <float Settings::*Field>
void setPlain(Settings& s, std::optional<float> v) {
  s.*Field = v.value_or(0.0f);
}
template <std::optional<float> Settings::*Field>
std::optional<float> getOptional(const Settings& s) {
  return s.*Field;
}
// Empty is stored as it is, so passing nullopt puts the setting back to automatic.
template <std::optional<float> Settings::*Field>
void setOptional(Settings& s, std::optional<float> v) {
  s.*Field = v;
}

// Expands to two initialisers in the order of NumberSetting's get and set members, so a row names
// its field once and the pair cannot disagree.
#define FILMLOOK_PLAIN(field) \
  &getPlain<&Settings::field>, &setPlain<&Settings::field>
// For fields that may be empty. The macro has to match the field's declared type; the wrong one
// does not compile.
#define FILMLOOK_OPTIONAL(field) \
  &getOptional<&Settings::field>, &setOptional<&Settings::field>

// Defaults chosen on real photos (the bundled coffee.png, 12-megapixel
// shots): a visible but gentle vignette and a soft glow towards the edges.
constexpr std::array<NumberSetting, 17> kNumberSettings{{
    {"vignette", "vignette", 0.3f, 0.0f, 1.0f,
     "vignette strength: 0 none; it darkens towards the corners and "
     "brightens the centre, by 1 + 0.15 x strength (1.045 at the default, "
     "1.15 at 1)",
     FILMLOOK_PLAIN(vignette), std::nullopt, false},
    {"glow", "glow", 0.25f, 0.0f, 1.0f,
     "weight of the blurred copies away from the centre (a soft glow)",
     FILMLOOK_PLAIN(glow), std::nullopt, false},
    {"blur-mix", "blur_mix", 0.5f, 0.0f, 1.0f,
     "mix of the two blurred copies: 0 the fine blur, 1 the wide blur",
     FILMLOOK_PLAIN(blurMix), std::nullopt, false},
    {"saturation", "saturation", 1.0f, 0.0f, 2.0f,
     "colour saturation: 0 grey, 1 unchanged, 2 doubled (times the style's "
     "own)",
     FILMLOOK_PLAIN(saturation), std::nullopt, false},
    {"fade", "fade", 0.0f, 0.0f, 1.0f,
     "cross-fade of the style's curves towards its faded print curves",
     FILMLOOK_PLAIN(fade), std::nullopt, false},
    {"brightness", "brightness", 0.0f, -1.0f, 1.0f,
     "brightness in steps of 0.05 (another value runs as the nearest step, "
     "with a warning): mid-grey moves by up to 51 levels",
     FILMLOOK_PLAIN(brightness), std::nullopt, false},
    {"stretch-x", "stretch_x", std::nullopt, 0.0f, 4.0f,
     "horizontal stretch of the vignette; auto keeps it round in the picture "
     "(width / longer side)",
     FILMLOOK_OPTIONAL(stretchX), std::nullopt, false},
    {"stretch-y", "stretch_y", std::nullopt, 0.0f, 4.0f,
     "vertical stretch of the vignette; auto: height / longer side",
     FILMLOOK_OPTIONAL(stretchY), std::nullopt, false},
    {"blur-radius", "blur_radius", 1.0f, 0.25f, 4.0f,
     "scale of both blur radii, which follow the picture's size",
     FILMLOOK_PLAIN(blurRadius), std::nullopt, false},
    // Grain and halation default to "auto": the style's value, or the
    // fallback (no grain, no halation) for styles without one.
    {"grain", "grain", std::nullopt, 0.0f, 1.0f,
     "film grain strength, strongest in the mid-tones; auto: the style's, "
     "else 0 (none)",
     FILMLOOK_OPTIONAL(grain), 0.0f, false},
    {"grain-size", "grain_size", std::nullopt, 0.25f, 4.0f,
     "grain size, a share of the picture's size so the grain looks the same "
     "at every output size; auto: the style's, else 1",
     FILMLOOK_OPTIONAL(grainSize), 1.0f, false},
    {"grain-colour", "grain_colour", std::nullopt, 0.0f, 1.0f,
     "grain colour: 0 the same in every channel, 1 apart in each; auto: the "
     "style's, else 0",
     FILMLOOK_OPTIONAL(grainColour), 0.0f, false},
    {"grain-seed", "grain_seed", std::nullopt, 0.0f, 65535.0f,
     "whole number choosing the grain pattern; auto: the style's, else 0 "
     "(the same bytes on every run)",
     FILMLOOK_OPTIONAL(grainSeed), 0.0f, true},
    {"halation", "halation", std::nullopt, 0.0f, 1.0f,
     "halation: a warm red glow around bright lights; auto: the style's, "
     "else 0 (none)",
     FILMLOOK_OPTIONAL(halation), 0.0f, false},
    {"halation-radius", "halation_radius", std::nullopt, 0.25f, 4.0f,
     "spread of the halation, a share of the picture's diagonal (red "
     "widest); auto: the style's, else 1",
     FILMLOOK_OPTIONAL(halationRadius), 1.0f, false},
    {"halation-threshold", "halation_threshold", std::nullopt, 0.0f, 1.0f,
     "brightness (a share of white) above which light spreads into "
     "halation; auto: the style's, else 0.8",
     FILMLOOK_OPTIONAL(halationThreshold), 0.8f, false},
    {"lut-strength", "lut_strength", 1.0f, 0.0f, 1.0f,
     "strength of a 3-D LUT (--lut, a style's lut): 0 the picture before "
     "it, 1 the LUT in full",
     FILMLOOK_PLAIN(lutStrength), std::nullopt, false},
}};

#undef FILMLOOK_PLAIN
#undef FILMLOOK_OPTIONAL

}  // namespace

// The float members have no initialisers of their own, so this loop is what gives them a value: a
// new plain float in Settings needs a row in the table, or it stays indeterminate. Rows with an
// empty default leave their optional field empty.
Settings::Settings() : style(kDefaultStyle) {
  for (const NumberSetting& n : kNumberSettings) n.set(*this, n.defaultValue);
}

std::span<const NumberSetting> numberSettings() { return kNumberSettings; }

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid for the whole run.
const NumberSetting* findNumberSetting(std::string_view name) {
  for (const NumberSetting& n : kNumberSettings) {
    if (n.option == name || n.key == name) return &n;
  }
  return nullptr;
}

std::string formatSettingValue(std::optional<float> value) {
  if (!value) return "auto";
  std::array<char, 32> buf{};
  // to_chars writes the shortest digits that read back as the same float, whatever the locale:
  // 0.3f gives 0.3, not 0.300000012. It adds no terminating zero, so the string's end is taken
  // from r.ptr.
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *value);
  return std::string(buf.data(), r.ptr);
}

float settingValue(const NumberSetting& n, const Settings& settings,
                   std::optional<float> styleValue) {
  // The user's own value wins over the style's, even when it is 0: grain set to 0 turns off the
  // grain of a style that gives 0.3.
  if (const std::optional<float> v = n.get(settings)) return *v;
  if (styleValue) return *styleValue;
  // stretch-x and stretch-y have neither a fallback nor a default, so without a style value they
  // come out as 0 here; the picture's shape plays no part.
  return n.styleFallback.value_or(n.defaultValue.value_or(0.0f));
}

void validateValue(const NumberSetting& n, float v) {
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  // Both ends of the range pass.
  if (!(v >= n.min && v <= n.max)) {
    throw Error(std::string(n.option) + " " + formatSettingValue(v) +
                " is outside " + formatSettingValue(n.min) + " to " +
                formatSettingValue(n.max));
  }
  // 7 passes and 7.5 is refused. Only grain-seed asks for this, and a float holds each whole
  // number up to its limit of 65535 exactly.
  if (n.whole && v != std::floor(v)) {
    throw Error(std::string(n.option) + " " + formatSettingValue(v) +
                " is not a whole number");
  }
}

void validate(const Settings& settings) {
  for (const NumberSetting& n : kNumberSettings) {
    // Automatic settings have no number to check and are skipped. The first row that fails throws,
    // so the message names one setting even when several are wrong.
    if (const std::optional<float> v = n.get(settings)) validateValue(n, *v);
  }
  if (settings.style.empty()) throw Error("style: no style named");
}

int brightnessRow(float brightness) {
  // A validated brightness lies in [-1, 1]; anything else is clamped.
  const double steps = (static_cast<double>(brightness) + 1.0) /
                       static_cast<double>(kBrightnessStep);
  // Negated so that NaN goes to row 0 as well. Both limits are applied before the cast, because
  // converting a double that does not fit an int is undefined.
  if (!(steps > 0.0)) return 0;
  if (steps >= kBrightnessRows - 1) return kBrightnessRows - 1;
  // kBrightnessStep as a float is slightly above 0.05, so 0.35 gives a quotient just under 27;
  // rounding to nearest selects row 27 where truncation would give 26.
  return static_cast<int>(std::floor(steps + 0.5));
}

float brightnessOfRow(int row) {
  // (row - 20) / 20 rounded once: the float a decimal step like 0.35 reads
  // as, so that a value on a step compares equal to the one it selects.
  constexpr int kHalf = (kBrightnessRows - 1) / 2;
  // Row 27 gives 7 / 20, the float 0.35, which brightnessRow() takes back to 27. Rows 0, 20 and 40
  // give -1, 0 and 1; the row is not clamped.
  return static_cast<float>(static_cast<double>(row - kHalf) /
                            static_cast<double>(kHalf));
}

}  // namespace filmlook::look
