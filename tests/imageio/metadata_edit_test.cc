// What the output's EXIF and XMP say about its pixels: orientation reset in
// both, thumbnails dropped, dimensions and density written. Payloads are
// built and read back with Exiv2 itself, so the checks are on tags, not on
// one serialisation.
#include <gtest/gtest.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <string>

#include "imageio/imageio.h"
#include "support/metadata_tags.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::makeExif;
using fixture::makeXmp;
using fixture::randomImage;
using testing::exifTags;
using testing::tag;
using testing::xmpTags;

// Checks that metadata still describes the pixels after an image is turned or written out.
// Payloads are built as Exiv2 tag sets, serialised by the byte helpers and attached to a small
// random image's meta. That image then goes through applyOrientation, through encode and decode,
// or through both in that order. The result is parsed back into tags, or compared byte for byte
// where Exiv2 cannot parse it. The round-trip tests loop over this list, so an expectation inside
// those loops has to hold for JPEG, PNG and WebP alike.
constexpr Format kFormats[] = {Format::kJpeg, Format::kPng, Format::kWebp};

// Serialises the whole tag set afresh, so edits to the ExifData must be finished before this call.
// The byte order is a parameter because the orientation test feeds big-endian EXIF while the
// thumbnail test uses the little-endian default.
std::vector<uint8_t> exifBytes(const Exiv2::ExifData& d,
                               Exiv2::ByteOrder order = Exiv2::littleEndian) {
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order, d);
  return {blob.begin(), blob.end()};
}

std::vector<uint8_t> xmpBytes(const Exiv2::XmpData& d) {
  std::string packet;
  Exiv2::XmpParser::encode(packet, d);
  return {packet.begin(), packet.end()};
}

// Exiv2 flattens nested XMP into one key per leaf, with the index and field after the property
// name, so a structure is found by prefix, not by an exact key. Passing 0 to rfind pins the match
// to the start of the key.
bool hasKeyStarting(const Exiv2::XmpData& d, const std::string& prefix) {
  for (const auto& x : d) {
    if (x.key().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// XMP holding a title, the orientation and, when given, more properties.
std::vector<uint8_t> xmpWith(
    const std::vector<std::pair<const char*, std::string>>& props) {
  // Assigning by key adds a property or replaces one already in the base packet, so the title from
  // makeXmp survives unless a caller names it.
  Exiv2::XmpData d = xmpTags(makeXmp(100));
  for (const auto& [key, value] : props) d[key] = value;
  return xmpBytes(d);
}

TEST(StaleMetadata, OrientationIsResetInExifAndXmp) {
  // Invalid values too: the output says "normal" whatever the input said.
  struct Case {
    uint32_t value;
    bool asLong;
    bool sidesSwap;
  };
  // Only 6 and 8 are quarter turns, so they swap 6 x 4 to 4 x 6; 3 is a half turn and keeps the
  // sides. 0, 9, 65535 and 4294967295 lie outside the valid 1 to 8 and must leave the size alone.
  // The last fits only a LONG: cast to 16 bits it would repeat the 65535 case.
  const Case cases[] = {{6, false, true},          {3, false, false},
                        {8, true, true},           {0, false, false},
                        {9, false, false},         {65535, false, false},
                        {4294967295u, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.value));
    Exiv2::ExifData exif = exifTags(makeExif(1, true));
    if (c.asLong) {
      // The C++ type assigned decides the TIFF type Exiv2 stores: uint32_t gives a LONG, and the
      // uint16_t cast in the other branch gives a SHORT.
      exif["Exif.Image.Orientation"] = c.value;
    } else {
      exif["Exif.Image.Orientation"] = static_cast<uint16_t>(c.value);
    }
    Image img = randomImage(6, 4, 3, false);
    img.meta.exif = exifBytes(exif, Exiv2::bigEndian);
    img.meta.xmp = xmpWith({{"Xmp.tiff.Orientation", std::to_string(c.value)}});
    applyOrientation(img);
    EXPECT_EQ(img.width(), c.sidesSwap ? 4 : 6);
    const Exiv2::ExifData after = exifTags(img.meta.exif);
    EXPECT_EQ(tag(after, "Exif.Image.Orientation"), "1");
    // Software and, below, the title are unrelated to orientation; their survival shows the
    // payloads were edited, not replaced by minimal ones.
    EXPECT_EQ(tag(after, "Exif.Image.Software"), "filmlook tests");
    const Exiv2::XmpData xmp = xmpTags(img.meta.xmp);
    EXPECT_EQ(tag(xmp, "Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(tag(xmp, "Xmp.dc.title"), "lang=\"x-default\" filmlook");
    EXPECT_EQ(exifOrientation(img.meta), 1);
  }
}

TEST(StaleMetadata, XmpOrientationCountsWhenExifHasNone) {
  Image img = randomImage(6, 4, 5, false);
  img.meta.xmp = xmpWith({{"Xmp.tiff.Orientation", "6"}});
  EXPECT_EQ(exifOrientation(img.meta), 6);
  applyOrientation(img);
  EXPECT_EQ(img.width(), 4);
  EXPECT_EQ(img.height(), 6);
  EXPECT_EQ(tag(xmpTags(img.meta.xmp), "Xmp.tiff.Orientation"), "1");
  // EXIF's tag wins over XMP's when both are there.
  img.meta.exif = makeExif(3);
  // Set again because applyOrientation has just reset the XMP value to 1. With 3 in EXIF and 6 in
  // XMP, the answer reveals which source was used.
  img.meta.xmp = xmpWith({{"Xmp.tiff.Orientation", "6"}});
  EXPECT_EQ(exifOrientation(img.meta), 3);
}

TEST(StaleMetadata, ThumbnailsGoAndDimensionsAreTheOutputs) {
  // A camera's EXIF: the sensor's size (SHORT and LONG), a 16 x 12
  // thumbnail in IFD1; XMP with the same and an xmp:Thumbnails entry.
  Exiv2::ExifData exif = exifTags(makeExif(1));
  exif["Exif.Image.Make"] = "Camera";
  exif["Exif.Photo.PixelXDimension"] = uint16_t{3008};
  exif["Exif.Photo.PixelYDimension"] = uint32_t{2000};
  const std::vector<uint8_t> thumb =
      encode(randomImage(16, 12, 2, false), Format::kJpeg);
  // ExifThumb works on the ExifData it was given, so this adds the thumbnail tags to exif itself
  // and has to come before exifBytes.
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(),
                                          static_cast<long>(thumb.size()));
  const std::vector<uint8_t> exifIn = exifBytes(exif);
  // Proves that the input really carries a thumbnail; otherwise the check for its removal would
  // pass on nothing. The same goes for the Thumbnails assertion on the XMP below.
  ASSERT_NE(tag(exifTags(exifIn), "Exif.Thumbnail.JPEGInterchangeFormat"),
            "absent");
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:xmpGImg=\"http://ns.adobe.com/xap/1.0/g/img/\" "
      "exif:PixelXDimension=\"3008\" exif:PixelYDimension=\"2000\" "
      "tiff:ImageWidth=\"3008\" tiff:ImageLength=\"2000\">"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">filmlook</rdf:li>"
      "</rdf:Alt></dc:title><xmp:Thumbnails><rdf:Alt><rdf:li "
      "rdf:parseType=\"Resource\"><xmpGImg:width>16</xmpGImg:width>"
      "<xmpGImg:image>AAAA</xmpGImg:image></rdf:li></rdf:Alt>"
      "</xmp:Thumbnails></rdf:Description></rdf:RDF></x:xmpmeta>";
  const std::vector<uint8_t> xmpIn(packet.begin(), packet.end());
  ASSERT_TRUE(hasKeyStarting(xmpTags(xmpIn), "Xmp.xmp.Thumbnails"));

  for (Format f : kFormats) {
    SCOPED_TRACE(formatName(f));
    Image img = randomImage(8, 6, 4, false);
    img.meta.exif = exifIn;
    img.meta.xmp = xmpIn;
    // No applyOrientation here: the round trip alone has to correct the tags. The 8 x 6 picture
    // differs from both the 3008 x 2000 in the tags and the 16 x 12 thumbnail, so a stale number
    // cannot pass.
    const Metadata back = decode(encode(img, f), "m").meta;
    const Exiv2::ExifData e = exifTags(back.exif);
    EXPECT_EQ(tag(e, "Exif.Photo.PixelXDimension"), "8");
    EXPECT_EQ(tag(e, "Exif.Photo.PixelYDimension"), "6");
    EXPECT_EQ(tag(e, "Exif.Image.Make"), "Camera");
    // Exiv2 puts IFD1's tags in the group "Thumbnail", so this catches any leftover tag there, not
    // just the JPEG offset.
    for (const auto& d : e) EXPECT_NE(d.groupName(), "Thumbnail") << d.key();
    const Exiv2::XmpData x = xmpTags(back.xmp);
    EXPECT_EQ(tag(x, "Xmp.exif.PixelXDimension"), "8");
    EXPECT_EQ(tag(x, "Xmp.exif.PixelYDimension"), "6");
    EXPECT_EQ(tag(x, "Xmp.tiff.ImageWidth"), "8");
    EXPECT_EQ(tag(x, "Xmp.tiff.ImageLength"), "6");
    EXPECT_FALSE(hasKeyStarting(x, "Xmp.xmp.Thumbnails"));
    EXPECT_EQ(tag(x, "Xmp.dc.title"), "lang=\"x-default\" filmlook");
  }
}

TEST(StaleMetadata, UnreadablePayloadsTravelUntouched) {
  // An IFD declaring 65535 entries with one present, which Exiv2 refuses
  // whole, and text that is no RDF: neither can be edited, so neither is.
  std::vector<uint8_t> exif = fixture::makeTiff(false, {{0x0112, 3, 1, 6}});
  // Bytes 8 and 9, right after the 8-byte TIFF header, hold the IFD's entry count. Setting both to
  // 0xFF reads as 65535 in either byte order.
  exif[8] = 0xFF;
  exif[9] = 0xFF;
  const std::vector<uint8_t> xmp = {'<', 'x', '/', '>'};
  for (Format f : kFormats) {
    SCOPED_TRACE(formatName(f));
    Image img = randomImage(8, 6, 4, false);
    img.meta.exif = exif;
    img.meta.xmp = xmp;
    // A density gives the encoder something it would otherwise record in EXIF; the payload must
    // still come back byte for byte.
    img.meta.density = Density{Density::Unit::kInch, 300, 300};
    applyOrientation(img);
    const Metadata back = decode(encode(img, f), "m").meta;
    EXPECT_EQ(back.exif, exif);
    EXPECT_EQ(back.xmp, xmp);
  }
}

// Pixels an inch, or the bare aspect ratio for Unit::kNone.
double perInch(const Density& d, double v) {
  // For example, 118 pixels a centimetre becomes 299.72 an inch.
  return d.unit == Density::Unit::kCentimetre ? v * 2.54 : v;
}

TEST(Density, KeptInEveryFormat) {
  // JPEG keeps it in JFIF (no EXIF) or EXIF's resolution tags, PNG in pHYs
  // (whole pixels a metre: 72 dpi comes back as 72.009), WebP in EXIF.
  const Density cases[] = {{Density::Unit::kInch, 72, 72},
                           {Density::Unit::kInch, 300, 150},
                           {Density::Unit::kCentimetre, 118, 118},
                           {Density::Unit::kNone, 2, 1}};
  for (const Density& d : cases) {
    for (bool withExif : {false, true}) {
      for (Format f : kFormats) {
        SCOPED_TRACE(std::string(formatName(f)) + " " + std::to_string(d.x) +
                     " x " + std::to_string(d.y) + " unit " +
                     std::to_string(static_cast<int>(d.unit)) +
                     (withExif ? " with EXIF" : ""));
        Image img = randomImage(8, 6, 4, false);
        img.meta.density = d;
        if (withExif) img.meta.exif = makeExif(1);
        const Image back = decode(encode(img, f), "d");
        ASSERT_TRUE(back.meta.density.has_value());
        const Density& got = *back.meta.density;
        // Inches may come back as centimetres or the reverse, so only having a unit or not is
        // compared; perInch evens out the rest.
        EXPECT_EQ(got.unit == Density::Unit::kNone,
                  d.unit == Density::Unit::kNone);
        // Rounding to whole pixels a metre is off by at most 0.5 x 0.0254 = 0.0127 an inch, just
        // inside 0.013. 72 dpi is 2834.65 a metre, stored as 2835, which reads as 72.009.
        EXPECT_NEAR(perInch(got, got.x), perInch(d, d.x), 0.013);
        EXPECT_NEAR(perInch(got, got.y), perInch(d, d.y), 0.013);
        // EXIF, where written, says the same.
        if (!back.meta.exif.empty()) {
          const Exiv2::ExifData e = exifTags(back.meta.exif);
          const auto x = e.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
          ASSERT_NE(x, e.end());
          // Uses the unit of d, so the tag must hold the number as given, in that unit. The
          // tolerance is relative and tighter than pHYs rounding: 72.009 / 72 is off by 1.25e-4
          // and would fail, so EXIF cannot be filled from the rounded value.
          EXPECT_NEAR(perInch(d, x->toFloat()) / perInch(d, d.x), 1, 1e-4);
        }
      }
    }
  }
}

TEST(Density, NoneReadWhereNoneWasGiven) {
  // libjpeg's default JFIF header says 1:1 without a unit: no density. Nor
  // is one invented for PNG or WebP.
  for (Format f : kFormats) {
    const Image back = decode(encode(randomImage(8, 6, 4, false), f), "d");
    EXPECT_FALSE(back.meta.density.has_value()) << formatName(f);
  }
}

TEST(Density, StripKeepsJfifAndPhysButWebpHasNowhereToPutIt) {
  EncodeOptions strip;
  strip.keepExif = strip.keepXmp = strip.keepIcc = false;
  Image img = randomImage(8, 6, 4, false);
  img.meta.density = Density{Density::Unit::kInch, 300, 300};
  for (Format f : kFormats) {
    const Image back = decode(encode(img, f, strip), "d");
    EXPECT_TRUE(back.meta.exif.empty());
    // With EXIF stripped, JPEG still has its JFIF header and PNG its pHYs chunk, whereas WebP
    // carries density in EXIF alone and loses it.
    EXPECT_EQ(back.meta.density.has_value(), f != Format::kWebp)
        << formatName(f);
  }
}

TEST(Density, TurnsWithThePicture) {
  Image img = randomImage(6, 4, 3, false);
  img.meta.exif = makeExif(6);
  // Unequal values make the swap visible: orientation 6 is a quarter turn, so 300 across by 150
  // down becomes 150 by 300.
  img.meta.density = Density{Density::Unit::kInch, 300, 150};
  applyOrientation(img);
  ASSERT_TRUE(img.meta.density.has_value());
  EXPECT_EQ(img.meta.density->x, 150);
  EXPECT_EQ(img.meta.density->y, 300);
}

}  // namespace
}  // namespace filmlook::imageio
