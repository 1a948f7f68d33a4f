// Colours named on the command line.
#include <string>

#include "imageio/imageio.h"

namespace filmlook::imageio {
namespace {

// Turns a colour's text, one of four lower-case names or # with three or six hex digits, into RGB,
// or nullopt for other text. hexDigit takes either case and returns -1 for a non-digit, which
// parseColour tests before using the value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<EncodeOptions::Rgb> parseColour(std::string_view text) {
  using Rgb = EncodeOptions::Rgb;
  if (text == "white") return Rgb{255, 255, 255};
  if (text == "black") return Rgb{0, 0, 0};
  if (text == "grey" || text == "gray") return Rgb{128, 128, 128};
  // Settling the length first keeps the indexing below inside the text.
  if (text.size() != 4 && text.size() != 7) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  const bool shortForm = text.size() == 4;
  uint8_t channel[3];
  for (size_t c = 0; c < 3; ++c) {
    int v = 0;
    if (shortForm) {
      v = hexDigit(text[1 + c]);
      if (v < 0) return std::nullopt;
      v *= 17;  // #abc is #aabbcc
    } else {
      const int hi = hexDigit(text[1 + 2 * c]);
      const int lo = hexDigit(text[2 + 2 * c]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "1a" gives 1 * 16 + 10 = 26.
      v = hi * 16 + lo;
    }
    channel[c] = static_cast<uint8_t>(v);
  }
  return Rgb{channel[0], channel[1], channel[2]};
}

}  // namespace filmlook::imageio
