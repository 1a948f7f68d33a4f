#include <cerrno>
#include <cstring>
#include <string>

#include "imageio/internal.h"
#include "runtime/error.h"

namespace filmlook::imageio::internal {

void fail(std::string_view name, std::string_view reason) {
  std::string message(name);
  message += ": ";
  message += reason;
  throw Error(message);
}

void checkPixelLimit(std::string_view name, uint64_t width, uint64_t height,
                     const DecodeOptions& options) {
  // Both sides come from 32-bit header fields, so the product cannot wrap.
  const uint64_t pixels = width * height;
  if (pixels > options.maxPixels || width > INT32_MAX || height > INT32_MAX) {
    fail(name, std::to_string(width) + " x " + std::to_string(height) +
                   " pixels exceeds the limit of " +
                   std::to_string(options.maxPixels) + " (--max-pixels)");
  }
}

std::string animationWarning(std::string_view format, uint32_t frames) {
  std::string w = "animated ";
  w.append(format);
  w += " (";
  w += std::to_string(frames);
  w += " frames): only the first frame is read";
  return w;
}

std::string systemReason(int err) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  std::string text = strerror_r(err, buffer, sizeof buffer);
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' &&
      text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace filmlook::imageio::internal
