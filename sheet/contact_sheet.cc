/*
 * Lays out a grid of one photo graded in several styles. The photo is resized once to tile size;
 * each style is then applied to a fresh copy of that tile, because look::apply() grades in place,
 * and the result is copied into the sheet with its label beneath. Style names and the font are
 * checked before the pixel work starts.
 */
#include "sheet/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "look/apply.h"
#include "look/geometry.h"
#include "look/resize_picture.h"
#include "runtime/error.h"
#include "sheet/label.h"

namespace filmlook::sheet {
namespace {

constexpr int32_t kGap = 16;
constexpr uint8_t kBackground[3] = {32, 32, 34};
constexpr uint8_t kText[3] = {230, 230, 230};

void fill(Allocation& a, const uint8_t rgb[3]) {
  for (int32_t y = 0; y < a.rows(); ++y) {
    uint8_t* p = a.at(0, y);
    for (int32_t x = 0; x < a.width(); ++x, p += 4) {
      p[0] = rgb[0];
      p[1] = rgb[1];
      p[2] = rgb[2];
      p[3] = 255;
    }
  }
}

}  // namespace

Ref<Allocation> contactSheet(Script& script, const Ref<Allocation>& photo,
                             const look::StyleBook& styles,
                             const std::vector<std::string>& styleNames,
                             const look::Settings& settings,
                             const SheetOptions& options) {
  std::vector<std::string> names = styleNames;
  if (names.empty()) {
    for (const look::Style& s : styles.styles()) names.push_back(s.name);
  }
  for (const std::string& n : names) styles.get(n);  // unknown: refused now
  const std::string fontPath =
      options.font.empty() ? findLabelFont() : options.font;
  if (fontPath.empty()) {
    throw Error(
        "contact sheet: no font for the labels (install fonts-dejavu-core or "
        "set FILMLOOK_FONT)");
  }
  // Labels scale with the tile but keep at least 12 pixels: 360 / 18 = 20, while 180 / 18 = 10
  // becomes 12.
  const int32_t labelPx = std::max(12, options.tileSide / 18);
  LabelFont font(fontPath, labelPx);

  look::Geometry fit;
  fit.width = fit.height = options.tileSide;
  fit.shrinkOnly = true;
  const look::PictureSize tile =
      look::resizedSize(fit, {photo->width(), photo->rows()});
  const Ref<Allocation> small =
      look::resizePicture(script, photo, tile, {}, options.launch);

  const auto count = static_cast<int32_t>(names.size());
  // The default is near square: 7 names give ceil(2.65) = 3 columns, and 17 would give 5 but are
  // held to 4.
  int32_t cols = options.columns > 0
                     ? options.columns
                     : std::min<int32_t>(
                           4, static_cast<int32_t>(std::ceil(
                                  std::sqrt(static_cast<float>(count)))));
  cols = std::clamp(cols, 1, count);
  // Rounds up so a partly filled last row has room: 7 names in 3 columns take (7 + 2) / 3 = 3
  // rows.
  const int32_t rows = (count + cols - 1) / cols;
  const int32_t labelH = labelPx * 2;
  const int32_t cellW = tile.width + kGap;
  const int32_t cellH = tile.height + labelH + kGap;
  // Each cell carries its gap on the right and below; the extra kGap is the left and top margin.
  Ref<Allocation> sheet = Allocation::create(
      Element::pixel(), cols * cellW + kGap, rows * cellH + kGap);
  fill(*sheet, kBackground);

  const size_t rowBytes = size_t{4} * static_cast<size_t>(tile.width);
  for (int32_t i = 0; i < count; ++i) {
    look::Settings s = settings;
    s.style = names[static_cast<size_t>(i)];
    Ref<Allocation> graded =
        Allocation::create(Element::pixel(), tile.width, tile.height);
    for (int32_t y = 0; y < tile.height; ++y) {
      std::memcpy(graded->at(0, y), small->at(0, y), rowBytes);
    }
    look::apply(script, *graded, s, styles, options.launch);
    const int32_t x0 = kGap + (i % cols) * cellW;
    const int32_t y0 = kGap + (i / cols) * cellH;
    for (int32_t y = 0; y < tile.height; ++y) {
      uint8_t* d = sheet->at(x0, y0 + y);
      std::memcpy(d, graded->at(0, y), rowBytes);
      // The copied alpha is overwritten so the sheet stays opaque even where the tile is
      // transparent.
      for (int32_t x = 0; x < tile.width; ++x) d[4 * x + 3] = 255;
    }
    // A name wider than its tile starts at the tile's left edge instead of left of it.
    const int32_t textW = font.width(s.style);
    font.draw(*sheet, x0 + std::max(0, (tile.width - textW) / 2),
              y0 + tile.height + labelPx + labelPx / 3, s.style, kText);
  }
  return sheet;
}

}  // namespace filmlook::sheet
