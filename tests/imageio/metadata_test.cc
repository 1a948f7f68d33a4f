// EXIF, XMP and ICC from encode() back through decode() in every format.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <map>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::makeExif;
using fixture::makeIcc;
using fixture::makeXmp;
using fixture::randomImage;

constexpr Format kFormats[] = {Format::kJpeg, Format::kPng, Format::kWebp};

// Each XMP property of a packet as key -> value (none for no packet).
std::map<std::string, std::string> xmpProperties(
    const std::vector<uint8_t>& packet) {
  std::map<std::string, std::string> props;
  if (packet.empty()) return props;
  Exiv2::XmpData d;
  EXPECT_EQ(Exiv2::XmpParser::decode(
                d, std::string(packet.begin(), packet.end())),
            0);
  for (const Exiv2::Xmpdatum& x : d) props[x.key()] = x.toString();
  return props;
}

Image withMetadata(Metadata meta) {
  Image img = randomImage(8, 6, 11, false);
  img.meta = std::move(meta);
  return img;
}

TEST(Metadata, SurvivesEveryFormat) {
  const Metadata meta{makeExif(6, true), makeXmp(900), makeIcc(560)};
  for (Format f : kFormats) {
    SCOPED_TRACE(formatName(f));
    const Image back = decode(encode(withMetadata(meta), f), "m");
    EXPECT_EQ(back.meta.exif, meta.exif);
    EXPECT_EQ(back.meta.xmp, meta.xmp);
    EXPECT_EQ(back.meta.icc, meta.icc);
    EXPECT_EQ(exifOrientation(back.meta), 6);
  }
}

// A PNG's chunk types in order.
std::vector<std::string> pngChunks(const std::vector<uint8_t>& file) {
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 |
                          size_t{file[at + 2]} << 8 | file[at + 3];
    types.emplace_back(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
    at += 12 + length;
  }
  return types;
}

// Each payload in one chunk of its own before the image data (PNG allows
// one eXIf, and a reader that stops at the image data finds them all).
TEST(Metadata, PngCarriesEachPayloadOnceBeforeTheImageData) {
  const Metadata meta{makeExif(6, true), makeXmp(900), makeIcc(560)};
  EXPECT_EQ(pngChunks(encode(withMetadata(meta), Format::kPng)),
            (std::vector<std::string>{"IHDR", "iCCP", "eXIf", "iTXt", "IDAT",
                                      "IEND"}));
}

TEST(Metadata, LargeIccProfileIsSplitAndReassembled) {
  // 200000 bytes need four JPEG APP2 chunks (at most 65519 bytes each).
  const Metadata meta{{}, {}, makeIcc(200000)};
  for (Format f : kFormats) {
    SCOPED_TRACE(formatName(f));
    const std::vector<uint8_t> file = encode(withMetadata(meta), f);
    EXPECT_EQ(decode(file, "m").meta.icc, meta.icc);
  }
}

TEST(Metadata, EachPayloadCanBeDropped) {
  const Metadata meta{makeExif(3), makeXmp(200), makeIcc(240)};
  struct Case {
    bool exif, xmp, icc;
  };
  for (Format f : kFormats) {
    for (const Case& c : {Case{false, true, true}, Case{true, false, true},
                          Case{true, true, false}, Case{false, false, false}}) {
      SCOPED_TRACE(
          std::string(formatName(f)) + " exif=" + std::to_string(c.exif) +
          " xmp=" + std::to_string(c.xmp) + " icc=" + std::to_string(c.icc));
      EncodeOptions o;
      o.keepExif = c.exif;
      o.keepXmp = c.xmp;
      o.keepIcc = c.icc;
      const Metadata back = decode(encode(withMetadata(meta), f, o), "m").meta;
      EXPECT_EQ(back.exif, c.exif ? meta.exif : std::vector<uint8_t>{});
      EXPECT_EQ(back.xmp, c.xmp ? meta.xmp : std::vector<uint8_t>{});
      EXPECT_EQ(back.icc, c.icc ? meta.icc : std::vector<uint8_t>{});
    }
  }
}

TEST(Metadata, PayloadsThatCannotDescribeTheOutputAreLeftOut) {
  // Outputs are RGB: a grey profile would misdescribe them. A profile whose
  // declared size disagrees with its length, and EXIF that is not TIFF, are
  // malformed.
  std::vector<uint8_t> badSize = makeIcc(300);
  badSize[3] ^= 1;
  const std::vector<uint8_t> notTiff = {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0};
  for (Format f : kFormats) {
    SCOPED_TRACE(formatName(f));
    EXPECT_TRUE(
        decode(encode(withMetadata({{}, {}, makeIcc(240, "GRAY")}), f), "m")
            .meta.icc.empty());
    EXPECT_TRUE(decode(encode(withMetadata({{}, {}, badSize}), f), "m")
                    .meta.icc.empty());
    EXPECT_TRUE(decode(encode(withMetadata({notTiff, {}, {}}), f), "m")
                    .meta.exif.empty());
  }
}

TEST(Metadata, JpegRefusesExifOrXmpTooLargeForOneSegment) {
  // An APP1 segment carries 65533 bytes: "Exif\0\0" leaves 65527 for EXIF,
  // the 29-byte XMP namespace leaves 65504 for the packet.
  std::vector<uint8_t> exif = makeExif(1);
  exif.resize(65527, 0);
  EXPECT_NO_THROW(encode(withMetadata({exif, {}, {}}), Format::kJpeg));
  exif.push_back(0);
  EXPECT_EQ(errorOf([&] {
              encode(withMetadata({exif, {}, {}}), Format::kJpeg);
            }),
            "JPEG: EXIF data of 65528 bytes does not fit in one APP1 segment "
            "(at most 65527)");
  std::vector<uint8_t> xmp = makeXmp(65504);
  xmp.resize(65504, ' ');
  EXPECT_EQ(
      decode(encode(withMetadata({{}, xmp, {}}), Format::kJpeg), "x").meta.xmp,
      xmp);
  xmp.push_back(' ');
  EXPECT_EQ(errorOf([&] {
              encode(withMetadata({{}, xmp, {}}), Format::kJpeg);
            }),
            "JPEG: XMP packet of 65505 bytes does not fit in one APP1 segment "
            "(at most 65504)");
  // PNG and WebP chunks have no such limit.
  for (Format f : {Format::kPng, Format::kWebp}) {
    EXPECT_EQ(decode(encode(withMetadata({exif, xmp, {}}), f), "x").meta.exif,
              exif);
  }
}

TEST(Metadata, IccProfileBeyondJpegsChunksIsLeftOutOrRefused) {
  // 255 APP2 chunks of 65519 bytes: a larger profile would need chunk
  // numbers past 255, which no reader can put back together.
  EXPECT_EQ(kJpegMaxIccBytes, 16707345u);
  const Metadata fits{{}, {}, makeIcc(kJpegMaxIccBytes)};
  const Metadata over{makeExif(1), {}, makeIcc(kJpegMaxIccBytes + 1)};
  const std::string why =
      "its ICC profile of 16707346 bytes does not fit in JPEG's 255 APP2 "
      "chunks (at most 16707345)";

  EXPECT_EQ(decode(encode(withMetadata(fits), Format::kJpeg), "m").meta.icc,
            fits.icc);
  EXPECT_EQ(errorOf([&] { encode(withMetadata(over), Format::kJpeg); }), why);

  struct Case {
    Format format;
    bool keepIcc, keepOrFail;
    const char* outcome;  // "kept", "dropped" (with a warning), "refused"
  };
  for (const Case& c : {Case{Format::kJpeg, true, false, "dropped"},
                        Case{Format::kJpeg, true, true, "refused"},
                        Case{Format::kJpeg, false, true, "kept"},
                        Case{Format::kWebp, true, true, "kept"},
                        Case{Format::kPng, true, true, "kept"}}) {
    SCOPED_TRACE(std::string(formatName(c.format)) + " " + c.outcome);
    EncodeOptions o;
    o.keepIcc = c.keepIcc;
    o.keepOrFail = c.keepOrFail;
    Metadata meta = over;
    if (std::string(c.outcome) == "refused") {
      EXPECT_EQ(errorOf([&] { dropWhatCannotBeCarried(meta, c.format, o); }),
                why);
      EXPECT_EQ(meta.icc, over.icc);
      continue;
    }
    const std::vector<std::string> warnings =
        dropWhatCannotBeCarried(meta, c.format, o);
    if (std::string(c.outcome) == "dropped") {
      EXPECT_EQ(warnings, std::vector<std::string>{why + ": left out"});
      EXPECT_TRUE(meta.icc.empty());
      const Metadata back =
          decode(encode(withMetadata(meta), c.format, o), "m").meta;
      EXPECT_TRUE(back.icc.empty());
      EXPECT_EQ(back.exif, over.exif);
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(meta.icc, over.icc);
    }
  }
}

TEST(Metadata, RealProfilesSurviveEveryFormat) {
  // rocket.jpg carries an ICC profile in APP2; chelsea.png an iCCP profile
  // and an iTXt XMP packet; coffee.png none of the three.
  const std::string rocket = fixture::photoPath("rocket.jpg");
  const std::string chelsea = fixture::photoPath("chelsea.png");
  const std::string coffee = fixture::photoPath("coffee.png");
  EXPECT_TRUE(readImage(coffee).meta.empty());
  for (const std::string& path : {rocket, chelsea}) {
    const Image img = readImage(path);
    const std::vector<uint8_t>& icc = img.meta.icc;
    ASSERT_GE(icc.size(), 132u) << path;
    // A whole profile: its header's size field is its length.
    EXPECT_EQ((size_t{icc[0]} << 24) | (size_t{icc[1]} << 16) |
                  (size_t{icc[2]} << 8) | icc[3],
              icc.size());
    EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");
    for (Format f : kFormats) {
      SCOPED_TRACE(path + " to " + std::string(formatName(f)));
      const Metadata back = decode(encode(img, f), "m").meta;
      EXPECT_EQ(back.icc, img.meta.icc);
      // Every property is kept, but the camera's dimensions (3008 x 2000
      // in chelsea's) become the picture's.
      std::map<std::string, std::string> expected =
          xmpProperties(img.meta.xmp);
      for (auto [key, side] : {std::pair{"Xmp.exif.PixelXDimension", img.width()},
                               std::pair{"Xmp.exif.PixelYDimension", img.height()}}) {
        if (expected.count(key)) expected[key] = std::to_string(side);
      }
      EXPECT_EQ(xmpProperties(back.xmp), expected);
    }
  }
  const std::vector<uint8_t> packet = readImage(chelsea).meta.xmp;
  const std::string xmp(packet.begin(), packet.end());
  EXPECT_EQ(xmp.rfind("<x:xmpmeta", 0), 0u) << xmp.substr(0, 40);
}

}  // namespace
}  // namespace filmlook::imageio
