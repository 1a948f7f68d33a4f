// TIFF writing through libtiff: 8-bit RGB or RGBA (unassociated alpha),
// contiguous, in strips of about 8 KiB (libtiff's default), with the
// horizontal predictor under LZW and Deflate. ICC, XMP and the density are
// libtiff's tags; EXIF is added by Exiv2 afterwards (which writes the XMP
// packet again as it is); when Exiv2 cannot, the file goes without EXIF.
#include <cstring>
#include <string>

#include "imageio/internal.h"
#include "imageio/metadata/edit.h"
#include "imageio/tiff_io.h"

namespace filmlook::imageio::internal {
namespace {

uint16_t compressionTag(EncodeOptions::TiffCompression c) {
  switch (c) {
    case EncodeOptions::TiffCompression::kNone:
      return COMPRESSION_NONE;
    case EncodeOptions::TiffCompression::kLzw:
      return COMPRESSION_LZW;
    case EncodeOptions::TiffCompression::kDeflate:
      break;
  }
  // Deflate, and any value outside the enumeration, ends here.
  return COMPRESSION_ADOBE_DEFLATE;
}

[[noreturn]] void failWriting(const TiffHandle& h) {
  throw Error("TIFF encoder: " +
              (h.error().empty() ? std::string("failed") : h.error()));
}

}  // namespace

// Sets all tags first, then writes the rows from top to bottom, closes the file and only then adds
// EXIF to the finished bytes. Libtiff fixes the layout once the first row is written, so new
// layout tags belong before the loop.
std::vector<uint8_t> encodeTiff(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options) {
  const bool alpha = options.writeAlpha;
  const uint16_t samples = alpha ? 4 : 3;
  const auto width = static_cast<uint32_t>(pixels.width());
  const auto height = static_cast<uint32_t>(pixels.rows());
  TiffHandle h;
  TIFF* tif = h.get();
  if (!tif) failWriting(h);
  const uint16_t compression = compressionTag(options.tiffCompression);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (compression != COMPRESSION_NONE) {
    // Libtiff knows the predictor tag only once a codec that has one is chosen, so this must
    // follow the compression tag.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  if (alpha) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // The default is worked out from the size of a row, so width, bits and samples must be set by
  // now. At 1000 RGB pixels a row takes 3000 bytes, and 8 KiB hold 2 rows.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (meta.density) {
    const Density& d = *meta.density;
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(d.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(d.y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                 d.unit == Density::Unit::kInch         ? RESUNIT_INCH
                 : d.unit == Density::Unit::kCentimetre ? RESUNIT_CENTIMETER
                                                        : RESUNIT_NONE);
  }
  if (!meta.icc.empty()) {
    // The count passes through variable arguments, where libtiff reads 32 bits; the cast gives it
    // that type.
    TIFFSetField(tif, TIFFTAG_ICCPROFILE,
                 static_cast<uint32_t>(meta.icc.size()), meta.icc.data());
  }
  if (!meta.xmp.empty()) {
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(meta.xmp.size()),
                 meta.xmp.data());
  }
  std::vector<uint8_t> row(size_t{width} * samples);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = pixels.at(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      // The source has 4 bytes a pixel whatever is written. Without alpha, pixel 1 is copied from
      // bytes 4 to 6 into bytes 3 to 5, and its alpha is left behind.
      std::memcpy(&row[size_t{x} * samples], in + size_t{x} * 4, samples);
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) failWriting(h);
  }
  // Closing writes what libtiff still holds, including the directory, so bytes() is no whole file
  // before this.
  h.close();
  // close() returns nothing, so a failure while flushing shows only in the recorded error.
  if (!h.error().empty()) failWriting(h);
  // bytes() is a reference into the handle: without the move the whole file would be copied.
  if (meta.exif.empty()) return std::move(h.bytes());
  // An empty result means that EXIF could not be added; the file already in the handle is then
  // returned.
  std::vector<uint8_t> tagged = tiffWithExif(h.bytes(), meta.exif, meta.xmp);
  return tagged.empty() ? std::move(h.bytes()) : tagged;
}

}  // namespace filmlook::imageio::internal
