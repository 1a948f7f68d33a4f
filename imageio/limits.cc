// What each output format can hold.
#include <webp/encode.h>

#include <cstdio>
#include <string>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imageio/imageio.h"

namespace filmlook::imageio {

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
  }
  return 0;
}

void checkSides(Format format, uint64_t width, uint64_t height) {
  const uint64_t most = static_cast<uint64_t>(maxSide(format));
  if (width <= most && height <= most) return;
  throw Error(std::string(formatName(format)) + " cannot hold " +
              std::to_string(width) + " x " + std::to_string(height) +
              " pixels (at most " + std::to_string(most) + " on a side)");
}

}  // namespace filmlook::imageio
