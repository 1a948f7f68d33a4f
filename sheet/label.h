// Text for the contact sheet's labels, drawn with FreeType from a TrueType
// font found on the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/allocation.h"

namespace filmlook::sheet {

// The font the labels use: $FILMLOOK_FONT, else DejaVu Sans where Debian's
// fonts-dejavu-core (and other systems) put it. Empty when none exists.
std::string findLabelFont();

class LabelFont {
 public:
  // Loads `path` at `pixelHeight` pixels an em. Throws Error naming the
  // file when FreeType cannot read it.
  LabelFont(const std::string& path, int pixelHeight);
  ~LabelFont();
  LabelFont(const LabelFont&) = delete;
  LabelFont& operator=(const LabelFont&) = delete;

  // Width in pixels of `text` (UTF-8) as draw() sets it.
  int32_t width(std::string_view text);
  // Draws `text` (UTF-8) with its baseline at row `baseline`, starting at
  // column x, blending `rgb` over the Pixels of `into` by the glyphs'
  // coverage; what falls outside `into` is clipped.
  void draw(Allocation& into, int32_t x, int32_t baseline,
            std::string_view text, const uint8_t rgb[3]);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace filmlook::sheet
