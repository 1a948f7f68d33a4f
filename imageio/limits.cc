// What each output format can hold.
#include <webp/encode.h>

#include <cstdio>
#include <string>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imageio/imageio.h"
#include "imageio/internal.h"

namespace filmlook::imageio {
namespace {

// AV1 frames hold 65536 pixels a side; x265 codes up to 16383 (and refuses
// some thin shapes within that, 8192 x 16 among them, in its own words).
constexpr int32_t kAvifMaxSide = 65536;
constexpr int32_t kHeicMaxSide = 16383;

}  // namespace

int32_t maxSide(Format format) {
  switch (format) {
    case Format::kJpeg:
      return JPEG_MAX_DIMENSION;
    case Format::kPng:
      return INT32_MAX;
    case Format::kWebp:
      return WEBP_MAX_DIMENSION;
    case Format::kTiff:
      return INT32_MAX;
    case Format::kHeic:
      return kHeicMaxSide;
    case Format::kAvif:
      return kAvifMaxSide;
  }
  return 0;
}

void checkEncoder(Format format) {
  if (format != Format::kHeic && format != Format::kAvif) return;
  if (internal::heifEncoderAvailable(format)) return;
  throw Error(std::string(formatName(format)) + " output needs libheif with " +
              (format == Format::kAvif ? "an AV1" : "an HEVC") +
              " encoder, and this one has none");
}

void checkSides(Format format, uint64_t width, uint64_t height) {
  const uint64_t most = static_cast<uint64_t>(maxSide(format));
  if (width <= most && height <= most) return;
  throw Error(std::string(formatName(format)) + " cannot hold " +
              std::to_string(width) + " x " + std::to_string(height) +
              " pixels (at most " + std::to_string(most) + " on a side)");
}

}  // namespace filmlook::imageio
