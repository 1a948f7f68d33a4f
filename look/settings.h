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

}  // namespace filmlook::look
