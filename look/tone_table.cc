/*
 * Fills the source tables for a look's tone curves on the host and launches the kernel that
 * combines them. makeToneSources writes one row per brightness step and, in two further tables,
 * one row per style. The styleRow given to buildCurveTable must therefore be an index into the
 * book those tables were made from. buildCurveTable computes no curves itself; it binds the
 * tables, selects the rows and sets the fade.
 */
#include "look/tone_table.h"

#include "look/settings.h"

namespace filmlook::look {
namespace {

constexpr int32_t kTableTexels = 512;

// Interleaves the three channel curves as R, G, B with alpha 255. Texel i takes sample i, which
// stands for level i / 2.
void fillCurveRow(Allocation& table, int row, const ChannelCurves& curves) {
  uint8_t* p = table.at(0, row);
  for (size_t i = 0; i < curves[0].size(); ++i) {
    p[4 * i + 0] = curves[0][i];
    p[4 * i + 1] = curves[1][i];
    p[4 * i + 2] = curves[2][i];
    p[4 * i + 3] = 255;
  }
  // Texel 511 (past the last level's half step) repeats level 255.
  const size_t last = 4 * curves[0].size();
  for (int c = 0; c < 4; ++c) p[last + c] = p[last - 8 + c];
}

}  // namespace

std::array<uint8_t, 256> brightnessMapping(int row) {
  // Row r is brightness (r - 20) / 20: steps of kBrightnessStep from -1.
  const double brightness = static_cast<double>(row - kBrightnessRows / 2) /
                            static_cast<double>(kBrightnessRows / 2);
  // Row 20 gives a = 0.5 and k = 0, the identity. Row 40 gives a = 0.7 and k near -0.571, so level
  // 128 becomes 128 / 0.715, about 179. With a from 0.3 to 0.7 the divisor below stays above 0.4.
  const double a = 0.5 + 0.2 * brightness;
  const double k = 1.0 / a - 2.0;
  std::array<uint8_t, 256> map{};
  for (int x = 0; x < 256; ++x) {
    const double t = static_cast<double>(x) / 255.0;
    map[x] = levelToByte(255.0 * t / (k * (1.0 - t) + 1.0));
  }
  return map;
}

ToneSources makeToneSources(const StyleBook& book) {
  ToneSources s;
  s.brightness =
      Allocation::create(Element::byte(), 256, kBrightnessRows, USAGE_SCRIPT);
  for (int row = 0; row < kBrightnessRows; ++row) {
    const std::array<uint8_t, 256> map = brightnessMapping(row);
    std::copy(map.begin(), map.end(), s.brightness->at(0, row));
  }
  const auto rows = static_cast<int32_t>(book.styles().size());
  s.curves =
      Allocation::create(Element::pixel(), kTableTexels, rows, USAGE_SCRIPT);
  s.faded =
      Allocation::create(Element::pixel(), kTableTexels, rows, USAGE_SCRIPT);
  for (int32_t row = 0; row < rows; ++row) {
    const Style& style = book.styles()[static_cast<size_t>(row)];
    fillCurveRow(*s.curves, row, style.base);
    fillCurveRow(*s.faded, row, style.faded);
  }
  return s;
}

void buildCurveTable(Script& script, const ToneSources& sources, int styleRow,
                     int brightnessRow, float fade,
                     const Ref<Allocation>& table,
                     const LaunchOptions& launch) {
  // createLookupTable reads no input element: the input only sets the
  // number of levels, 256.
  static const Ref<Allocation> levels =
      Allocation::create(Element::byte(), 256, 0, USAGE_SCRIPT);
  // Each of these variables is set on every call, so no row or fade from an earlier launch carries
  // over.
  script.set(var::brightnessSource, sources.brightness);
  script.set(var::curveSourceDef, sources.curves);
  script.set(var::blendStyleMem, sources.faded);
  script.set(var::curveLookupTexture, table);
  script.set(var::brightnessY, static_cast<int32_t>(brightnessRow));
  script.set(var::styleMemY, static_cast<int32_t>(styleRow));
  script.set(var::blendStyleFac, fade);
  script.set(var::blendStyleFacInv, 1.0f - fade);
  script.launch(kSlotCreateLookupTable, levels.get(), nullptr, launch);
}

}  // namespace filmlook::look
