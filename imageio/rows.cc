// Which files stream, and the row readers by format.
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"
#include "imageio/metadata/edit.h"

namespace filmlook::imageio {

std::optional<std::string> whyNotRowByRow(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "an empty file";
  Format format;
  try {
    format = sniffFormat(bytes, "");
  } catch (const Error&) {
    return "not a picture file";
  }
  switch (format) {
    case Format::kJpeg:
      return std::nullopt;
    case Format::kPng:
      if (internal::pngInterlaced(bytes)) return "an interlaced PNG";
      return std::nullopt;
    case Format::kWebp:
      return "a WebP file";
    case Format::kTiff:
      return "a TIFF file";
    case Format::kHeic:
      return "a HEIC file";
    case Format::kAvif:
      return "an AVIF file";
  }
  return "not a picture file";
}

uint64_t rowReaderMemory(std::span<const uint8_t> bytes,
                         std::string_view name) {
  switch (sniffFormat(bytes, name)) {
    case Format::kJpeg:
      return internal::jpegReaderMemory(bytes, name);
    case Format::kPng:
      return internal::pngReaderMemory(bytes, name);
    default:
      break;
  }
  internal::fail(name, *whyNotRowByRow(bytes) + " cannot be read a row at a time");
}

std::unique_ptr<RowReader> openRowReader(std::span<const uint8_t> bytes,
                                         std::string_view name,
                                         const DecodeOptions& options) {
  std::unique_ptr<internal::DecoderRows> reader;
  switch (sniffFormat(bytes, name)) {
    case Format::kJpeg:
      reader = internal::jpegRowReader(bytes, name, options);
      break;
    case Format::kPng:
      reader = internal::pngRowReader(bytes, name, options);
      break;
    default:
      internal::fail(name, *whyNotRowByRow(bytes) +
                               " cannot be read a row at a time");
  }
  Metadata& meta = reader->meta();
  if (!meta.density) meta.density = internal::exifDensity(meta);
  return reader;
}

}  // namespace filmlook::imageio
