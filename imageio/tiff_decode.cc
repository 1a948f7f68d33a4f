// TIFF reading through libtiff. The first page only. 8- and 16-bit grey,
// RGB and palette pictures, with or without alpha, in strips or tiles, are
// read sample by sample here (16 bits scaled to 8 with rounding, associated
// alpha divided out); anything else libtiff can turn into RGBA (1- to 4-bit
// samples, YCbCr without JPEG, separate planes, CMYK...) goes through its
// TIFFRGBAImage interface, whose alpha comes premultiplied and is divided
// out the same way. EXIF is read from the file by Exiv2; ICC and XMP are
// libtiff's tags.
#include <algorithm>
#include <cstring>
#include <string>

#include "imageio/internal.h"
#include "imageio/metadata/edit.h"
#include "imageio/tiff_io.h"

namespace filmlook::imageio::internal {
namespace {

enum class Colour { kGrey, kRgb, kPalette };

// How the first page stores its samples, when they can be read directly.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 8;     // 8 or 16
  uint16_t samples = 1;  // per pixel
  Colour colour = Colour::kGrey;
  bool minIsWhite = false;
  bool alpha = false;       // the first extra sample is alpha
  bool associated = false;  // ... premultiplied
  bool direct = false;      // false: through TIFFRGBAImage
  const uint16_t* map[3] = {nullptr, nullptr, nullptr};  // palette
  bool map16 = true;  // palette entries are 16-bit (else 8 stored)
};

[[noreturn]] void failTiff(const TiffHandle& h, std::string_view name) {
  if (h.readPastEnd()) fail(name, "truncated TIFF data");
  fail(name, "corrupt TIFF data" +
                 (h.error().empty() ? std::string() : ": " + h.error()));
}

template <typename T>
T field(TIFF* tif, ttag_t tag, T otherwise) {
  T v{};
  return TIFFGetField(tif, tag, &v) ? v : otherwise;
}

// Field with libtiff's default (which it also gives for some absent tags).
template <typename T>
T fieldOrDefault(TIFF* tif, ttag_t tag) {
  T v{};
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

Layout layoutOf(TIFF* tif, std::string_view name) {
  Layout l;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) || l.width == 0 ||
      l.height == 0) {
    fail(name, "corrupt TIFF data: no picture size");
  }
  l.bits = fieldOrDefault<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
  l.samples = fieldOrDefault<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
  const uint16_t format = fieldOrDefault<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT);
  if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
    fail(name, "floating-point TIFF is not supported");
  }
  uint16_t extraCount = 0;
  const uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (extraCount > 0 && extra) {
    l.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA ||
              extra[0] == EXTRASAMPLE_UNASSALPHA;
    l.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  const uint16_t photometric =
      field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, 0xFFFF);
  const uint16_t compression =
      fieldOrDefault<uint16_t>(tif, TIFFTAG_COMPRESSION);
  uint16_t colourSamples = 0;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      l.minIsWhite = true;
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      l.colour = Colour::kGrey;
      colourSamples = 1;
      break;
    case PHOTOMETRIC_RGB:
      l.colour = Colour::kRgb;
      colourSamples = 3;
      break;
    case PHOTOMETRIC_PALETTE:
      l.colour = Colour::kPalette;
      colourSamples = 1;
      break;
    case PHOTOMETRIC_YCBCR:
      if (compression == COMPRESSION_JPEG) {
        // libjpeg turns it into RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        l.colour = Colour::kRgb;
        colourSamples = 3;
      }
      break;
    default:
      break;
  }
  const bool contiguous = fieldOrDefault<uint16_t>(tif, TIFFTAG_PLANARCONFIG) ==
                          PLANARCONFIG_CONTIG;
  l.direct = colourSamples > 0 && contiguous &&
             (format == SAMPLEFORMAT_UINT || format == 0) &&
             (l.bits == 8 || (l.bits == 16 && l.colour != Colour::kPalette)) &&
             l.samples >= colourSamples + (l.alpha ? 1 : 0);
  if (l.direct && l.colour == Colour::kPalette) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
      fail(name, "corrupt TIFF data: a palette picture without its palette");
    }
    l.map[0] = r;
    l.map[1] = g;
    l.map[2] = b;
    // Some writers store 8-bit entries: then none is above 255.
    l.map16 = false;
    for (int i = 0; i < 256 && !l.map16; ++i) {
      l.map16 = r[i] > 255 || g[i] > 255 || b[i] > 255;
    }
  }
  return l;
}

// A 16-bit value as 8 bits, rounded: v * 255 / 65535.
inline uint32_t to8(uint32_t v) { return (v * 255 + 32767) / 65535; }

// Un-premultiplies `c` by alpha `a`, both of `max` full scale.
inline uint32_t divideOut(uint32_t c, uint32_t a, uint32_t max) {
  if (a == 0) return 0;
  return std::min(max, (c * max + a / 2) / a);
}

// One row of `n` stored pixels into RGBA8.
void convertRow(const Layout& l, const uint8_t* in, uint8_t* out, uint32_t n) {
  const uint32_t max = l.bits == 16 ? 65535 : 255;
  const uint16_t colourSamples = l.colour == Colour::kRgb ? 3 : 1;
  auto sample = [&](uint32_t i) -> uint32_t {
    if (l.bits == 16) {
      uint16_t v;
      std::memcpy(&v, in + 2 * size_t{i}, 2);  // host order, from libtiff
      return v;
    }
    return in[i];
  };
  auto eight = [&](uint32_t v) { return l.bits == 16 ? to8(v) : v; };
  for (uint32_t x = 0; x < n; ++x, out += 4) {
    const uint32_t at = x * l.samples;
    const uint32_t a = l.alpha ? sample(at + colourSamples) : max;
    uint32_t c[3];
    if (l.colour == Colour::kPalette) {
      const uint32_t index = sample(at);
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = l.map[k][index];
        c[k] = l.map16 ? v : v * 257;  // to 16 bits either way
      }
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(to8(c[k]));
      out[3] = static_cast<uint8_t>(eight(a));
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      uint32_t v = sample(at + (colourSamples == 3 ? k : 0));
      if (l.minIsWhite) v = max - v;
      if (l.associated) v = divideOut(v, a, max);
      c[k] = eight(v);
    }
    out[0] = static_cast<uint8_t>(c[0]);
    out[1] = static_cast<uint8_t>(c[1]);
    out[2] = static_cast<uint8_t>(c[2]);
    out[3] = static_cast<uint8_t>(eight(a));
  }
}

// Strips or tiles, decoded one at a time into a buffer of their size.
void readDirect(TiffHandle& h, const Layout& l, Allocation& pixels,
                std::string_view name) {
  TIFF* tif = h.get();
  const size_t pixelBytes = size_t{l.samples} * (l.bits / 8);
  if (TIFFIsTiled(tif)) {
    const uint32_t tw = field<uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
    const uint32_t th = field<uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
    const tmsize_t tileBytes = TIFFTileSize(tif);
    if (tw == 0 || th == 0 || tileBytes <= 0 ||
        static_cast<uint64_t>(tileBytes) < uint64_t{tw} * th * pixelBytes) {
      fail(name, "corrupt TIFF data: bad tile size");
    }
    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
    for (uint32_t ty = 0; ty < l.height; ty += th) {
      for (uint32_t tx = 0; tx < l.width; tx += tw) {
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) failTiff(h, name);
        const uint32_t rows = std::min(th, l.height - ty);
        const uint32_t cols = std::min(tw, l.width - tx);
        for (uint32_t y = 0; y < rows; ++y) {
          convertRow(
              l, tile.data() + size_t{y} * tw * pixelBytes,
              pixels.at(static_cast<int32_t>(tx), static_cast<int32_t>(ty + y)),
              cols);
        }
      }
    }
    return;
  }
  const uint32_t perStrip =
      std::min(std::max<uint32_t>(
                   fieldOrDefault<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), 1),
               l.height);
  const size_t rowBytes = size_t{l.width} * pixelBytes;
  std::vector<uint8_t> strip(rowBytes * perStrip);
  for (uint32_t y0 = 0, s = 0; y0 < l.height; y0 += perStrip, ++s) {
    const uint32_t rows = std::min(perStrip, l.height - y0);
    const tmsize_t got = TIFFReadEncodedStrip(
        tif, s, strip.data(), static_cast<tmsize_t>(rowBytes * rows));
    if (got < 0 || static_cast<size_t>(got) < rowBytes * rows) {
      failTiff(h, name);
    }
    for (uint32_t y = 0; y < rows; ++y) {
      convertRow(l, strip.data() + rowBytes * y,
                 pixels.at(0, static_cast<int32_t>(y0 + y)), l.width);
    }
  }
}

// Everything else, through libtiff's RGBA conversion, rows as stored.
void readRgba(TiffHandle& h, const Layout& l, Allocation& pixels,
              std::string_view name) {
  char why[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(h.get(), why) ||
      !TIFFRGBAImageBegin(&img, h.get(), 0, why)) {
    fail(name, std::string("unsupported TIFF: ") + why);
  }
  img.req_orientation = img.orientation;  // no flip: turned later, once
  std::vector<uint32_t> raster(size_t{l.width} * l.height);
  const int ok = TIFFRGBAImageGet(&img, raster.data(), l.width, l.height);
  TIFFRGBAImageEnd(&img);
  if (!ok) failTiff(h, name);
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t* out = pixels.at(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < l.width; ++x, out += 4) {
      const uint32_t p = raster[size_t{y} * l.width + x];
      const uint32_t a = TIFFGetA(p);
      out[0] = static_cast<uint8_t>(divideOut(TIFFGetR(p), a, 255));
      out[1] = static_cast<uint8_t>(divideOut(TIFFGetG(p), a, 255));
      out[2] = static_cast<uint8_t>(divideOut(TIFFGetB(p), a, 255));
      out[3] = static_cast<uint8_t>(a);
    }
  }
}

std::optional<Density> tiffDensity(TIFF* tif) {
  float x = 0, y = 0;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) ||
      !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) || !(x > 0) || !(y > 0)) {
    return std::nullopt;
  }
  switch (fieldOrDefault<uint16_t>(tif, TIFFTAG_RESOLUTIONUNIT)) {
    case RESUNIT_NONE:
      if (x == y) return std::nullopt;
      return Density{Density::Unit::kNone, x, y};
    case RESUNIT_CENTIMETER:
      return Density{Density::Unit::kCentimetre, x, y};
    default:
      return Density{Density::Unit::kInch, x, y};
  }
}

void copyMetadata(TIFF* tif, std::span<const uint8_t> bytes, Metadata& meta) {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) && data) {
    meta.icc.assign(data, data + size);
  }
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &size, &data) && data) {
    meta.xmp.assign(data, data + size);
  }
  meta.density = tiffDensity(tif);
  meta.exif = exifOfTiffFile(bytes);
}

tmsize_t allocationCap(const DecodeOptions& options) {
  // A strip or tile is at most a picture of 8 bytes a pixel; a tag array
  // (a palette, strip offsets) far less.
  const uint64_t cap = std::clamp<uint64_t>(
      options.maxPixels * 8, uint64_t{64} << 20, uint64_t{1} << 33);
  return static_cast<tmsize_t>(cap);
}

}  // namespace

ImageInfo probeTiff(std::span<const uint8_t> bytes, std::string_view name) {
  TiffHandle h(bytes, allocationCap({}));
  if (!h.get()) failTiff(h, name);
  const Layout l = layoutOf(h.get(), name);
  return {Format::kTiff,
          static_cast<int32_t>(std::min<uint32_t>(l.width, INT32_MAX)),
          static_cast<int32_t>(std::min<uint32_t>(l.height, INT32_MAX)),
          l.alpha};
}

Image decodeTiff(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options) {
  TiffHandle h(bytes, allocationCap(options));
  if (!h.get()) failTiff(h, name);
  const Layout l = layoutOf(h.get(), name);
  checkPixelLimit(name, l.width, l.height, options);

  Image image;
  image.pixels =
      Allocation::create(Element::pixel(), static_cast<int32_t>(l.width),
                         static_cast<int32_t>(l.height));
  if (l.direct) {
    readDirect(h, l, *image.pixels, name);
    image.hasAlpha = l.alpha;
  } else {
    readRgba(h, l, *image.pixels, name);
    image.hasAlpha = l.alpha;
  }
  copyMetadata(h.get(), bytes, image.meta);
  // A tag whose data lies past the end is passed over by libtiff. (The
  // walk over the pages below may read past it too: a bad link to a next
  // page is no loss of the first.)
  if (h.readPastEnd()) fail(name, "truncated TIFF data");
  const tdir_t pages = TIFFNumberOfDirectories(h.get());
  if (pages > 1) {
    image.warnings.push_back(std::string(name) + ": a TIFF of " +
                             std::to_string(pages) +
                             " pages: only the first is read");
  }
  return image;
}

}  // namespace filmlook::imageio::internal
