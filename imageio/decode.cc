/*
 * Reads a picture, or just its description, by handing the bytes to the reader for their format.
 * sniffFormat picks that format from the content, not from the name's extension, and throws when
 * it recognises none. HEIC and AVIF share one reader.
 */
#include "imageio/imageio.h"
#include "imageio/internal.h"
#include "imageio/metadata/edit.h"

namespace filmlook::imageio {

ImageInfo probe(std::span<const uint8_t> bytes, std::string_view name) {
  const Format format = sniffFormat(bytes, name);
  switch (format) {
    case Format::kJpeg:
      return internal::probeJpeg(bytes, name);
    case Format::kPng:
      return internal::probePng(bytes, name);
    case Format::kWebp:
      return internal::probeWebp(bytes, name);
    case Format::kTiff:
      return internal::probeTiff(bytes, name);
    case Format::kHeic:
    case Format::kAvif:
      return internal::probeHeif(bytes, name, format);
  }
  // Reached only if the value matches no case above; the call throws, so no return is needed.
  internal::failNotAPicture(name);
}

namespace {

Image decodeAs(Format format, std::span<const uint8_t> bytes,
               std::string_view name, const DecodeOptions& options) {
  switch (format) {
    case Format::kJpeg:
      return internal::decodeJpeg(bytes, name, options);
    case Format::kPng:
      return internal::decodePng(bytes, name, options);
    case Format::kWebp:
      return internal::decodeWebp(bytes, name, options);
    case Format::kTiff:
      return internal::decodeTiff(bytes, name, options);
    case Format::kHeic:
    case Format::kAvif:
      return internal::decodeHeif(bytes, name, options);
  }
  internal::failNotAPicture(name);
}

}  // namespace

Image decode(std::span<const uint8_t> bytes, std::string_view name,
             const DecodeOptions& options) {
  Image image = decodeAs(sniffFormat(bytes, name), bytes, name, options);
  // A density the format's own reader has set takes precedence; the EXIF one only fills a gap.
  if (!image.meta.density) image.meta.density = internal::exifDensity(image.meta);
  return image;
}

}  // namespace filmlook::imageio
