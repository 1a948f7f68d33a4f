/*
 * Decodes UTF-8 text into code points and has FreeType load one glyph for each, either summing the
 * advances to measure or blending the glyph's coverage into a picture to draw. Both paths drop the
 * fraction of each advance, so the measured width follows the pen. The FreeType library and face
 * live in Impl from constructor to destructor.
 */
#include "sheet/label.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "runtime/error.h"

namespace filmlook::sheet {
namespace {

// Code points of a UTF-8 string; a malformed byte stands for U+FFFD.
std::vector<uint32_t> codePoints(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as 0x80 gets 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3
                           : (c >> 3) == 30 ? 4 : 0;
    // Only one byte is consumed here, so decoding resumes right after it.
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the lead byte's payload: for 0xC3 0xA9, 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
    for (int k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace

std::string findLabelFont() {
  if (const char* env = std::getenv("FILMLOOK_FONT"); env && *env) return env;
  for (const char* p : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/TTF/DejaVuSans.ttf",
                        "/usr/local/share/fonts/DejaVuSans.ttf"}) {
    // With an error_code, a path that cannot be examined is passed over instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

struct LabelFont::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
};

LabelFont::LabelFont(const std::string& path, int pixelHeight)
    : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->lib) != 0) {
    throw Error("labels: FreeType cannot start");
  }
  if (FT_New_Face(impl_->lib, path.c_str(), 0, &impl_->face) != 0 ||
      FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(pixelHeight)) !=
          0) {
    // No destructor runs when a constructor throws, so the library is released here, along with a
    // face already opened from it.
    FT_Done_FreeType(impl_->lib);
    throw Error(path + ": not a font FreeType can read");
  }
}

LabelFont::~LabelFont() {
  FT_Done_Face(impl_->face);
  FT_Done_FreeType(impl_->lib);
}

int32_t LabelFont::width(std::string_view text) {
  int64_t w = 0;
  for (const uint32_t cp : codePoints(text)) {
    if (FT_Load_Char(impl_->face, cp, FT_LOAD_DEFAULT) == 0) {
      // Advances are in 1/64 pixel: 650 >> 6 = 10.
      w += impl_->face->glyph->advance.x >> 6;
    }
  }
  return static_cast<int32_t>(w);
}

void LabelFont::draw(Allocation& into, int32_t x, int32_t baseline,
                     std::string_view text, const uint8_t rgb[3]) {
  int32_t penX = x;
  for (const uint32_t cp : codePoints(text)) {
    if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = impl_->face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const int32_t left = penX + g->bitmap_left;
    // bitmap_top counts up from the baseline while rows count down.
    const int32_t top = baseline - g->bitmap_top;
    for (uint32_t r = 0; r < bm.rows; ++r) {
      const int32_t y = top + static_cast<int32_t>(r);
      if (y < 0 || y >= into.rows()) continue;
      const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
      for (uint32_t c = 0; c < bm.width; ++c) {
        const int32_t px = left + static_cast<int32_t>(c);
        if (px < 0 || px >= into.width()) continue;
        const uint32_t a = src[c];
        uint8_t* d = into.at(px, y);
        for (int k = 0; k < 3; ++k) {
          // Adding 127 rounds to nearest: 230 over 32 at coverage 128 gives (29440 + 4064 + 127) /
          // 255 = 131.
          d[k] = static_cast<uint8_t>((rgb[k] * a + d[k] * (255 - a) + 127) / 255);
        }
      }
    }
    penX += static_cast<int32_t>(g->advance.x >> 6);
  }
}

}  // namespace filmlook::sheet
