// Styles: the tone curves of a look, and the book of styles a run chooses
// from.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grain/grain.h"
#include "look/monotone_curve.h"
#include "lut3d/lut3d.h"

namespace filmlook::look {

// Curves for the red, green and blue channels.
using ChannelCurves = std::array<CurveSamples, 3>;

struct Style {
  std::string name;         // 1 to 32 of a-z, 0-9, '-', '_'
  std::string description;  // one line
  ChannelCurves base;       // the look (fade 0)
  ChannelCurves faded;      // what fade 1 reaches
  float saturation = 1.0f;  // multiplies the saturation setting
  // Values of settings a style may give (NumberSetting::styleFallback), by
  // option name: {"grain", 0.3}. Each option at most once.
  std::vector<std::pair<std::string, float>> settings;
  // The grain's strength at black, mid-grey and white (times --grain).
  std::array<float, 3> grainResponse = {grain::GrainSettings{}.shadows,
                                        grain::GrainSettings{}.midtones,
                                        grain::GrainSettings{}.highlights};

  // The style's value of `option`, if it gives one.
  std::optional<float> setting(std::string_view option) const;
  // A 3-D LUT applied after the curves (lut3d), mixed with the picture
  // before it by the lut-strength setting; null: none.
  std::shared_ptr<const lut3d::Lattice> lut;
  // The file a style file's "lut = PATH" names (resolved against the style
  // file's folder); loadStyleFile() reads it into `lut`.
  std::string lutFile;
  // The style-file lines it was read from, its [style] line to its last
  // key line, comments included; empty for a style of another origin.
  std::string text = {};
};

// The identity curve.
CurveSamples identityCurve();
// The faded print of a set of curves, used when a style gives no faded
// curves: every output v becomes 24 + v x 208 / 255 (blacks lifted to 24,
// whites lowered to 232), rounded to the nearest level.
ChannelCurves fadedPrint(const ChannelCurves& base);

// True for a valid style name.
bool isStyleName(std::string_view name);

// An ordered set of styles with unique names.
class StyleBook {
 public:
  // The built-in styles, in their listing order.
  static const StyleBook& builtin();

  // Adds `style`; throws Error if its name is taken or the book is full
  // (kMaxStyles).
  void add(Style style);
  // The style named `name`, or null.
  const Style* find(std::string_view name) const;
  // Like find(), but throws Error naming the known styles.
  const Style& get(std::string_view name) const;
  // Position of a style in the book: its row in the style tables.
  int indexOf(const Style& style) const;
  // `wanted` when no style has that name; otherwise the first free name of
  // "lut-" + wanted, then "lut-" + wanted + "-2", "-3", ... (each cut to 32
  // characters before its suffix, so it stays a valid name). A book holds
  // at most kMaxStyles names, so one of the first kMaxStyles + 1 candidates
  // is free: the search always ends. `wanted` must be a valid style name.
  std::string freeName(std::string_view wanted) const;

  const std::vector<Style>& styles() const { return styles_; }

  static constexpr size_t kMaxStyles = 256;

 private:
  std::vector<Style> styles_;
};

// Parses style-file text (the format is documented in look/styles.txt).
// `source` names the text in messages and is the path that a "lut = PATH"
// line is relative to; the LUT file is named in lutFile, not read. Throws
// Error "source:line: reason" for anything malformed. A file holds at most
// 64 styles and 1 MiB.
std::vector<Style> parseStyles(std::string_view text, std::string_view source);

// Reads and parses a style file, and reads the 3-D LUT each style names
// (look/lut3d_file.h); a LUT that cannot be read is refused as
// "path: style \"NAME\": " and the LUT reader's message.
std::vector<Style> loadStyleFile(const std::string& path);

// The style name of a LUT file: its name without folder and extension,
// lower-cased, other characters than a-z 0-9 - _ replaced by '-', at most 32
// characters ("lut" when nothing is left).
std::string styleNameFromPath(const std::string& path);

// The style in the style-file format, as a starting point to copy: the
// lines it was read from, or, for a style of another origin (a .cube LUT),
// its curves as control points every 5 levels (52 a channel, the monotone
// cubic through them within a level or two of the original) under a
// comment saying so. parseStyles() reads the result back.
std::string formatStyle(const Style& style);

// Reads a one-dimensional .cube LUT (LUT_1D_SIZE, DOMAIN_MIN, DOMAIN_MAX,
// TITLE, comments) as a style's base curves, interpolating its entries
// linearly; the faded curves are fadedPrint() of them. The style is named
// after the file (its name without folder and extension, lower-cased, other
// characters than a-z 0-9 - _ replaced by '-'), described by its TITLE.
// Throws Error "path:line: reason" for a malformed file, a 3-D LUT, or a
// size outside 2 to 65536 entries.
Style importCube(const std::string& path);
// The same for text already read.
Style parseCube(std::string_view text, std::string_view source,
                std::string_view styleName);

}  // namespace filmlook::look
