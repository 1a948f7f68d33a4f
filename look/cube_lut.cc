/*
 * Turns the text of a 1-D .cube LUT into a Style. A line loop gathers the table and its input
 * domain; once the text has ended, the checks that need the whole of it run, and the table is
 * resampled into the style's base curves. Keywords must come before the rows, because the size
 * bounds the table while it grows. Bad input ends in one of the LineReader's fail calls, and the
 * code after such a call relies on it not returning.
 */
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "look/style.h"
#include "look/text_file.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

// lookUp interpolates between entries i and i + 1, so a table of one entry would have no pair to
// read.
constexpr long kMinEntries = 2;
constexpr long kMaxEntries = 65536;
// 65536 lines of three numbers with room for long decimals and comments.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

std::array<double, 3> threeNumbers(const LineReader& in,
                                   const std::vector<std::string_view>& w,
                                   size_t first, std::string_view what) {
  // Checking the count first keeps w[first + i] in range below; it refuses surplus words as well
  // as missing ones.
  if (w.size() != first + 3) {
    in.fail(std::string(what) + " needs three numbers, found " +
            std::to_string(w.size() - first));
  }
  std::array<double, 3> v{};
  for (size_t i = 0; i < 3; ++i) {
    if (!parseFiniteNumber(w[first + i], v[i])) {
      in.fail(std::string(what) + ": \"" + std::string(w[first + i]) +
              "\" is not a finite number");
    }
  }
  return v;
}

// Linear interpolation in one channel's entries at unit input x.
double lookUp(const std::vector<std::array<double, 3>>& table, size_t c,
              double lo, double hi, double x) {
  double t = (x - lo) / (hi - lo);
  // Written as a negation so that a NaN also becomes 0. Inputs outside the domain take the nearest
  // end entry.
  if (!(t > 0.0)) t = 0.0;
  if (t > 1.0) t = 1.0;
  const double pos = t * static_cast<double>(table.size() - 1);
  size_t i = static_cast<size_t>(pos);
  // At t = 1 the position is the last entry, which has no successor. With 3 entries pos is 2, i
  // steps back to 1 and f becomes 1, which gives entry 2 exactly.
  if (i >= table.size() - 1) i = table.size() - 2;
  const double f = pos - static_cast<double>(i);
  return table[i][c] + (table[i + 1][c] - table[i][c]) * f;
}

}  // namespace

// Takes the part after the last '/', cuts its final extension, lower-cases ASCII letters and puts
// '-' for each byte that isStyleName refuses on its own. A path ending in '/' leaves nothing and
// gives "lut".
std::string styleNameFromPath(const std::string& path) {
  std::string stem = path;
  const size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  const size_t dot = stem.find_last_of('.');
  // A dot in first place is not an extension: ".cube" keeps its whole text instead of becoming
  // empty.
  if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  std::string name;
  for (const char ch : stem) {
    if (name.size() == 32) break;
    const char lower =
        (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    name += isStyleName(std::string_view(&lower, 1)) ? lower : '-';
  }
  return name.empty() ? "lut" : name;
}

Style parseCube(std::string_view text, std::string_view source,
                std::string_view styleName) {
  LineReader in(text, source);
  if (text.size() > kMaxFileBytes) {
    in.failFile("larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  Style style;
  style.name = std::string(styleName);
  long size = 0;
  std::array<double, 3> lo = {0.0, 0.0, 0.0};
  std::array<double, 3> hi = {1.0, 1.0, 1.0};
  int domainLine = 0;  // the last line that set the domain
  std::vector<std::array<double, 3>> table;
  std::string_view line;
  while (in.next(line)) {
    const std::vector<std::string_view> w = splitWords(line, " \t");
    const std::string_view key = w[0];
    // The first character alone tells a row from a keyword; whether the words really are numbers
    // is left to threeNumbers. A row starting with "nan" therefore fails as an unknown keyword.
    const bool isData = (key[0] >= '0' && key[0] <= '9') || key[0] == '-' ||
                        key[0] == '+' || key[0] == '.';
    if (isData) {
      // Size 0 can stand for "not given yet" because LUT_1D_SIZE refuses values below kMinEntries.
      if (size == 0) in.fail("table row before LUT_1D_SIZE");
      if (static_cast<long>(table.size()) == size) {
        in.fail("more than the " + std::to_string(size) +
                " table rows LUT_1D_SIZE announces");
      }
      table.push_back(threeNumbers(in, w, 0, "a table row"));
      continue;
    }
    if (!table.empty()) {
      in.fail("keyword " + std::string(key) + " after the table rows");
    }
    if (key == "TITLE") {
      // Cut from the line, not from the split words, so that blanks inside the quotes survive. The
      // 5 is the length of TITLE.
      const std::string_view rest = trimBlanks(line.substr(5));
      // The length test refuses a lone quote, which would otherwise count as both the opening and
      // the closing one.
      if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') {
        in.fail("TITLE needs a quoted text");
      }
      style.description = std::string(rest.substr(1, rest.size() - 2));
    } else if (key == "LUT_1D_SIZE") {
      double n = 0.0;
      // std::trunc, not a cast: a cast of a huge value is undefined.
      if (w.size() != 2 || !parseFiniteNumber(w[1], n) || n != std::trunc(n)) {
        in.fail("LUT_1D_SIZE needs one whole number");
      }
      if (size != 0) in.fail("LUT_1D_SIZE given twice");
      // Compared while still a double, so the cast to long below cannot go out of range.
      if (n < kMinEntries || n > kMaxEntries) {
        in.fail("LUT_1D_SIZE " + formatNumber(n) + " is outside " +
                std::to_string(kMinEntries) + " to " +
                std::to_string(kMaxEntries));
      }
      size = static_cast<long>(n);
      table.reserve(static_cast<size_t>(size));
    } else if (key == "LUT_3D_SIZE") {
      in.fail(
          "a 3-D LUT (LUT_3D_SIZE) cannot be a style's curves; "
          "only 1-D LUTs (LUT_1D_SIZE) can");
    } else if (key == "DOMAIN_MIN") {
      lo = threeNumbers(in, w, 1, "DOMAIN_MIN");
      domainLine = in.lineNumber();
    } else if (key == "DOMAIN_MAX") {
      hi = threeNumbers(in, w, 1, "DOMAIN_MAX");
      domainLine = in.lineNumber();
    } else if (key == "LUT_1D_INPUT_RANGE") {
      if (w.size() != 3) in.fail("LUT_1D_INPUT_RANGE needs two numbers");
      double a = 0.0;
      double b = 0.0;
      if (!parseFiniteNumber(w[1], a) || !parseFiniteNumber(w[2], b)) {
        in.fail("LUT_1D_INPUT_RANGE needs two finite numbers");
      }
      // One range serves all three channels. It writes the same variables as DOMAIN_MIN and
      // DOMAIN_MAX, so the later keyword wins.
      lo = {a, a, a};
      hi = {b, b, b};
      domainLine = in.lineNumber();
    } else {
      in.fail("unknown keyword \"" + std::string(key) + "\"");
    }
  }
  if (size == 0) in.failFile("no LUT_1D_SIZE");
  for (size_t c = 0; c < 3; ++c) {
    // Equal bounds are refused too, since lookUp divides by hi - lo. The default domain 0 to 1
    // passes, so a failure here means some keyword has set domainLine. DOMAIN_MIN 2 alone fails
    // against the default maximum 1, for example.
    if (!(hi[c] > lo[c])) {
      in.failAt(domainLine, "the domain's maximum " + formatNumber(hi[c]) +
                                " is not above its minimum " +
                                formatNumber(lo[c]));
    }
  }
  // Surplus rows were refused in the loop, so a difference here means too few.
  if (static_cast<long>(table.size()) != size) {
    in.failAt(in.lineNumber(), "the file ends after " +
                                   std::to_string(table.size()) + " of the " +
                                   std::to_string(size) + " table rows");
  }
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < style.base[c].size(); ++i) {
      // Sample i is level i / 2; its unit input is (i / 2) / 255.
      const double x = static_cast<double>(i) / 510.0;
      // Sample 255 is level 127.5, so x = 0.5; a two-row table of 0 and 1 over the default domain
      // gives 0.5, and 127.5 goes to levelToByte.
      style.base[c][i] = levelToByte(lookUp(table, c, lo[c], hi[c], x) * 255.0);
    }
  }
  // Derived from the base curves, so it has to follow the loop that fills them.
  style.faded = fadedPrint(style.base);
  return style;
}

Style importCube(const std::string& path) {
  return parseCube(readTextFile(path, kMaxFileBytes), path,
                   styleNameFromPath(path));
}

}  // namespace filmlook::look
