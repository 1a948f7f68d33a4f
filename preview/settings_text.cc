// Settings to and from text: the preview's query parameters and the
// command line it shows.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "look/text_file.h"
#include "preview/preview.h"
#include "runtime/error.h"

namespace filmlook::preview {
namespace {

// Counted in bytes and applied to the style name too: 64 pass, 65 are refused, so the error
// messages below quote at most 64 bytes of a value.
constexpr size_t kMaxValueLength = 64;

bool needsQuotes(std::string_view s) {
  // Unquoted, an empty argument would vanish from the command line; it goes out as ''.
  if (s.empty()) return true;
  for (const char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == '/' || c == ',' || c == ':' ||
                       c == '+' || c == '=' || c == '@' || c == '%';
    // Anything outside the list is quoted, blanks and the bytes of non-ASCII letters included.
    if (!plain) return true;
  }
  return false;
}

std::string shellQuoted(std::string_view s) {
  if (!needsQuotes(s)) return std::string(s);
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      // No escape works inside single quotes, so the quote is closed, an escaped one added and a
      // new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// " --option value" for each setting of `settings` that differs from its
// default, but those `skip` says a style file holds.
std::string optionsOf(const look::Settings& settings,
                      bool (*skip)(const look::NumberSetting&)) {
  const look::Settings defaults;
  std::string out;
  for (const look::NumberSetting& n : look::numberSettings()) {
    const std::optional<float> v = n.get(settings);
    // Two empty values compare equal, so a setting left automatic by default is written only once
    // it has a number.
    if (v == n.get(defaults) || (skip && skip(n))) continue;
    out += " --" + std::string(n.option) + " " + look::formatSettingValue(v);
  }
  return out;
}

bool styleHolds(const look::NumberSetting& n) {
  return n.styleFallback.has_value() || n.option == "saturation";
}

// The key of a style-file line ("saturation" of "saturation = 0.9 # x").
std::string_view keyOf(std::string_view line) {
  // The comment is cut first, so an equals sign behind # makes no key; a line without one gives an
  // empty key.
  line = line.substr(0, line.find('#'));
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return look::trimBlanks(line.substr(0, eq));
}

}  // namespace

// Starts from the defaults, so settings not named keep theirs, and of two pairs with one name the
// later wins. The first bad pair throws and nothing is returned.
look::Settings settingsFromPairs(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const look::StyleBook& styles) {
  look::Settings s;
  for (const auto& [name, value] : pairs) {
    if (value.size() > kMaxValueLength) {
      throw Error(name + ": value longer than " +
                  std::to_string(kMaxValueLength) + " characters");
    }
    if (name == look::kStyleOption) {
      if (styles.find(value) == nullptr) {
        throw Error("style \"" + value + "\" is not known");
      }
      s.style = value;
      continue;
    }
    const look::NumberSetting* n = look::findNumberSetting(name);
    // The found setting must carry exactly this name, whatever else the lookup accepts.
    if (n == nullptr || n->option != name) {
      throw Error("\"" + name + "\" is not a setting");
    }
    // Only a setting without a default value can be cleared; for others "auto" goes on to the
    // number parser.
    if (value == "auto" && !n->defaultValue) {
      n->set(s, std::nullopt);
      continue;
    }
    double v = 0.0;
    if (!look::parseFiniteNumber(value, v)) {
      throw Error(name + " \"" + value + "\" is not a number");
    }
    n->set(s, static_cast<float>(v));
  }
  // Ranges are not checked in the loop, so this must follow the last pair.
  look::validate(s);
  return s;
}

std::string commandLine(const std::string& input, const std::string& output,
                        const look::Settings& settings) {
  std::string cmd = "filmlook " + shellQuoted(input) + " " + shellQuoted(output);
  if (settings.style != look::Settings().style) {
    cmd += " --style " + shellQuoted(settings.style);
  }
  return cmd + optionsOf(settings, nullptr);
}

std::string styleFileText(const look::Style& style,
                          const look::Settings& settings,
                          const std::string& name) {
  // A style's 0.8 with a setting of 1.5 is written as 1.2. With 1.5 and 1.6 the product 2.4 is
  // above 2, so the file keeps 1.5 and the command line in its heading carries --saturation 1.6.
  const float saturation = style.saturation * settings.saturation;
  const bool foldSaturation = saturation >= 0.0f && saturation <= 2.0f;
  look::Settings rest = settings;
  if (foldSaturation) rest.saturation = 1.0f;
  std::string given = optionsOf(rest, &styleHolds);
  if (!foldSaturation) {
    given += " --saturation " + look::formatSettingValue(settings.saturation);
  }

  std::string out = "# The look chosen in filmlook preview: style \"" +
                    style.name + "\" and its settings.\n";
  if (!given.empty()) {
    out += "# The settings a style file cannot hold go on the command line:\n"
           "#   filmlook PHOTO OUT --style-file THIS_FILE --style " +
           name + given + "\n";
  }
  // The style's own lines, but its name and the keys given again below.
  const std::string text = look::formatStyle(style);
  // Saturation is always dropped from the copied lines because one is always written at the end;
  // the others only when the settings give a value, else the style's own line stays.
  std::vector<std::string> keys = {"saturation"};
  for (const look::NumberSetting& n : look::numberSettings()) {
    if (n.styleFallback && n.get(settings)) keys.emplace_back(n.option);
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the text's end, and the step past it stops the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (look::trimBlanks(line).substr(0, 6) == "[style") {
      out += "[style " + name + "]\n";
      continue;
    }
    const std::string_view key = keyOf(line);
    // Headers, blank lines and comments have an empty key, which is never in the list, so they are
    // copied.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    out += std::string(line) + "\n";
  }
  out += "saturation = " +
         look::formatSettingValue(foldSaturation ? saturation
                                                 : style.saturation) +
         "\n";
  for (const look::NumberSetting& n : look::numberSettings()) {
    const std::optional<float> v = n.get(settings);
    // The same condition as for the keys dropped above, so each dropped line is replaced exactly
    // once.
    if (n.styleFallback && v) {
      out += std::string(n.option) + " = " + look::formatSettingValue(v) + "\n";
    }
  }
  return out;
}

}  // namespace filmlook::preview
