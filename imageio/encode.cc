/*
 * Encodes pixels with their metadata, either a whole image into memory or, for JPEG and PNG, row
 * by row into a caller's sink. Both ways go through prepareToEncode, which checks the options and
 * sides and reduces the metadata to what is kept before a format's writer sees it. A caller who
 * prefers a warning to an exception for a profile that is too large runs dropWhatCannotBeCarried
 * first.
 */
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"
#include "imageio/metadata/edit.h"
#include "imageio/metadata/exif.h"
#include "imageio/metadata/icc.h"

namespace filmlook::imageio {
namespace {

void validate(Format format, const EncodeOptions& o) {
  if (o.quality < 1 || o.quality > 100) {
    throw Error("quality " + std::to_string(o.quality) +
                " is out of range (1 to 100)");
  }
  // An enum can hold a number outside its named values after a cast, so the value is compared with
  // each name.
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
  // Starts empty, so a field that is not copied here never reaches the output. EXIF without a TIFF
  // header and a profile that is not for RGB are dropped silently, whatever the options; the
  // density is copied regardless of them.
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
  // A large profile counts only if it would really be written: one that the options leave out, or
  // that does not describe RGB, is dropped by selected and gives no reason to refuse.
  if (format == Format::kJpeg && o.keepIcc &&
      meta.icc.size() > kJpegMaxIccBytes &&
      internal::iccDescribesRgb(meta.icc)) {
    return "its ICC profile of " + std::to_string(meta.icc.size()) +
           " bytes does not fit in JPEG's 255 APP2 chunks (at most " +
           std::to_string(kJpegMaxIccBytes) + ")";
  }
  return {};
}

// The whole picture through a row writer that `open` makes, into memory.
std::vector<uint8_t> encodeInRows(decltype(&internal::jpegRowWriter) open,
                                  const Allocation& pixels,
                                  const Metadata& meta,
                                  const EncodeOptions& options) {
  // Declared before the writer, whose sink refers to it, so it is still there when the writer is
  // destroyed.
  std::vector<uint8_t> out;
  const std::unique_ptr<RowWriter> writer =
      open(pixels.width(), pixels.rows(), meta, options,
           [&out](std::span<const uint8_t> bytes) {
             out.insert(out.end(), bytes.begin(), bytes.end());
           },
           RowLayout::kRgba);
  writer->write(pixels.data(), static_cast<size_t>(pixels.stride()),
                pixels.rows());
  // Must come before the return, so that whatever the writer sends at the end is in the result.
  writer->finish();
  return out;
}

}  // namespace

// Changes meta in place and returns a warning for what it removed; an empty list means meta is
// untouched. With keepOrFail it throws instead, before changing anything.
std::vector<std::string> dropWhatCannotBeCarried(Metadata& meta, Format format,
                                                 const EncodeOptions& options) {
  const std::string why = whyNotCarried(meta, format, options);
  if (why.empty()) return {};
  if (options.keepOrFail) throw Error(why);
  // Clearing the profile is enough because it is the only payload whyNotCarried objects to; a new
  // reason there needs its own removal here.
  meta.icc.clear();
  return {why + ": left out"};
}

Metadata internal::prepareToEncode(const Metadata& meta, Format format,
                                   int32_t width, int32_t height,
                                   const EncodeOptions& options) {
  validate(format, options);
  checkSides(format, static_cast<uint64_t>(width),
             static_cast<uint64_t>(height));
  // Selection comes first, so a payload that is not kept cannot cause the refusal below.
  Metadata out = selected(meta, options);
  if (const std::string why = whyNotCarried(out, format, options);
      !why.empty()) {
    throw Error(why);
  }
  internal::describePixels(
      out, {width, height, format == Format::kWebp && options.keepExif});
  return out;
}

std::vector<uint8_t> encode(const Image& image, Format format,
                            const EncodeOptions& options) {
  if (!image.pixels) throw Error("encode: the image has no pixels");
  // The row writers are told that rows are RGBA, so another element would be misread.
  if (!isPixelElement(image.pixels->element())) {
    throw Error("encode: the image's element is not a 4-byte RGBA pixel");
  }
  const Allocation& pixels = *image.pixels;
  const Metadata meta = internal::prepareToEncode(
      image.meta, format, pixels.width(), pixels.rows(), options);
  switch (format) {
    case Format::kJpeg:
      return encodeInRows(internal::jpegRowWriter, pixels, meta, options);
    case Format::kPng:
      return encodeInRows(internal::pngRowWriter, pixels, meta, options);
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

std::unique_ptr<RowWriter> openRowWriter(Format format, int32_t width,
                                         int32_t height, const Metadata& meta,
                                         const EncodeOptions& options,
                                         ByteSink sink, RowLayout layout) {
  // Past this check the format is one of these two, which lets the end of the function treat
  // whatever is not PNG as JPEG.
  if (format != Format::kJpeg && format != Format::kPng) {
    throw Error(std::string(formatName(format)) +
                " cannot be written a row at a time");
  }
  if (layout == RowLayout::kRgb && options.writeAlpha) {
    throw Error("packed RGB rows have no alpha to write");
  }
  // Tested before prepareToEncode casts the sides to uint64_t, where -1 would turn into
  // 18446744073709551615.
  if (width < 1 || height < 1) {
    throw Error("cannot write a picture of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels");
  }
  const Metadata edited =
      internal::prepareToEncode(meta, format, width, height, options);
  if (format == Format::kPng) {
    return internal::pngRowWriter(width, height, edited, options,
                                  std::move(sink), layout);
  }
  return internal::jpegRowWriter(width, height, edited, options,
                                 std::move(sink), layout);
}

}  // namespace filmlook::imageio
