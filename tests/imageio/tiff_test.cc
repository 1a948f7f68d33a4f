// TIFF through libtiff: the layouts read, the file written, its metadata
// and the hostile files. Fixtures are written with libtiff itself from
// samples the test chooses, and the expected pixels are computed here from
// those samples.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/imageio.h"
#include "support/metadata_tags.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::randomImage;
using fixture::samePixels;
using testing::exifTags;
using testing::tag;

constexpr uint32_t kW = 13, kH = 11;  // odd sizes: partial tiles and strips

// A TIFF written by libtiff into a scratch file, read back whole.
struct RawTiff {
  uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB;
  uint16_t extra = 0;  // EXTRASAMPLE_* of the last sample, 0: none
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
  uint32_t width = kW, height = kH;
  std::vector<uint16_t> samplesData;  // width * height * samples, row major
  std::vector<uint16_t> map;          // palette: 3 * 2^bits entries
  int pages = 1;
};

// Tags are set from scratch on each page, and every page gets the same samples. samplesData must
// hold width * height * samples values, because the packing below indexes it directly.
std::vector<uint8_t> writeRawTiff(const RawTiff& t) {
  fixture::ScratchDir dir;
  const std::string path = dir.file("t.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  for (int page = 0; page < t.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    // Both tags belong to the JPEG codec, so libtiff knows them only once the compression is set.
    // JPEGCOLORMODE_RGB lets the rows be handed over as RGB while a YCbCr photometric makes the
    // codec store YCbCr.
    if (t.compression == COMPRESSION_JPEG) {
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // libtiff takes this tag as a count and an array. The one entry describes the last of the
    // `samples` values, so `samples` already includes it.
    if (t.extra) {
      const uint16_t e[] = {t.extra};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, e);
    }
    if (!t.map.empty()) {
      // The map holds all reds, then all greens, then all blues. With 4 bits n is 16, so green
      // starts at entry 16 and blue at entry 32.
      const size_t n = size_t{1} << t.bits;
      TIFFSetField(tif, TIFFTAG_COLORMAP, t.map.data(), t.map.data() + n,
                   t.map.data() + 2 * n);
    }
    // TIFF tile sides are multiples of 16, so the 13 x 11 picture is one tile padded on the right
    // and below. In strips of 4 rows, the same picture gives 4, 4 and 3 rows.
    if (t.tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    } else {
      // JPEG needs whole MCU rows.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                   t.compression == COMPRESSION_JPEG ? 16 : 4);
    }
    if (t.pages > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      // Page numbers count from 0, with the total beside them.
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, t.pages);
    }
    // Packs samples of `bits` (1 to 16) for the pixels in [x0, x1) of row
    // y, plane `plane` (-1: all samples interleaved).
    auto pack = [&](uint32_t y, uint32_t x0, uint32_t x1, int plane) {
      std::vector<uint8_t> out;
      // Bits gather here with the first sample highest, as TIFF orders them by default, and `held`
      // counts those not yet written out. Two 4-bit samples 0xA and 0x5 become the byte 0xA5. Bits
      // already written stay above the held ones and are dropped by the cast to a byte.
      uint32_t acc = 0;
      int held = 0;
      for (uint32_t x = x0; x < x1; ++x) {
        for (uint16_t s = 0; s < t.samples; ++s) {
          // With separate planes a row holds one sample per pixel, so the others are left out.
          if (plane >= 0 && s != plane) continue;
          // Columns past the right edge are zero: a 16-wide tile over 13 columns gets 3 padding
          // pixels, which the reader has to crop.
          const uint32_t v =
              x < t.width
                  ? t.samplesData[(size_t{y} * t.width + x) * t.samples + s]
                  : 0;
          // libtiff expects 16-bit samples in the machine's own byte order and swaps them itself
          // if the file needs it. The accumulator would put the high byte first, which is wrong on
          // a little-endian machine.
          if (t.bits == 16) {
            const uint16_t host = static_cast<uint16_t>(v);
            const auto* b = reinterpret_cast<const uint8_t*>(&host);
            out.insert(out.end(), b, b + 2);
            continue;
          }
          // A value must be below 2^bits, or its upper bits would spill into the sample before it.
          acc = (acc << t.bits) | v;
          held += t.bits;
          while (held >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
            held -= 8;
          }
        }
      }
      // Each row starts on a byte boundary, so leftover bits move to the top of a last byte.
      // Thirteen 1-bit pixels leave 5 bits, shifted up by 3, and the row takes 2 bytes.
      if (held > 0) out.push_back(static_cast<uint8_t>(acc << (8 - held)));
      return out;
    };
    // Interleaved samples take one pass with plane -1; separate planes take one pass for each
    // sample, the whole of one plane before the next.
    const int planes = t.planar == PLANARCONFIG_SEPARATE ? t.samples : 1;
    for (int p = 0; p < planes; ++p) {
      const int plane = planes == 1 ? -1 : p;
      if (t.tiled) {
        for (uint32_t ty = 0; ty < t.height; ty += 16) {
          for (uint32_t tx = 0; tx < t.width; tx += 16) {
            std::vector<uint8_t> tile;
            for (uint32_t y = ty; y < ty + 16; ++y) {
              // Rows below the picture, 11 to 15 here, are zeros. Packing row 0, which is there in
              // any picture, gives their length in bytes, so every tile is filled to its full 16
              // rows.
              const std::vector<uint8_t> row =
                  y < t.height ? pack(y, tx, tx + 16, plane)
                               : std::vector<uint8_t>(
                                     pack(0, tx, tx + 16, plane).size());
              tile.insert(tile.end(), row.begin(), row.end());
            }
            // libtiff returns -1 on failure and otherwise the number of bytes. The tile is found
            // from any pixel inside it, here its top left corner.
            EXPECT_GE(
                TIFFWriteTile(tif, tile.data(), tx, ty, 0,
                              static_cast<uint16_t>(plane < 0 ? 0 : plane)),
                0);
          }
        }
      } else {
        // Rows go in from top to bottom, since a compressed strip can only be written in sequence.
        for (uint32_t y = 0; y < t.height; ++y) {
          std::vector<uint8_t> row = pack(y, 0, t.width, plane);
          EXPECT_GE(
              TIFFWriteScanline(tif, row.data(), y,
                                static_cast<uint16_t>(plane < 0 ? 0 : plane)),
              0);
        }
      }
    }
    // Ends this page and leaves an empty directory for the next, which is why the loop sets all
    // tags again.
    TIFFWriteDirectory(tif);
  }
  // Closing flushes what libtiff still buffers, so it has to come before the file is read. The
  // bytes are in memory before `dir` goes out of scope.
  TIFFClose(tif);
  return fixture::readBytes(path);
}

// Fixed-seed samples below 2^bits.
std::vector<uint16_t> noise(size_t n, int bits, uint32_t seed) {
  std::vector<uint16_t> v(n);
  for (auto& x : v) {
    // A linear congruential step, wrapping at 32 bits. The lowest bits of such a generator repeat
    // after very few steps, so the sample is taken from bit 8 upwards; 1-bit pictures would
    // otherwise just alternate.
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<uint16_t>((seed >> 8) & ((1u << bits) - 1));
  }
  return v;
}

// Sixteen bits are scaled and rounded, not cut to the high byte: 255 gives 0.99 and so 1, where
// the high byte is 0. Other depths pass unchanged, which is right only for samples already on the
// 0 to 255 scale.
uint8_t to8(uint32_t v, int bits) {
  return bits == 16 ? static_cast<uint8_t>(std::lround(v * 255.0 / 65535.0))
                    : static_cast<uint8_t>(v);
}

// An `extra` of 0 means no alpha, and the test also takes its expectation for hasAlpha from it.
struct LayoutCase {
  const char* what;
  uint16_t bits, samples, photometric, extra;
};

// Grey, grey + alpha, RGB, RGBA (unassociated) in 8 and 16 bits, min-is-white.
const LayoutCase kLayouts[] = {
    {"grey 8", 8, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"grey 16", 16, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"white-is-zero 8", 8, 1, PHOTOMETRIC_MINISWHITE, 0},
    {"grey+alpha 8", 8, 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA},
    {"RGB 8", 8, 3, PHOTOMETRIC_RGB, 0},
    {"RGB 16", 16, 3, PHOTOMETRIC_RGB, 0},
    {"RGBA 8", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
    {"RGBA 16", 16, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
};

// What a pixel of `t` should decode to.
std::vector<uint8_t> expectedPixel(const RawTiff& t, uint32_t x, uint32_t y) {
  const uint16_t* s = &t.samplesData[(size_t{y} * t.width + x) * t.samples];
  const uint32_t max = (1u << t.bits) - 1;
  const bool alpha = t.extra != 0;
  // One or three colour samples remain once alpha is taken off. A single one is repeated into red,
  // green and blue.
  const int colours = t.samples - (alpha ? 1 : 0);
  std::vector<uint8_t> p(4);
  for (int k = 0; k < 3; ++k) {
    uint32_t v = s[colours == 3 ? k : 0];
    // Inverted at the file's own depth, before the scaling to 8 bits: an 8-bit 10 becomes 245.
    // Alpha below is not inverted.
    if (t.photometric == PHOTOMETRIC_MINISWHITE) v = max - v;
    p[k] = to8(v, t.bits);
  }
  p[3] = alpha ? to8(s[t.samples - 1], t.bits) : 255;
  return p;
}

TEST(Tiff, ReadsEveryLayoutInStripsAndTilesAndEachCompression) {
  for (const LayoutCase& c : kLayouts) {
    for (bool tiled : {false, true}) {
      for (int comp :
           {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        SCOPED_TRACE(std::string(c.what) + (tiled ? " tiles" : " strips") +
                     " compression " + std::to_string(comp));
        RawTiff t;
        t.bits = c.bits;
        t.samples = c.samples;
        t.photometric = c.photometric;
        t.extra = c.extra;
        t.tiled = tiled;
        t.compression = static_cast<uint16_t>(comp);
        // The seed changes with the compression, so each codec gets its own samples, while strips
        // and tiles of one codec share them.
        t.samplesData = noise(size_t{kW} * kH * c.samples, c.bits,
                              7 + static_cast<uint32_t>(comp));
        const Image img = decode(writeRawTiff(t), "t");
        // The size is asserted before any pixel is fetched, so a wrong size ends the test here and
        // not in the pixel loop.
        ASSERT_EQ(img.width(), int(kW));
        ASSERT_EQ(img.height(), int(kH));
        EXPECT_EQ(img.hasAlpha, c.extra != 0);
        for (uint32_t y = 0; y < kH; ++y) {
          for (uint32_t x = 0; x < kW; ++x) {
            ASSERT_EQ(fixture::pixelAt(img, int(x), int(y)),
                      expectedPixel(t, x, y))
                << x << ", " << y;
          }
        }
      }
    }
  }
}

TEST(Tiff, AssociatedAlphaIsDividedOut) {
  // Premultiplied samples of a known colour: c * a / max, rounded. Dividing
  // back loses at most max / (2a) + 1/2 levels; alpha stays at 128 and up
  // so that is one level at 8 bits.
  for (uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
    SCOPED_TRACE(bits);
    const uint32_t max = (1u << bits) - 1;
    RawTiff t;
    t.bits = bits;
    t.samples = 4;
    t.extra = EXTRASAMPLE_ASSOCALPHA;
    // Kept as the straight colours to compare with. Its fourth value is not a colour but the
    // source of the alpha below.
    const std::vector<uint16_t> colour = noise(size_t{kW} * kH * 4, bits, 3);
    t.samplesData = colour;
    for (size_t i = 0; i < colour.size(); i += 4) {
      // At 8 bits this is 128 + 0..126, so alpha runs from 128 to 254; at 16 bits it runs from
      // 32768 to 65534.
      const uint32_t a = max / 2 + 1 + colour[i + 3] % (max / 2);
      t.samplesData[i + 3] = static_cast<uint16_t>(a);
      for (int k = 0; k < 3; ++k) {
        // Adding max / 2 rounds to nearest. At 8 bits a colour of 200 under alpha 128 is stored as
        // 100, and 100 * 255 / 128 gives back 199, the one level allowed below.
        t.samplesData[i + k] = static_cast<uint16_t>(
            (uint64_t{colour[i + k]} * a + max / 2) / max);
      }
    }
    const Image img = decode(writeRawTiff(t), "t");
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const std::vector<uint8_t> got = fixture::pixelAt(img, int(x), int(y));
        const size_t i = (size_t{y} * kW + x) * 4;
        for (int k = 0; k < 3; ++k) {
          ASSERT_NEAR(got[k], to8(colour[i + k], bits), 1) << x << ", " << y;
        }
        // Alpha is stored as it is and never divided, so it has to match exactly.
        ASSERT_EQ(got[3], to8(t.samplesData[i + 3], bits));
      }
    }
  }
}

TEST(Tiff, PaletteAndWhatGoesThroughLibtiffsRgbaPath) {
  // 8-bit palette (read here), then 4-bit palette, 1-bit grey and separate
  // planes (through TIFFRGBAImage): every one exact.
  struct Case {
    const char* what;
    uint16_t bits, samples, photometric, planar;
  };
  for (const Case& c :
       {Case{"palette 8", 8, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG},
        Case{"palette 4", 4, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG},
        Case{"grey 1", 1, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
        Case{"RGB 8, planes", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE}}) {
    SCOPED_TRACE(c.what);
    RawTiff t;
    t.bits = c.bits;
    t.samples = c.samples;
    t.photometric = c.photometric;
    t.planar = c.planar;
    t.samplesData = noise(size_t{kW} * kH * c.samples, c.bits, 5);
    if (c.photometric == PHOTOMETRIC_PALETTE) {
      // Map entries are 16 bits wide whatever the depth of the index: 768 of them for 8 bits, 48
      // for 4.
      t.map = noise(3 * (size_t{1} << c.bits), 16, 9);
    }
    const Image img = decode(writeRawTiff(t), "t");
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        // Alpha stays at this 255, as none of these layouts carries any.
        std::vector<uint8_t> want(4, 255);
        const uint16_t* s = &t.samplesData[(size_t{y} * kW + x) * c.samples];
        if (c.photometric == PHOTOMETRIC_PALETTE) {
          const size_t n = size_t{1} << c.bits;
          for (int k = 0; k < 3; ++k) want[k] = to8(t.map[k * n + s[0]], 16);
        } else if (c.bits == 1) {
          // A single bit spans the whole range, so 1 is full white and not level 1.
          want[0] = want[1] = want[2] = s[0] ? 255 : 0;
        } else {
          for (int k = 0; k < 3; ++k) want[k] = static_cast<uint8_t>(s[k]);
        }
        // libtiff's RGBA path takes a 16-bit palette entry's high byte.
        const std::vector<uint8_t> got = fixture::pixelAt(img, int(x), int(y));
        for (int k = 0; k < 4; ++k) {
          // The high byte and the rounded value can differ by one: a map entry of 255 has high
          // byte 0 but rounds to 1. The other three cases must be exact.
          ASSERT_NEAR(got[k], want[k], c.bits == 4 ? 1 : 0) << x << ", " << y;
        }
      }
    }
  }
}

TEST(Tiff, JpegCompressedIsReadAsRgb) {
  RawTiff t;
  t.photometric = PHOTOMETRIC_YCBCR;
  t.compression = COMPRESSION_JPEG;
  // Two strips of 16 rows, so every JPEG block is filled by the picture and no edge padding
  // affects the error.
  t.width = t.height = 32;
  // A smooth picture: JPEG keeps it within a few levels.
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      // Red rises across and green rises down, both from 0 to 248, with blue constant. Swapped
      // channels, or YCbCr left unconverted, would push the mean error far over its limit.
      for (uint32_t v : {x * 8, y * 8, 128u})
        t.samplesData.push_back(uint16_t(v));
    }
  }
  const Image img = decode(writeRawTiff(t), "t");
  double error = 0;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const std::vector<uint8_t> p = fixture::pixelAt(img, int(x), int(y));
      error += std::abs(p[0] - int(x * 8)) + std::abs(p[1] - int(y * 8)) +
               std::abs(p[2] - 128);
    }
  }
  // The mean over all samples is checked, since a lossy codec may miss single pixels by more.
  EXPECT_LT(error / (32 * 32 * 3), 3.0);
}

TEST(Tiff, SixteenBitsGiveWhatTheSamePngGives) {
  // The same 16-bit RGB samples as TIFF and as PNG decode to the same
  // 8-bit pixels, so the look of either is the same.
  RawTiff t;
  t.bits = 16;
  t.samplesData = noise(size_t{kW} * kH * 3, 16, 11);
  fixture::RawPng png;
  png.width = kW;
  png.height = kH;
  png.bitDepth = 16;
  png.colorType = PNG_COLOR_TYPE_RGB;
  for (uint32_t y = 0; y < kH; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t i = 0; i < kW * 3; ++i) {
      const uint16_t v = t.samplesData[size_t{y} * kW * 3 + i];
      // PNG stores 16-bit samples high byte first, unlike the host-order samples handed to
      // libtiff.
      row.push_back(static_cast<uint8_t>(v >> 8));
      row.push_back(static_cast<uint8_t>(v));
    }
    png.rows.push_back(row);
  }
  const Image fromTiff = decode(writeRawTiff(t), "t");
  const Image fromPng = decode(fixture::writeRawPng(png), "p");
  int worst = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const auto a = fixture::pixelAt(fromTiff, int(x), int(y));
      const auto b = fixture::pixelAt(fromPng, int(x), int(y));
      for (int k = 0; k < 4; ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    }
  }
  // One level is left for the two decoders rounding the step to 8 bits differently.
  EXPECT_LE(worst, 1);
}

TEST(Tiff, FirstPageOfSeveralWithAWarning) {
  RawTiff t;
  t.pages = 3;
  t.samplesData = noise(size_t{kW} * kH * 3, 8, 2);
  const Image img = decode(writeRawTiff(t), "t.tif");
  // The whole list is compared, so a second warning would fail too. The text starts with the name
  // passed to decode.
  EXPECT_EQ(img.warnings,
            std::vector<std::string>{
                "t.tif: a TIFF of 3 pages: only the first is read"});
  EXPECT_EQ(fixture::pixelAt(img, 3, 4), expectedPixel(t, 3, 4));
  t.pages = 1;
  EXPECT_TRUE(decode(writeRawTiff(t), "t.tif").warnings.empty());
}

// The compression tag and pixels of a TIFF, read with libtiff directly.
struct Written {
  // Zeros stay in place when the file does not open or a tag is absent, so the callers'
  // comparisons fail instead of reading garbage.
  uint16_t compression = 0, samples = 0, orientation = 0;
  bool exifDirectory = false;
};
Written readBack(const std::vector<uint8_t>& file) {
  fixture::ScratchDir dir;
  fixture::writeBytes(dir.file("w.tif"), file);
  TIFF* tif = TIFFOpen(dir.file("w.tif").c_str(), "r");
  Written w;
  if (!tif) return w;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &w.compression);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &w.samples);
  // A file without this tag reports 1, the standard's default, and not 0.
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &w.orientation);
  // libtiff stores this offset through a pointer to a 64-bit toff_t; a narrower variable would be
  // overrun.
  toff_t exif = 0;
  w.exifDirectory = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && exif != 0;
  TIFFClose(tif);
  return w;
}

TEST(Tiff, WritesRgbAndRgbaWithEachCompression) {
  using C = EncodeOptions::TiffCompression;
  struct Case {
    C compression;
    uint16_t tag;
  };
  for (const Case& c :
       {Case{C::kNone, COMPRESSION_NONE}, Case{C::kLzw, COMPRESSION_LZW},
        Case{C::kDeflate, COMPRESSION_ADOBE_DEFLATE}}) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::to_string(c.tag) + (alpha ? " RGBA" : " RGB"));
      const Image img = randomImage(37, 21, 8, alpha);
      EncodeOptions o;
      o.tiffCompression = c.compression;
      o.writeAlpha = alpha;
      const std::vector<uint8_t> file = encode(img, Format::kTiff, o);
      const Written w = readBack(file);
      EXPECT_EQ(w.compression, c.tag);
      EXPECT_EQ(w.samples, alpha ? 4 : 3);
      const Image back = decode(file, "w");
      EXPECT_EQ(back.hasAlpha, alpha);
      if (alpha) {
        EXPECT_TRUE(samePixels(back, img));
      } else {
        // The compressions are lossless, so the error must be exactly zero and not merely small.
        EXPECT_EQ(fixture::meanAbsError(back, img), 0.0);
      }
    }
  }
  // Callers that pass no options, as the metadata test does, rely on this default.
  EXPECT_EQ(EncodeOptions{}.tiffCompression, C::kDeflate);
}

TEST(Tiff, MetadataTravelsBothWays) {
  // EXIF (IFD0 tags, the EXIF directory, orientation), XMP, ICC and the
  // density into a TIFF and out again; and from a TIFF into each format.
  Exiv2::ExifData exif = exifTags(fixture::makeExif(6));
  exif["Exif.Image.Make"] = "Camera";
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  Image img = randomImage(20, 10, 3, false);
  img.meta.exif.assign(blob.begin(), blob.end());
  img.meta.xmp = fixture::makeXmp(300);
  img.meta.icc = fixture::makeIcc(560);
  // 118 per centimetre is about 300 per inch. The comparison further down includes the unit, so a
  // density converted to inches on the way would fail.
  img.meta.density = Density{Density::Unit::kCentimetre, 118, 118};
  const std::vector<uint8_t> file = encode(img, Format::kTiff);
  const Written w = readBack(file);
  // Read by libtiff from the file's main directory, which shows that the orientation is a real
  // TIFF tag and not only part of the decoded EXIF.
  EXPECT_EQ(w.orientation, 6);
  EXPECT_TRUE(w.exifDirectory);

  const Image back = decode(file, "m.tif");
  EXPECT_TRUE(samePixels(back, img));
  EXPECT_EQ(back.meta.xmp, img.meta.xmp);
  EXPECT_EQ(back.meta.icc, img.meta.icc);
  ASSERT_TRUE(back.meta.density.has_value());
  EXPECT_EQ(*back.meta.density, *img.meta.density);
  EXPECT_EQ(exifOrientation(back.meta), 6);
  const Exiv2::ExifData e = exifTags(back.meta.exif);
  EXPECT_EQ(tag(e, "Exif.Image.Make"), "Camera");
  EXPECT_EQ(tag(e, "Exif.Photo.ExposureTime"), "1/60");
  EXPECT_EQ(tag(e, "Exif.Image.Software"), "filmlook tests");
  // Nothing of the TIFF's own layout comes along.
  EXPECT_EQ(tag(e, "Exif.Image.StripOffsets"), "absent");
  // The profile comes back through meta.icc, checked above, so a second copy in the EXIF would be
  // redundant.
  EXPECT_EQ(tag(e, "Exif.Image.InterColorProfile"), "absent");

  for (Format f : {Format::kJpeg, Format::kPng, Format::kWebp}) {
    SCOPED_TRACE(formatName(f));
    // Encodes `back`, not `img`, so the metadata has already been through a TIFF before it reaches
    // the other format.
    const Metadata m = decode(encode(back, f), "m").meta;
    EXPECT_EQ(tag(exifTags(m.exif), "Exif.Photo.ExposureTime"), "1/60");
    EXPECT_EQ(m.xmp, img.meta.xmp);
    EXPECT_EQ(m.icc, img.meta.icc);
  }
}

TEST(Tiff, NamedAndSniffed) {
  EXPECT_EQ(formatFromPath("a/b.TIF"), Format::kTiff);
  EXPECT_EQ(formatFromPath("b.tiff"), Format::kTiff);
  // Little-endian and big-endian TIFF, then BigTIFF, whose version is 43. Four bytes are enough to
  // tell.
  for (const std::vector<uint8_t>& head :
       {std::vector<uint8_t>{'I', 'I', 42, 0},
        std::vector<uint8_t>{'M', 'M', 0, 42},
        std::vector<uint8_t>{'I', 'I', 43, 0}}) {
    EXPECT_EQ(sniffFormat(head, "x"), Format::kTiff);
  }
  const Image img = randomImage(9, 5, 1, true);
  EncodeOptions o;
  o.writeAlpha = true;
  const ImageInfo info = probe(encode(img, Format::kTiff, o), "x");
  EXPECT_EQ(info.format, Format::kTiff);
  EXPECT_EQ(info.width, 9);
  EXPECT_EQ(info.height, 5);
  EXPECT_TRUE(info.hasAlpha);
}

TEST(Tiff, HostileFiles) {
  RawTiff t;
  t.compression = COMPRESSION_ADOBE_DEFLATE;
  t.samplesData = noise(size_t{kW} * kH * 3, 8, 4);
  const std::vector<uint8_t> good = writeRawTiff(t);
  // Cut short anywhere: the header, the strips, the directory at the end.
  for (size_t n = 4; n < good.size(); ++n) {
    ASSERT_EQ(errorOf([&] { decode(std::span(good.data(), n), "t"); }),
              "t: truncated TIFF data")
        << "cut to " << n << " of " << good.size();
  }
  // Lying dimensions: 100000 x 100000 declared over the same small strips,
  // refused from the header; a deflate bomb of 2048 x 2048 zero pixels in
  // a few kilobytes, refused likewise under a lower limit.
  RawTiff bomb;
  // 2048 * 2048 * 3 is 12582912 bytes of zeros once unpacked.
  bomb.width = bomb.height = 2048;
  bomb.compression = COMPRESSION_ADOBE_DEFLATE;
  bomb.samplesData.assign(size_t{2048} * 2048 * 3, 0);
  const std::vector<uint8_t> bombFile = writeRawTiff(bomb);
  EXPECT_LT(bombFile.size(), 40000u);
  DecodeOptions limit;
  // 1048576 pixels, a quarter of what the file declares.
  limit.maxPixels = 1 << 20;
  EXPECT_EQ(
      errorOf([&] { decode(bombFile, "b", limit); }),
      "b: 2048 x 2048 pixels exceeds the limit of 1048576 (--max-pixels)");
  RawTiff liar = t;
  liar.width = liar.height = 100000;
  liar.samplesData.assign(size_t{100000} * 3, 0);  // unused past row 0
  // The file is really written as one row of 100000 pixels, which is all that samplesData holds;
  // only the patch below makes it tall.
  liar.height = 1;
  std::vector<uint8_t> lying = writeRawTiff(liar);
  // ImageLength, the SHORT or LONG after tag 0x0101, rewritten to 100000.
  for (size_t i = 8; i + 12 <= lying.size(); i += 2) {
    if (lying[i] == 0x01 && lying[i + 1] == 0x01 && lying[i + 4] == 1 &&
        lying[i + 5] == 0) {
      // 100000 is 0x186A0, stored low byte first as A0 86 01 00. The fourth byte is already zero
      // because the old height was 1.
      lying[i + 8] = 0xA0;
      lying[i + 9] = 0x86;
      lying[i + 10] = 0x01;
      // The type has to change as well, since a SHORT ends at 65535.
      lying[i + 2] = 4;  // LONG
      break;
    }
  }
  EXPECT_EQ(errorOf([&] { decode(lying, "l"); }),
            "l: 100000 x 100000 pixels exceeds the limit of 250000000 "
            "(--max-pixels)");
}

}  // namespace
}  // namespace filmlook::imageio
