/*
 * Turns the text of a style file into finished styles, and a style back into text. loadStyleFile
 * reads the file, hands it to parseStyles, then loads the LUTs the styles name. parseStyles takes
 * lines from a LineReader and collects the current section in a Draft: a header opens it, parseKey
 * fills it, and the next header or the end of the text passes it to finish. Curves are resolved
 * only there, since a channel key and the all-channel key may come in either order. The first bad
 * line throws, so a caller gets every style or none.
 */
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "look/lut3d_file.h"
#include "look/settings.h"
#include "look/style.h"
#include "look/text_file.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

// parseStyles tests this limit as well, since it can be called with text that did not come through
// readTextFile.
constexpr size_t kMaxFileBytes = size_t{1} << 20;
constexpr size_t kMaxStylesPerFile = 64;
constexpr size_t kMaxPoints = 64;

// Keys of a style, in the order the format lists them.
enum Key {
  kDescription,
  kSaturation,
  kRgb,
  kRed,
  kGreen,
  kBlue,
  kFadeRgb,
  kFadeRed,
  kFadeGreen,
  kFadeBlue,
  kGrainResponse,
  kLut,
  kKeyCount
};
// Indexed by Key: parseKey takes a name's position here as its Key, so both lists must change
// together. finish also relies on red, green and blue being consecutive in the plain and in the
// fade group.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "description", "saturation", "rgb",        "red",
    "green",       "blue",       "fade.rgb",   "fade.red",
    "fade.green",  "fade.blue",  "grain-response", "lut"};

// The settings a style may give are keys too, named as their options.
bool isStyleSetting(const NumberSetting& n) {
  return n.styleFallback.has_value();
}

std::string knownKeys() {
  std::string s;
  for (const std::string_view k : kKeyNames) {
    s += (s.empty() ? "" : ", ") + std::string(k);
  }
  for (const NumberSetting& n : numberSettings()) {
    if (isStyleSetting(n)) s += ", " + std::string(n.option);
  }
  return s;
}

// Lines first..last (from 1) of `text`, each with its newline.
std::string linesOf(std::string_view text, int first, int last) {
  size_t begin = 0;
  for (int line = 1; line < first && begin < text.size(); ++line) {
    begin = text.find('\n', begin);
    begin = begin == std::string_view::npos ? text.size() : begin + 1;
  }
  size_t end = begin;
  for (int line = first; line <= last && end < text.size(); ++line) {
    end = text.find('\n', end);
    end = end == std::string_view::npos ? text.size() : end + 1;
  }
  std::string out(text.substr(begin, end - begin));
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The points of a sampled curve every `step` levels, the last level
// included, as "x:y" words.
std::string pointsOf(const CurveSamples& curve, int step) {
  std::string out;
  for (int x = 0;; x += step) {
    // Pulls the last step back when `step` does not divide 255: a step of 50 goes from 250 to 300,
    // which becomes 255. The exit test below needs x to hit 255 exactly.
    if (x > 255) x = 255;
    if (!out.empty()) out += ' ';
    out += std::to_string(x);
    out += ':';
    // Samples lie half a level apart, so level x is at index 2x and level 255 at 510.
    out += std::to_string(curve[2 * static_cast<size_t>(x)]);
    if (x == 255) break;
  }
  return out;
}

// A style while its lines are read.
struct Draft {
  Style style;
  // The line number doubles as the given-or-not flag, which works because LineReader counts from
  // 1.
  std::array<int, kKeyCount> keyLine{};  // 0: not given
  // Indexed by Key like keyLine; only the curve keys fill their slots.
  std::array<std::vector<ControlPoint>, kKeyCount> points;
  std::vector<std::pair<std::string, int>> settingLines;  // option, line
  int firstLine = 0;  // its [style] line
  int lastLine = 0;   // its last key line
};

// A number of a key's value, or a failure naming the key.
double parseNumber(const LineReader& in, std::string_view key,
                   std::string_view text) {
  double v = 0.0;
  if (!parseFiniteNumber(text, v)) {
    in.fail(std::string(key) + " \"" + std::string(text) +
            "\" is not a number");
  }
  return v;
}

// "grain-response = S M H": the grain's strength at black, mid-grey and
// white, each 0 to 4.
void parseGrainResponse(const LineReader& in, Draft& d,
                        std::string_view value) {
  const std::vector<std::string_view> words = splitWords(value, " \t,");
  if (words.size() != 3) {
    in.fail("grain-response: \"" + std::string(value) +
            "\" is not three numbers (black, mid-grey, white)");
  }
  for (size_t i = 0; i < 3; ++i) {
    const double v = parseNumber(in, "grain-response", words[i]);
    // NaN would pass both comparisons, but parseNumber has already refused it.
    if (v < 0.0 || v > 4.0) {
      in.fail("grain-response " + formatNumber(v) + " is outside 0 to 4");
    }
    d.style.grainResponse[i] = static_cast<float>(v);
  }
}

// "grain = 0.3" and the other settings a style may give.
void parseStyleSetting(const LineReader& in, Draft& d, const NumberSetting& n,
                       std::string_view value) {
  // Settings have no Key and so no slot in keyLine; a repeat is found by scanning those already
  // given.
  for (const auto& [option, line] : d.settingLines) {
    if (option == n.option) {
      in.fail("\"" + option + "\" given twice in style \"" + d.style.name +
              "\" (first on line " + std::to_string(line) + ")");
    }
  }
  const double v = parseNumber(in, n.option, value);
  // validateValue is not told the line, so its message is thrown again through the reader, which
  // puts source and line in front. It checks the value as a float, the form that is stored.
  try {
    validateValue(n, static_cast<float>(v));
  } catch (const Error& e) {
    in.fail(e.what());
  }
  d.settingLines.emplace_back(std::string(n.option), in.lineNumber());
  d.style.settings.emplace_back(std::string(n.option), static_cast<float>(v));
}

// Reads a value such as "0:0 128:140 255:255" into 1 to kMaxPoints points, or throws at the first
// item that breaks a rule.
std::vector<ControlPoint> parsePoints(const LineReader& in,
                                      std::string_view key,
                                      std::string_view value) {
  std::vector<ControlPoint> points;
  for (const std::string_view item : splitWords(value, " \t,")) {
    const size_t colon = item.find(':');
    ControlPoint p{};
    // The missing colon must be caught before the substr calls, as npos + 1 wraps to 0. Only the
    // first colon splits, so in "1:2:3" the y part "2:3" fails as a number.
    if (colon == std::string_view::npos ||
        !parseFiniteNumber(item.substr(0, colon), p.x) ||
        !parseFiniteNumber(item.substr(colon + 1), p.y)) {
      in.fail(std::string(key) + ": \"" + std::string(item) +
              "\" is not a point x:y of two numbers");
    }
    for (const double v : {p.x, p.y}) {
      if (v < 0.0 || v > 255.0) {
        in.fail(std::string(key) + ": \"" + std::string(item) +
                "\": " + formatNumber(v) + " is outside 0 to 255");
      }
    }
    // An equal x fails too: after 128:140, the point 128:150 is refused.
    if (!points.empty() && !(p.x > points.back().x)) {
      in.fail(std::string(key) + ": x " + formatNumber(p.x) +
              " does not rise above the previous point's " +
              formatNumber(points.back().x));
    }
    // Tested before the push, so 64 points pass and the 65th fails.
    if (points.size() == kMaxPoints) {
      in.fail(std::string(key) + ": more than " + std::to_string(kMaxPoints) +
              " points");
    }
    points.push_back(p);
  }
  // Reached by an empty value or one made only of separators.
  if (points.empty()) in.fail(std::string(key) + ": no points");
  return points;
}

// The curve of channel c from its own key, else the all-channel key, else
// `fallback`.
CurveSamples channelCurve(const Draft& d, Key own, Key all,
                          const CurveSamples& fallback) {
  // With both rgb and red given, the red channel uses its own points while green and blue use
  // those of rgb, whichever line came first.
  if (d.keyLine[own] != 0) return sampleMonotoneCurve(d.points[own]);
  if (d.keyLine[all] != 0) return sampleMonotoneCurve(d.points[all]);
  return fallback;
}

// Completes a draft whose section has ended. `text` must be the text the reader counted its lines
// in, or linesOf would cut out the wrong ones. The style is moved out, so the draft has to be
// replaced before it is used again.
Style finish(Draft& d, std::string_view text) {
  d.style.text = linesOf(text, d.firstLine, d.lastLine);
  const ChannelCurves identity = {identityCurve(), identityCurve(),
                                  identityCurve()};
  for (int c = 0; c < 3; ++c) {
    d.style.base[c] =
        channelCurve(d, static_cast<Key>(kRed + c), kRgb, identity[c]);
  }
  // All three base curves must be set by now, because the default faded curves are derived from
  // them. A style without fade keys gets exactly these.
  const ChannelCurves print = fadedPrint(d.style.base);
  for (int c = 0; c < 3; ++c) {
    d.style.faded[c] =
        channelCurve(d, static_cast<Key>(kFadeRed + c), kFadeRgb, print[c]);
  }
  return std::move(d.style);
}

// `path` as seen from the folder of the file `source`.
std::string besideSource(std::string_view source, std::string_view path) {
  // front() needs a non-empty path, which parseKey ensures. With source "looks/my.txt",
  // "film.cube" becomes "looks/film.cube".
  if (path.front() == '/') return std::string(path);
  const size_t slash = source.find_last_of('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(source.substr(0, slash + 1)) + std::string(path);
}

void parseKey(const LineReader& in, Draft& d, std::string_view line,
              std::string_view source) {
  // Splits at the first '=', so a value may itself contain one.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    in.fail("expected key = value or [style NAME], found \"" +
            std::string(line) + "\"");
  }
  const std::string_view name = trimBlanks(line.substr(0, eq));
  const std::string_view value = trimBlanks(line.substr(eq + 1));
  int key = 0;
  while (key < kKeyCount && kKeyNames[key] != name) ++key;
  const NumberSetting* setting = findNumberSetting(name);
  // The comparison with the option demands its exact spelling. A setting without a styleFallback
  // drops through to the unknown-key failure below.
  if (key == kKeyCount && setting != nullptr && setting->option == name &&
      isStyleSetting(*setting)) {
    parseStyleSetting(in, d, *setting, value);
    return;
  }
  if (key == kKeyCount) {
    in.fail("unknown key \"" + std::string(name) + "\" (known: " + knownKeys() +
            ")");
  }
  if (d.keyLine[key] != 0) {
    in.fail("\"" + std::string(name) + "\" given twice in style \"" +
            d.style.name + "\" (first on line " +
            std::to_string(d.keyLine[key]) + ")");
  }
  // Recorded before the value is read, which is fine because a bad value throws and the draft is
  // never finished.
  d.keyLine[key] = in.lineNumber();
  if (key == kDescription) {
    d.style.description = std::string(value);
  } else if (key == kSaturation) {
    double s = 0.0;
    if (!parseFiniteNumber(value, s)) {
      in.fail("saturation \"" + std::string(value) + "\" is not a number");
    }
    if (s < 0.0 || s > 2.0) {
      in.fail("saturation " + formatNumber(s) + " is outside 0 to 2");
    }
    d.style.saturation = static_cast<float>(s);
  } else if (key == kGrainResponse) {
    parseGrainResponse(in, d, value);
  } else if (key == kLut) {
    if (value.empty()) in.fail("lut needs a file name");
    d.style.lutFile = besideSource(source, value);
  } else {
    // What remains are the eight curve keys. Their points are only stored here; finish samples
    // them.
    d.points[key] = parsePoints(in, name, value);
  }
}

}  // namespace

// A parsed style has at least its header line as text, so it comes back as it was written,
// comments included. Text is built from the curves only for a style that has none.
std::string formatStyle(const Style& style) {
  if (!style.text.empty()) return style.text;
  // Gives 52 points a curve (0, 5, up to 255), within the kMaxPoints that parsePoints accepts. A
  // step of 4 would give 65 and could not be read back.
  constexpr int kStep = 5;
  std::string out = "# " + style.name +
                    ": its curves as points every " + std::to_string(kStep) +
                    " levels\n[style " + style.name + "]\n";
  if (!style.description.empty()) {
    out += "description = " + style.description + "\n";
  }
  if (style.saturation != 1.0f) {
    out += "saturation = " + formatNumber(style.saturation) + "\n";
  }
  // Three equal curves shrink to one rgb line, which channelCurve spreads over all channels again
  // on reading.
  const bool same = style.base[0] == style.base[1] &&
                    style.base[1] == style.base[2];
  constexpr std::array<std::string_view, 3> kChannels = {"red", "green",
                                                         "blue"};
  for (size_t c = 0; c < (same ? 1 : 3); ++c) {
    out += std::string(same ? "rgb" : kChannels[c]) + " = " +
           pointsOf(style.base[c], kStep) + "\n";
  }
  if (!style.lutFile.empty()) out += "lut = " + style.lutFile + "\n";
  // finish derives the faded curves from the base when no fade key is given, so they are written
  // only where they differ from that.
  if (style.faded != fadedPrint(style.base)) {
    for (size_t c = 0; c < 3; ++c) {
      out += "fade." + std::string(kChannels[c]) + " = " +
             pointsOf(style.faded[c], kStep) + "\n";
    }
  }
  return out;
}

std::vector<Style> parseStyles(std::string_view text, std::string_view source) {
  // LineReader skips the mark itself, but finish needs it gone from `text` too, so that a style's
  // kept lines do not start with it.
  text = skipByteOrderMark(text);
  LineReader in(text, source);
  if (text.size() > kMaxFileBytes) {
    in.failFile("larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  std::vector<Style> styles;
  std::vector<std::pair<std::string, int>> seen;  // name, header line
  std::optional<Draft> draft;
  std::string_view line;
  while (in.next(line)) {
    // next() returns only trimmed, non-blank lines, so front() and back() are valid, and the ']'
    // is last even if a comment followed it.
    if (line.front() == '[') {
      constexpr std::string_view kOpen = "[style";
      // "[style]" has 7 characters and fails the length test. "[style x]" has 9, and its name is
      // trimmed from the 2 characters " x".
      if (line.back() != ']' || line.substr(0, kOpen.size()) != kOpen ||
          line.size() <= kOpen.size() + 1 ||
          (line[kOpen.size()] != ' ' && line[kOpen.size()] != '\t')) {
        in.fail("expected [style NAME], found \"" + std::string(line) + "\"");
      }
      const std::string_view name =
          trimBlanks(line.substr(kOpen.size(), line.size() - kOpen.size() - 1));
      if (!isStyleName(name)) {
        in.fail("style name \"" + std::string(name) +
                "\" is not 1 to 32 of a-z, 0-9, '-', '_'");
      }
      for (const auto& [other, at] : seen) {
        if (other == name) {
          in.fail("style \"" + std::string(name) +
                  "\" is defined twice (first on line " + std::to_string(at) +
                  ")");
        }
      }
      if (seen.size() == kMaxStylesPerFile) {
        in.fail("more than " + std::to_string(kMaxStylesPerFile) +
                " styles in one file");
      }
      // A new header ends the section before it. finish empties the draft's style, and emplace
      // below starts a fresh one.
      if (draft) styles.push_back(finish(*draft, text));
      seen.emplace_back(std::string(name), in.lineNumber());
      draft.emplace();
      draft->style.name = std::string(name);
      // Starting lastLine at the header lets a section without keys keep its header as its text.
      draft->firstLine = draft->lastLine = in.lineNumber();
      continue;
    }
    if (!draft) {
      in.fail("\"" + std::string(line) +
              "\" comes before the first [style NAME]");
    }
    parseKey(in, *draft, line, source);
    // Only key lines move lastLine: comments between keys stay in the style's text, while those
    // after its last key are left out.
    draft->lastLine = in.lineNumber();
  }
  // No header follows the last section, so it is closed here.
  if (draft) styles.push_back(finish(*draft, text));
  if (styles.empty()) in.failFile("no [style NAME] section");
  return styles;
}

std::vector<Style> loadStyleFile(const std::string& path) {
  // The string from readTextFile lives only until this statement ends, so parseStyles has to copy
  // what the styles keep.
  std::vector<Style> styles =
      parseStyles(readTextFile(path, kMaxFileBytes), path);
  for (Style& s : styles) {
    if (s.lutFile.empty()) continue;
    try {
      // Copies of a style share this one const lattice. At size 64 it already takes 3 x 64^3
      // floats, about 3 MB.
      s.lut =
          std::make_shared<const lut3d::Lattice>(readLut3d(s.lutFile).lattice);
    } catch (const Error& e) {
      // Puts the style file and the style's name in front of the reason, as the LUT is read long
      // after the line reader is gone.
      throw Error(path + ": style \"" + s.name + "\": " + e.what());
    }
  }
  return styles;
}

}  // namespace filmlook::look
