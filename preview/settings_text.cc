// Settings to and from text: the preview's query parameters and the
// command line it shows.
#include <string>
#include <string_view>

#include "look/text_file.h"
#include "preview/preview.h"
#include "runtime/error.h"

namespace filmlook::preview {
namespace {

constexpr size_t kMaxValueLength = 64;

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (const char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == '/' || c == ',' || c == ':' ||
                       c == '+' || c == '=' || c == '@' || c == '%';
    if (!plain) return true;
  }
  return false;
}

std::string shellQuoted(std::string_view s) {
  if (!needsQuotes(s)) return std::string(s);
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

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
    if (n == nullptr || n->option != name) {
      throw Error("\"" + name + "\" is not a setting");
    }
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
  look::validate(s);
  return s;
}

std::string commandLine(const std::string& input, const std::string& output,
                        const look::Settings& settings) {
  std::string cmd = "filmlook " + shellQuoted(input) + " " + shellQuoted(output);
  const look::Settings defaults;
  if (settings.style != defaults.style) {
    cmd += " --style " + shellQuoted(settings.style);
  }
  for (const look::NumberSetting& n : look::numberSettings()) {
    const std::optional<float> v = n.get(settings);
    if (v == n.get(defaults)) continue;
    cmd += " --" + std::string(n.option) + " " + look::formatSettingValue(v);
  }
  return cmd;
}

}  // namespace filmlook::preview
