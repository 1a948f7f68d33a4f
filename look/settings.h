// The film look's settings: one table gives each its name, default, range
// and help text. The command line and the Python module both read it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace filmlook::look {

// The settings of one film-look run. A default-constructed Settings holds
// every default of settingTable().
struct Settings {
  Settings();

  std::string style;              // name of a style in the StyleBook in use
  float vignette;                 // vignetteStrength
  float glow;                     // blurStrength
  float blurMix;                  // blurBlend
  float saturation;               // multiplied by the style's own saturation
  float fade;                     // blendStyleFac; 1 - fade is blendStyleFacInv
  float brightness;               // picks a row of brightnessSource
  std::optional<float> stretchX;  // empty: follow the picture's shape
  std::optional<float> stretchY;
  float blurRadius;  // scale of both blur radii
  float lutStrength;  // mix of the style's 3-D LUT with the picture before it
  // Grain and halation; empty: the style's value, or the table's fallback
  // (NumberSetting::styleFallback) when the style has none.
  std::optional<float> grain;              // strength
  std::optional<float> grainSize;          // lattice spacing, times the default
  std::optional<float> grainColour;        // 0 mono .. 1 colour
  std::optional<float> grainSeed;          // a whole number
  std::optional<float> halation;           // strength
  std::optional<float> halationRadius;     // spread, times the default
  std::optional<float> halationThreshold;  // share of white above which light spreads
};

// One number-valued setting.
struct NumberSetting {
  std::string_view option;            // command-line name, without "--"
  std::string_view key;               // Python keyword
  std::optional<float> defaultValue;  // empty: automatic (the help says how)
  float min;                          // inclusive range
  float max;
  std::string_view help;  // one sentence, without the default and range
  std::optional<float> (*get)(const Settings&);
  void (*set)(Settings&, std::optional<float>);
  // Non-empty for a setting a style may give: "auto" (empty) then means the
  // style's value, or this one when the style has none.
  std::optional<float> styleFallback;
  bool whole;  // only whole numbers
};

// The style is the one setting that is not a number.
inline constexpr std::string_view kStyleOption = "style";
inline constexpr std::string_view kDefaultStyle = "classic";
inline constexpr std::string_view kStyleHelp =
    "look to apply: a built-in style or one from a style file";

// The number-valued settings, in the order the help lists them.
std::span<const NumberSetting> numberSettings();

// The entry whose option or key is `name`, or null.
const NumberSetting* findNumberSetting(std::string_view name);

// The value of setting `n` in `settings`, with an empty styled setting
// taken from `styleValue` (the style's own, if it has one) or the
// fallback.
float settingValue(const NumberSetting& n, const Settings& settings,
                   std::optional<float> styleValue);

// Throws Error naming the setting when `value` is NaN, outside the range of
// `n` or, for a whole-number setting, not whole; `where` prefixes the
// message ("grain 1.5 is outside 0 to 1").
void validateValue(const NumberSetting& n, float value);

// "0.3", "auto" for an empty default.
std::string formatSettingValue(std::optional<float> value);

// Throws Error naming the setting when a value is NaN or outside its range:
// "vignette 1.5 is outside 0 to 1".
void validate(const Settings& settings);

// Brightness is applied in steps: the row of brightnessSource that a value
// selects is round((brightness + 1) / kBrightnessStep).
inline constexpr float kBrightnessStep = 0.05f;
inline constexpr int kBrightnessRows = 41;  // -1 to 1
int brightnessRow(float brightness);
// The brightness that row stands for: the value a run really applies.
float brightnessOfRow(int row);

// The vignette's gain at the picture's centre is 1 + kVignetteCentreLift x
// vignette: a vignette brightens the middle as it darkens the corners.
inline constexpr float kVignetteCentreLift = 0.15f;

}  // namespace filmlook::look
