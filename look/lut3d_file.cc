/*
 * Reads 3-D LUTs from .cube text or HaldCLUT pictures into a lattice, red fastest, and writes a
 * lattice back as either. readLut3d() looks at the file's first bytes to choose between the
 * picture reader and parseCube3d(). The parser gathers the rows first; only when a shaper or a
 * domain other than 0 to 1 is present does it resample them, through shaperAt() and tableAt(). The
 * picture path needs no resampling, since its pixels in row order are already the lattice points
 * in order.
 */
#include "look/lut3d_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "imageio/imageio.h"
#include "look/text_file.h"
#include "runtime/error.h"
#include "script/convert.h"

namespace filmlook::look {
namespace {

using Triple = std::array<double, 3>;

constexpr long kMaxShaperRows = 65536;
// The shortest row: three one-digit numbers, two blanks and a newline.
constexpr size_t kMinRowBytes = 6;

// Reads `count` numbers after skipping `first` words: 0 for a data row, 1 after a keyword. Words
// left over are an error, just as missing ones are.
Triple numbers(const LineReader& in, const std::vector<std::string_view>& w,
               size_t first, size_t count, std::string_view what) {
  if (w.size() != first + count) {
    in.fail(std::string(what) + " needs " + std::to_string(count) +
            " numbers, found " + std::to_string(w.size() - first));
  }
  Triple v{};
  for (size_t i = 0; i < count; ++i) {
    if (!parseFiniteNumber(w[first + i], v[i])) {
      in.fail(std::string(what) + ": \"" + std::string(w[first + i]) +
              "\" is not a finite number");
    }
    if (std::abs(v[i]) > kMaxCubeValue) {
      in.fail(std::string(what) + ": " + std::string(w[first + i]) +
              " is beyond +-" +
              std::to_string(static_cast<long>(kMaxCubeValue)));
    }
  }
  if (count == 2) v[2] = v[1];
  return v;
}

// A whole number in 2 .. `max` after a keyword.
long sizeAfter(const LineReader& in, const std::vector<std::string_view>& w,
               long max) {
  const std::string key(w[0]);
  double n = 0.0;
  // std::trunc, not a cast: a cast of a huge value is undefined.
  if (w.size() != 2 || !parseFiniteNumber(w[1], n) || n != std::trunc(n)) {
    in.fail(key + " needs one whole number");
  }
  // Tested as a double, before the cast below, so the cast is in range. The minimum of 2 matters
  // later: shaperAt() and tableAt() take size - 2 as their last interval.
  if (n < 2 || n > static_cast<double>(max)) {
    in.fail(key + " " + formatNumber(n) + " is outside 2 to " +
            std::to_string(max));
  }
  return static_cast<long>(n);
}

// The input range of one stage, per channel. check() has to pass before unit() is used.
struct Range {
  Triple lo = {0.0, 0.0, 0.0};
  Triple hi = {1.0, 1.0, 1.0};
  int line = 0;  // where it was set; 0 when it is the default

  bool isUnit() const {
    return lo == Triple{0.0, 0.0, 0.0} && hi == Triple{1.0, 1.0, 1.0};
  }
  void check(const LineReader& in) const {
    for (size_t c = 0; c < 3; ++c) {
      // Equal ends are refused too, since unit() divides by their difference. The default range
      // passes, so a failure names a line that did set a range.
      if (!(hi[c] > lo[c])) {
        in.failAt(line, "the domain's maximum " + formatNumber(hi[c]) +
                            " is not above its minimum " + formatNumber(lo[c]));
      }
    }
  }
  // x in the range as 0 .. 1, clamped.
  double unit(size_t c, double x) const {
    // Over a range of -1 to 3, x = 1 gives 0.5 and x = 5 gives 1.
    return std::clamp((x - lo[c]) / (hi[c] - lo[c]), 0.0, 1.0);
  }
};

// Channel c of a 1-D table at unit position t, linearly.
double shaperAt(const std::vector<Triple>& rows, size_t c, double t) {
  const double pos = t * static_cast<double>(rows.size() - 1);
  // At t = 1 the position is the last row itself, so the interval is held back by one: with 5
  // rows, pos = 4 gives i = 3 and f = 1, which yields row 4 without reading past the end.
  const size_t i = std::min(static_cast<size_t>(pos), rows.size() - 2);
  const double f = pos - static_cast<double>(i);
  return rows[i][c] + (rows[i + 1][c] - rows[i][c]) * f;
}

// The table of size n (three floats a point) at unit position t,
// tetrahedrally.
Triple tableAt(const std::vector<float>& rows, size_t n, const Triple& t) {
  size_t i[3];
  double f[3];
  for (size_t c = 0; c < 3; ++c) {
    const double pos = t[c] * static_cast<double>(n - 1);
    i[c] = std::min(static_cast<size_t>(pos), n - 2);
    f[c] = pos - static_cast<double>(i[c]);
  }
  size_t order[3] = {0, 1, 2};
  // Axes are taken in order of falling fraction, which picks the tetrahedron holding the point.
  // Fractions 0.7, 0.2, 0.5 give the order red, blue, green and corner weights 0.3, 0.2, 0.3, 0.2,
  // which add up to 1. With equal fractions the corner between them weighs 0, so their order does
  // not matter.
  std::sort(order, order + 3, [&](size_t a, size_t b) { return f[a] > f[b]; });
  size_t d[3] = {0, 0, 0};
  // Captures `d` by reference: setting a step in `d` moves the corner that the next call reads.
  auto at = [&](size_t c) -> double {
    return rows[3 * ((i[0] + d[0]) + n * ((i[1] + d[1]) + n * (i[2] + d[2]))) +
                c];
  };
  Triple v{};
  const double w0 = 1.0 - f[order[0]];
  for (size_t c = 0; c < 3; ++c) v[c] = at(c) * w0;
  for (size_t s = 0; s < 3; ++s) {
    // Walks from the cell's low corner to its high one, an axis at a time; each corner weighs its
    // axis's fraction less the next smaller one.
    d[order[s]] = 1;
    const double w = f[order[s]] - (s < 2 ? f[order[s + 1]] : 0.0);
    for (size_t c = 0; c < 3; ++c) v[c] += at(c) * w;
  }
  return v;
}

}  // namespace

bool isCube3d(std::string_view text) {
  size_t at = 0;
  while ((at = text.find("LUT_3D_SIZE", at)) != std::string_view::npos) {
    // At the start of a line, after blanks.
    size_t b = at;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    // The keyword counts only as the first word of a line, so one inside a comment or a title does
    // not make the text a 3-D LUT.
    if (b == 0 || text[b - 1] == '\n') return true;
    at += 11;
  }
  return false;
}

Lut3dFile parseCube3d(std::string_view text, std::string_view source) {
  LineReader in(text, source);
  if (text.size() > kMaxCube3dBytes) {
    in.failFile("larger than " + std::to_string(kMaxCube3dBytes) + " bytes");
  }
  Lut3dFile file;
  long size3 = 0;
  long size1 = 0;
  // `domain` is kept apart until the end, because which stage it belongs to depends on whether the
  // file has a shaper, and LUT_1D_SIZE may come after it.
  Range domain, range1, range3;
  std::vector<Triple> shaper;
  std::vector<float> rows;  // three values a row
  size_t rowCount = 0;
  std::string_view line;
  while (in.next(line)) {
    const std::vector<std::string_view> w = splitWords(line, " \t");
    const std::string_view key = w[0];
    const char k0 = key[0];
    // The first character alone tells a row from a keyword, so a row starting with "nan" is
    // reported as an unknown keyword.
    const bool isData =
        (k0 >= '0' && k0 <= '9') || k0 == '-' || k0 == '+' || k0 == '.';
    if (isData) {
      if (size3 == 0) in.fail("table row before LUT_3D_SIZE");
      // The first size1 rows fill the shaper and the rest the table. With LUT_1D_SIZE 4 and
      // LUT_3D_SIZE 2, rows 1 to 4 are the shaper, rows 5 to 12 the table, and a 13th is an error.
      if (static_cast<long>(shaper.size()) < size1) {
        shaper.push_back(numbers(in, w, 0, 3, "a shaper row"));
        continue;
      }
      if (static_cast<long>(rowCount) == size3 * size3 * size3) {
        in.fail("more than the " + std::to_string(size3 * size3 * size3) +
                " table rows LUT_3D_SIZE announces");
      }
      // Within +-kMaxCubeValue: exact enough as floats, and no overflow.
      for (const double v : numbers(in, w, 0, 3, "a table row")) {
        rows.push_back(static_cast<float>(v));
      }
      ++rowCount;
      continue;
    }
    // Both sizes must be settled before the first row: a late LUT_1D_SIZE would change which stage
    // the rows already read belong to.
    if (!shaper.empty() || !rows.empty()) {
      in.fail("keyword " + std::string(key) + " after the table rows");
    }
    if (key == "TITLE") {
      const std::string_view rest = trimBlanks(line.substr(5));
      // The length is tested first, as front() and back() need a character, and so that a single
      // quote mark cannot serve as both ends.
      if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') {
        in.fail("TITLE needs a quoted text");
      }
      file.title = std::string(rest.substr(1, rest.size() - 2));
    } else if (key == "LUT_3D_SIZE") {
      if (size3 != 0) in.fail("LUT_3D_SIZE given twice");
      size3 = sizeAfter(in, w, lut3d::kMaxSize);
    } else if (key == "LUT_1D_SIZE") {
      if (size1 != 0) in.fail("LUT_1D_SIZE given twice");
      size1 = sizeAfter(in, w, kMaxShaperRows);
    } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
      (key == "DOMAIN_MIN" ? domain.lo : domain.hi) = numbers(in, w, 1, 3, key);
      // Either keyword alone marks the domain as given; the end that is not named keeps its
      // default of 0 or 1.
      domain.line = in.lineNumber();
    } else if (key == "LUT_3D_INPUT_RANGE" || key == "LUT_1D_INPUT_RANGE") {
      Range& r = key == "LUT_3D_INPUT_RANGE" ? range3 : range1;
      const Triple v = numbers(in, w, 1, 2, key);
      r.lo = {v[0], v[0], v[0]};
      r.hi = {v[1], v[1], v[1]};
      r.line = in.lineNumber();
    } else {
      in.fail("unknown keyword \"" + std::string(key) + "\"");
    }
    if (key == "LUT_3D_SIZE") {
      // No more room than the text can fill: a few bytes announcing 256^3
      // rows take no memory.
      const size_t needed = static_cast<size_t>(size3 * size3 * size3);
      // For a 600-byte text this reserves at most 100 rows, or 300 floats, whatever size it
      // announces.
      rows.reserve(3 * std::min(needed, text.size() / kMinRowBytes));
    }
  }
  if (size3 == 0) in.failFile("no LUT_3D_SIZE");
  // DOMAIN_MIN/DOMAIN_MAX give the input range of the file's first stage.
  if (domain.line != 0) {
    (size1 != 0 ? range1 : range3) = domain;
  }
  // Ranges are checked only after the last line, since the two ends of a domain come on separate
  // lines: a DOMAIN_MIN of 2 would fail against the default maximum of 1 before its DOMAIN_MAX of
  // 4 was read.
  range1.check(in);
  range3.check(in);
  const size_t n = static_cast<size_t>(size3);
  // Surplus rows were refused as they were read, so a mismatch here means too few.
  if (static_cast<long>(shaper.size()) < size1 || rowCount != n * n * n) {
    in.failAt(in.lineNumber(),
              "the file ends after " +
                  std::to_string(shaper.size() + rowCount) + " of the " +
                  std::to_string(size1 + size3 * size3 * size3) +
                  " table rows");
  }
  lut3d::Lattice& l = file.lattice;
  l.size = static_cast<int32_t>(size3);
  // Here the rows are already the lattice, and moving them keeps their values exactly as read.
  if (size1 == 0 && range3.isUnit()) {
    l.rgb = std::move(rows);
    return file;
  }
  l.rgb.resize(rows.size());
  size_t p = 0;
  // Red runs in the innermost loop so that `p` follows the lattice's order, the one in which
  // tableAt() indexes the rows.
  for (size_t k = 0; k < n; ++k) {
    for (size_t j = 0; j < n; ++j) {
      for (size_t i = 0; i < n; ++i, ++p) {
        const size_t ijk[3] = {i, j, k};
        Triple t{};
        for (size_t c = 0; c < 3; ++c) {
          double x = static_cast<double>(ijk[c]) / static_cast<double>(n - 1);
          if (size1 != 0) x = shaperAt(shaper, c, range1.unit(c, x));
          // The shaper's output, or the plain input without one, is in the table's own units until
          // here. For size 3 over a domain of 0 to 2, the last lattice point x = 1 becomes 0.5 and
          // reads the table's middle entry.
          t[c] = range3.unit(c, x);
        }
        const Triple v = tableAt(rows, n, t);
        for (size_t c = 0; c < 3; ++c)
          l.rgb[3 * p + c] = static_cast<float>(v[c]);
      }
    }
  }
  return file;
}

namespace {

// The level of a HaldCLUT picture of w x h pixels; throws Error
// "source: reason" for a shape no level has.
int32_t haldLevel(int32_t w, int32_t h, std::string_view source) {
  for (int32_t l = 2; l <= 16; ++l) {
    if (l * l * l == w && h == w) return l;
  }
  throw Error(std::string(source) +
              ": a HaldCLUT is a square of L^3 pixels a side, L 2 to 16 (8, "
              "27, 64 ... 4096); this picture is " +
              std::to_string(w) + " x " + std::to_string(h));
}

}  // namespace

// Size 64 gives level 8; size 32 is no square and gives 0.
int32_t haldLevelOfSize(int32_t size) {
  for (int32_t level = 2; level <= 16; ++level) {
    if (level * level == size) return level;
  }
  return 0;
}

Lut3dFile haldFromPixels(const Allocation& pixels, std::string_view source) {
  const int32_t w = pixels.width();
  const int32_t h = pixels.rows();
  const int32_t level = haldLevel(w, h, source);
  Lut3dFile file;
  // L^3 x L^3 pixels are exactly (L^2)^3 points: at level 8, 512 x 512 = 64^3 = 262144.
  file.lattice.size = level * level;
  file.lattice.rgb.resize(3 * static_cast<size_t>(w) * static_cast<size_t>(h));
  float* out = file.lattice.rgb.data();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = pixels.at(0, y);
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        *out++ = static_cast<float>(row[4 * x + c]) / 255.0f;
      }
    }
  }
  return file;
}

Lut3dFile readHaldClut(const std::string& path) {
  const std::vector<uint8_t> bytes = imageio::readFile(path);
  const imageio::ImageInfo info = imageio::probe(bytes, path);
  // Checked from the header, before any pixel is decoded.
  haldLevel(info.width, info.height, path);
  imageio::DecodeOptions options;
  // The limit is the header's own pixel count, which the check above has held to 4096 x 4096; the
  // cast makes the product 64-bit.
  options.maxPixels = static_cast<uint64_t>(info.width) * info.height;
  const imageio::Image image = imageio::decode(bytes, path, options);
  return haldFromPixels(*image.pixels, path);
}

bool isLut3dFile(const std::string& path) {
  // The keywords come before the table: the head of the file tells.
  constexpr size_t kHead = size_t{1} << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) readTextFile(path, 0);  // throws the reader's message
  std::string head(kHead, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to the bytes really read, or the zero padding would pass for file content.
  head.resize(static_cast<size_t>(in.gcount()));
  // An empty file reaches its end and goes on to the tests below; reading nothing without reaching
  // the end counts as a failed read.
  if (in.bad() || (head.empty() && !in.eof())) readTextFile(path, 0);
  try {
    imageio::sniffFormat(
        std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()),
        path);
    return true;
  } catch (const Error&) {
    return isCube3d(head);
  }
}

Lut3dFile readLut3d(const std::string& path) {
  const std::string text = readTextFile(path, kMaxCube3dBytes);
  // Held in a flag so that readHaldClut() runs outside the try: its Error for a bad picture
  // reaches the caller instead of sending the file to the .cube parser.
  bool picture = true;
  try {
    imageio::sniffFormat(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        path);
  } catch (const Error&) {
    picture = false;
  }
  return picture ? readHaldClut(path) : parseCube3d(text, path);
}

std::string cube3dText(const lut3d::Lattice& lattice, std::string_view title) {
  std::string out;
  if (!title.empty()) out += "TITLE \"" + std::string(title) + "\"\n";
  out += "LUT_3D_SIZE " + std::to_string(lattice.size) + "\n";
  // A value such as 0.500000 and its separator take 9 bytes, so 10 a value covers an ordinary
  // lattice without regrowth.
  out.reserve(out.size() + lattice.rgb.size() * 10);
  char buf[64];
  for (size_t p = 0; p + 2 < lattice.rgb.size(); p += 3) {
    const int len = std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f\n",
                                  static_cast<double>(lattice.rgb[p]),
                                  static_cast<double>(lattice.rgb[p + 1]),
                                  static_cast<double>(lattice.rgb[p + 2]));
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

// The lattice size must be a square that haldLevelOfSize() accepts. Size 64 gives level 8 and a
// side of 512, and `v` then runs through all 3 x 512 x 512 values in step with the pixels.
Ref<Allocation> haldPixels(const lut3d::Lattice& lattice) {
  const int32_t level = haldLevelOfSize(lattice.size);
  const int32_t side = level * level * level;
  Ref<Allocation> a = Allocation::create(Element::pixel(), side, side);
  const float* v = lattice.rgb.data();
  for (int32_t y = 0; y < side; ++y) {
    uint8_t* row = a->at(0, y);
    for (int32_t x = 0; x < side; ++x) {
      for (int c = 0; c < 3; ++c)
        row[4 * x + c] = script::unitFloatToByte(*v++);
      row[4 * x + 3] = 255;
    }
  }
  return a;
}

}  // namespace filmlook::look
