#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"
#include "imageio/metadata/edit.h"
#include "imageio/metadata/exif.h"
#include "imageio/metadata/icc.h"

namespace filmlook::imageio {
namespace {

void validate(const Image& image, Format format, const EncodeOptions& o) {
  if (!image.pixels) throw Error("encode: the image has no pixels");
  if (!isPixelElement(image.pixels->element())) {
    throw Error("encode: the image's element is not a 4-byte RGBA pixel");
  }
  if (o.quality < 1 || o.quality > 100) {
    throw Error("quality " + std::to_string(o.quality) +
                " is out of range (1 to 100)");
  }
  if (o.chroma != EncodeOptions::Chroma::k420 &&
      o.chroma != EncodeOptions::Chroma::k422 &&
      o.chroma != EncodeOptions::Chroma::k444) {
    throw Error("chroma subsampling " +
                std::to_string(static_cast<int>(o.chroma)) +
                " is not 4:2:0, 4:2:2 or 4:4:4");
  }
  if (o.lossless && format != Format::kPng && format != Format::kWebp) {
    throw Error(std::string(formatName(format)) +
                " cannot be lossless (use .png or .webp)");
  }
  if (o.speed < -1 || o.speed > 9) {
    throw Error("speed " + std::to_string(o.speed) +
                " is out of range (0 to 9)");
  }
  checkEncoder(format);
}

// The payloads the options keep and the output can carry.
Metadata selected(const Metadata& meta, const EncodeOptions& o) {
  Metadata out;
  if (o.keepExif && internal::isTiffHeader(meta.exif)) out.exif = meta.exif;
  if (o.keepXmp) out.xmp = meta.xmp;
  if (o.keepIcc && internal::iccDescribesRgb(meta.icc)) out.icc = meta.icc;
  out.density = meta.density;
  return out;
}

// Why `format` cannot carry the kept payloads of `meta`; empty when it can.
std::string whyNotCarried(const Metadata& meta, Format format,
                          const EncodeOptions& o) {
  if (format == Format::kJpeg && o.keepIcc &&
      meta.icc.size() > kJpegMaxIccBytes &&
      internal::iccDescribesRgb(meta.icc)) {
    return "its ICC profile of " + std::to_string(meta.icc.size()) +
           " bytes does not fit in JPEG's 255 APP2 chunks (at most " +
           std::to_string(kJpegMaxIccBytes) + ")";
  }
  return {};
}

}  // namespace

std::vector<std::string> dropWhatCannotBeCarried(Metadata& meta, Format format,
                                                 const EncodeOptions& options) {
  const std::string why = whyNotCarried(meta, format, options);
  if (why.empty()) return {};
  if (options.keepOrFail) throw Error(why);
  meta.icc.clear();
  return {why + ": left out"};
}

std::vector<uint8_t> encode(const Image& image, Format format,
                            const EncodeOptions& options) {
  validate(image, format, options);
  checkSides(format, static_cast<uint64_t>(image.width()),
             static_cast<uint64_t>(image.height()));
  Metadata meta = selected(image.meta, options);
  if (const std::string why = whyNotCarried(meta, format, options);
      !why.empty()) {
    throw Error(why);
  }
  const Allocation& pixels = *image.pixels;
  internal::describePixels(
      meta, {pixels.width(), pixels.rows(),
             format == Format::kWebp && options.keepExif});
  switch (format) {
    case Format::kJpeg:
      return internal::encodeJpeg(pixels, meta, options);
    case Format::kPng:
      return internal::encodePng(pixels, meta, options);
    case Format::kWebp:
      return internal::encodeWebp(pixels, meta, options);
    case Format::kTiff:
      return internal::encodeTiff(pixels, meta, options);
    case Format::kHeic:
    case Format::kAvif:
      return internal::encodeHeif(pixels, meta, options, format);
  }
  throw Error("encode: unknown format " +
              std::to_string(static_cast<int>(format)));
}

}  // namespace filmlook::imageio
