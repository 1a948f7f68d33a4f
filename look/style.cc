/*
 * Keeps an ordered list of styles that is searched by name, and derives faded curves from base
 * curves. Lookups scan one vector, to which add() appends after checking the name and the limit.
 * What find() and get() return points into that vector, so a later add() may invalidate it, while
 * an index from indexOf() still holds.
 */
#include "look/style.h"

#include <string>

#include "runtime/error.h"

namespace filmlook::look {

CurveSamples identityCurve() { return sampleMonotoneCurve({}); }

ChannelCurves fadedPrint(const ChannelCurves& base) {
  ChannelCurves out{};
  for (size_t c = 0; c < base.size(); ++c) {
    for (size_t i = 0; i < base[c].size(); ++i) {
      // 24 + v * 208 / 255, rounded half up, in integers.
      const unsigned v = base[c][i];
      // Doubling both parts makes the added half a whole number, 255 / 510. For v = 1 the quotient
      // is 671 / 510 = 1, giving 25; v = 255 gives 232, so the sum fits a byte.
      out[c][i] = static_cast<uint8_t>(24u + (v * 208u * 2u + 255u) / 510u);
    }
  }
  return out;
}

std::optional<float> Style::setting(std::string_view option) const {
  for (const auto& [key, value] : settings) {
    if (key == option) return value;
  }
  return std::nullopt;
}

bool isStyleName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

void StyleBook::add(Style style) {
  // Tested before the limit, so a taken name is reported as such even when the book is full.
  if (find(style.name) != nullptr) {
    throw Error("style \"" + style.name + "\" is already defined");
  }
  if (styles_.size() >= kMaxStyles) {
    throw Error("more than " + std::to_string(kMaxStyles) + " styles");
  }
  styles_.push_back(std::move(style));
}

const Style* StyleBook::find(std::string_view name) const {
  for (const Style& s : styles_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Style& StyleBook::get(std::string_view name) const {
  if (const Style* s = find(name)) return *s;
  std::string known;
  for (const Style& s : styles_) known += (known.empty() ? "" : ", ") + s.name;
  throw Error("unknown style \"" + std::string(name) + "\" (known: " + known +
              ")");
}

std::string StyleBook::freeName(std::string_view wanted) const {
  if (find(wanted) == nullptr) return std::string(wanted);
  constexpr size_t kMaxName = 32;
  const std::string base = ("lut-" + std::string(wanted)).substr(0, kMaxName);
  if (find(base) == nullptr) return base;
  for (size_t n = 2; n <= kMaxStyles + 1; ++n) {
    // append, not "-" + ...: GCC 12 warns falsely (-Wrestrict) on the sum.
    std::string suffix = "-";
    suffix.append(std::to_string(n));
    // The base gives up characters to fit the suffix: one of 32 keeps 30 before "-2" and 29 before
    // "-10", while a short one stays whole.
    std::string name = base.substr(0, kMaxName - suffix.size()) + suffix;
    if (find(name) == nullptr) return name;
  }
  // Unreachable: kMaxStyles + 1 distinct candidates, at most kMaxStyles taken.
  throw Error("no free style name for \"" + std::string(wanted) + "\"");
}

int StyleBook::indexOf(const Style& style) const {
  for (size_t i = 0; i < styles_.size(); ++i) {
    // The name counts as well as the address, so a copy of a style still finds its row.
    if (&styles_[i] == &style || styles_[i].name == style.name) {
      return static_cast<int>(i);
    }
  }
  throw Error("style \"" + style.name + "\" is not in this style book");
}

}  // namespace filmlook::look
