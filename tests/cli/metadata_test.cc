// Metadata through the command: EXIF, XMP and ICC carried over, EXIF
// orientation applied before the look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "imageio/imageio.h"
#include "support/metadata_tags.h"

namespace filmlook::testing {
namespace {

using imageio::Image;

// A little-endian TIFF stream with one IFD0 entry: orientation (0x0112).
std::vector<uint8_t> exifWithOrientation(uint8_t orientation) {
  // Only the first of the entry's four value bytes is set: a little-endian SHORT fills the first
  // two and the rest is padding. The blob is 26 bytes: 8 for the header, 2 for the count, 12 for
  // the entry and 4 for the next offset. The value is not checked, so tests can pass orientations
  // that EXIF does not define.
  return {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
          1,    0,                        // one entry
          0x12, 0x01, 3,  0, 1, 0, 0, 0, orientation, 0, 0, 0,  // SHORT x 1
          0,    0,    0,  0};                                   // no next IFD
}

// The picture turned a quarter clockwise: what orientation 6 displays.
Image turnedClockwise(const Image& in) {
  // Only pixels are set here; the metadata of the input is not copied, so the result carries no
  // orientation tag that could turn it again.
  Image out;
  out.pixels = Allocation::create(Element::pixel(), in.height(), in.width());
  for (int32_t y = 0; y < in.height(); ++y) {
    for (int32_t x = 0; x < in.width(); ++x) {
      // Column becomes row, and rows fill the output from right to left. In a 600 x 400 picture
      // the stored top left pixel (0, 0) lands at (399, 0), the top right corner, and the bottom
      // left one (0, 399) lands at (0, 0). Each pixel is four bytes.
      std::memcpy(out.pixels->at(in.height() - 1 - y, x), in.pixels->at(x, y),
                  4);
    }
  }
  return out;
}

// Compares metadata only, byte for byte, after one run of the command into each output format.
TEST(Metadata, IccAndExifSurvive) {
  TempDir dir;
  // rocket.jpg carries an ICC profile.
  const Image rocket = imageio::readImage(photo("rocket.jpg"));
  // An empty profile would let the comparisons below pass even if the command dropped profiles.
  ASSERT_FALSE(rocket.meta.icc.empty());
  Image tagged = rocket;
  // Orientation 1 is already upright, so nothing needs turning and the EXIF bytes can be expected
  // back unchanged.
  tagged.meta.exif = exifWithOrientation(1);
  // Without a density, which would be written into the EXIF of a JPEG
  // (which then has no JFIF header) or WebP.
  tagged.meta.density.reset();
  tagged.meta.xmp = {'<', 'x', '/', '>'};
  imageio::writeImage(dir.file("in.jpg"), tagged, imageio::Format::kJpeg);
  for (const char* out :
       {"out.jpg", "out.png", "out.webp", "out.heic", "out.avif"}) {
    const CommandResult r =
        runFilmlook({dir.file("in.jpg"), dir.file(out), "--speed", "9"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image after = imageio::readImage(dir.file(out));
    // The expected values are those held in memory, not those read back from in.jpg, so a loss
    // while writing the input shows up here too.
    EXPECT_EQ(after.meta.icc, rocket.meta.icc) << out;
    EXPECT_EQ(after.meta.exif, tagged.meta.exif) << out;
    EXPECT_EQ(after.meta.xmp, tagged.meta.xmp) << out;
  }
}

// A phone-like HEIC (made with heif-enc: EXIF, XMP, rocket.jpg's profile)
// into every format, and back out of HEIC and AVIF.
TEST(Metadata, HeicInputKeepsItsExifXmpAndProfile) {
  TempDir dir;
  const Image phone = imageio::readImage(photo("phone.heic"));
  const Image rocket = imageio::readImage(photo("rocket.jpg"));
  // Ties the fixture to rocket.jpg, whose profile is the expected value for each output below.
  ASSERT_EQ(phone.meta.icc, rocket.meta.icc);
  const std::string xmpTitle = "rocket fixture";
  for (const char* out :
       {"out.jpg", "out.png", "out.webp", "out.heic", "out.avif"}) {
    SCOPED_TRACE(out);
    const CommandResult r = runFilmlook(
        {photo("phone.heic"), dir.file(out), "--speed", "9"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image after = imageio::readImage(dir.file(out));
    EXPECT_EQ(after.width(), 96);
    EXPECT_EQ(after.height(), 64);
    EXPECT_EQ(after.meta.icc, rocket.meta.icc);
    // The blob is searched as plain bytes, so the check does not depend on which tag holds the
    // text or where a writer places it.
    const std::string exif(after.meta.exif.begin(), after.meta.exif.end());
    EXPECT_NE(exif.find("filmlook"), std::string::npos);
    const std::string xmp(after.meta.xmp.begin(), after.meta.xmp.end());
    EXPECT_NE(xmp.find(xmpTitle), std::string::npos);
    EXPECT_EQ(imageio::exifOrientation(after.meta), 1);
  }
}

// One tagged JPEG goes through twice: --strip must leave no metadata at all, while --keep=icc must
// keep the profile and drop the EXIF it does not name.
TEST(Metadata, StripAndKeepChoose) {
  TempDir dir;
  Image tagged = imageio::readImage(photo("rocket.jpg"));
  tagged.meta.exif = exifWithOrientation(1);
  imageio::writeImage(dir.file("in.jpg"), tagged, imageio::Format::kJpeg);
  ASSERT_EQ(
      runFilmlook({dir.file("in.jpg"), dir.file("s.jpg"), "--strip"}).status,
      0);
  EXPECT_TRUE(imageio::readImage(dir.file("s.jpg")).meta.empty());
  ASSERT_EQ(
      runFilmlook({dir.file("in.jpg"), dir.file("k.jpg"), "--keep=icc"}).status,
      0);
  const Image kept = imageio::readImage(dir.file("k.jpg"));
  EXPECT_FALSE(kept.meta.icc.empty());
  EXPECT_TRUE(kept.meta.exif.empty());
}

// Two inputs show the same scene: one has the stored pixels plus orientation 6, the other has
// pixels already turned and no tag. Both get the default look, so equal hashes mean the turn came
// first and matches turnedClockwise.
TEST(Metadata, RotatedInputComesOutUpright) {
  TempDir dir;
  const Image coffee = imageio::readImage(photo("coffee.png"));
  Image tagged = coffee;
  tagged.meta.exif = exifWithOrientation(6);
  imageio::writeImage(dir.file("tagged.png"), tagged, imageio::Format::kPng);
  imageio::writeImage(dir.file("upright.png"), turnedClockwise(coffee),
                      imageio::Format::kPng);
  ASSERT_EQ(runFilmlook({dir.file("tagged.png"), dir.file("a.png")}).status, 0);
  ASSERT_EQ(runFilmlook({dir.file("upright.png"), dir.file("b.png")}).status,
            0);
  const Image a = imageio::readImage(dir.file("a.png"));
  const Image b = imageio::readImage(dir.file("b.png"));
  // The stored 600 x 400 picture has its sides swapped by the quarter turn.
  EXPECT_EQ(a.width(), 400);
  EXPECT_EQ(a.height(), 600);
  // A tag left at 6 would make viewers turn the already turned pixels once more.
  EXPECT_EQ(imageio::exifOrientation(a.meta), 1);
  // The look, vignette included, fell on the upright picture.
  EXPECT_EQ(pixelHash(a), pixelHash(b));
}

TEST(Metadata, TurnedAndResizedOutputDescribesItself) {
  // A portrait photo stored landscape (orientation 6 in EXIF and XMP), with
  // the camera's dimensions, a landscape thumbnail and 300 dpi: after
  // turning and --resize 50 %, EXIF and XMP say upright, give the output's
  // size and no thumbnail, and the density is still 300 dpi.
  TempDir dir;
  Image in = imageio::readImage(photo("coffee.png"));  // 600 x 400
  // Starts from the small orientation blob, parsed into Exiv2's container so that further tags can
  // be added before it is encoded again.
  Exiv2::ExifData exif = exifTags(exifWithOrientation(6));
  // The explicit uint32_t picks the value type that Exiv2 stores for the tag.
  exif["Exif.Photo.PixelXDimension"] = uint32_t{600};
  exif["Exif.Photo.PixelYDimension"] = uint32_t{400};
  const std::vector<uint8_t> thumb =
      imageio::encode(in, imageio::Format::kJpeg);
  // The thumbnail is written into exif itself, so this has to come before the encode below or the
  // blob would lack it.
  Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(),
                                          static_cast<long>(thumb.size()));
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  in.meta.exif.assign(blob.begin(), blob.end());
  // XMP repeats the orientation and dimensions of the EXIF, so a command that updates only one of
  // the two is caught.
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" "
      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
      "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" tiff:Orientation=\"6\" "
      "exif:PixelXDimension=\"600\" exif:PixelYDimension=\"400\"/>"
      "</rdf:RDF></x:xmpmeta>";
  in.meta.xmp.assign(xmp.begin(), xmp.end());
  in.meta.density = imageio::Density{imageio::Density::Unit::kInch, 300, 300};
  imageio::writeImage(dir.file("in.jpg"), in, imageio::Format::kJpeg);

  for (const char* out : {"out.jpg", "out.png", "out.webp"}) {
    SCOPED_TRACE(out);
    const CommandResult r = runFilmlook(
        {dir.file("in.jpg"), dir.file(out), "--resize", "50%"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image after = imageio::readImage(dir.file(out));
    // 600 x 400 turned is 400 x 600, and half of that is 200 x 300. Halving without the turn would
    // give 300 x 200.
    EXPECT_EQ(after.width(), 200);
    EXPECT_EQ(after.height(), 300);
    const Exiv2::ExifData e = exifTags(after.meta.exif);
    EXPECT_EQ(tag(e, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(tag(e, "Exif.Photo.PixelXDimension"), "200");
    EXPECT_EQ(tag(e, "Exif.Photo.PixelYDimension"), "300");
    EXPECT_EQ(tag(e, "Exif.Thumbnail.JPEGInterchangeFormat"), "absent");
    EXPECT_EQ(tag(e, "Exif.Image.XResolution"), "300/1");
    const Exiv2::XmpData x = xmpTags(after.meta.xmp);
    EXPECT_EQ(tag(x, "Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(tag(x, "Xmp.exif.PixelXDimension"), "200");
    EXPECT_EQ(tag(x, "Xmp.exif.PixelYDimension"), "300");
    ASSERT_TRUE(after.meta.density.has_value());
    // PNG stores density as whole pixels per metre, so 300 dpi cannot come back exactly: 11811.02
    // is rounded to 11811, or about 299.9994 dpi. The tolerance covers a rounding of half a pixel
    // per metre, about 0.0127 dpi.
    EXPECT_NEAR(after.meta.density->x, 300, 0.013);
  }
}

TEST(Metadata, InvalidOrientationComesOutNormal) {
  TempDir dir;
  // EXIF defines orientations 1 to 8, so these values lie just below, just above and at the top of
  // the byte's range.
  for (uint8_t v : std::initializer_list<uint8_t>{0, 9, 255}) {
    SCOPED_TRACE(int(v));
    Image in = imageio::readImage(photo("coffee.png"));
    in.meta.exif = exifWithOrientation(v);
    imageio::writeImage(dir.file("in.png"), in, imageio::Format::kPng);
    // Each pass writes the same out.png, hence --overwrite.
    ASSERT_EQ(runFilmlook({dir.file("in.png"), dir.file("out.png"),
                           "--overwrite"})
                  .status,
              0);
    const Image after = imageio::readImage(dir.file("out.png"));
    // The width is still 600, so the picture was not turned, and the bad value must be replaced by
    // 1 rather than copied.
    EXPECT_EQ(after.width(), 600);
    EXPECT_EQ(tag(exifTags(after.meta.exif), "Exif.Image.Orientation"), "1");
  }
}

}  // namespace
}  // namespace filmlook::testing

namespace filmlook::testing {
namespace {

// The look switched off: the picture comes out with the colours it went in
// with (or their conversion).
const std::vector<std::string> kNoLook = {"--style", "neutral", "--vignette",
                                          "0", "--glow", "0"};

// Takes its arguments by value, so callers can pass a braced list and the copy is extended in
// place.
std::vector<std::string> withNoLook(std::vector<std::string> args) {
  args.insert(args.end(), kNoLook.begin(), kNoLook.end());
  return args;
}

// rocket.jpg carries an Adobe RGB profile: --colour srgb gives what lcms2's
// own jpgicc gives. jpgicc writes a JPEG again (at -q100 here), whose
// rounding moves a few values by a second level.
TEST(Colour, SrgbMatchesLcmsOwnConversion) {
  TempDir dir;
  const std::string theirs = dir.file("theirs.jpg");
  const std::string command = "jpgicc -q100 '" + photo("rocket.jpg") +
                              "' '" + theirs + "' >/dev/null 2>&1";
  // A missing jpgicc fails the test instead of skipping it. The paths are in single quotes, so
  // they must not contain one themselves.
  ASSERT_EQ(std::system(command.c_str()), 0) << "jpgicc (liblcms2-utils)";
  // Our side is written as PNG, which is lossless, so the extra JPEG rounding is only in the
  // reference picture.
  const CommandResult r = runFilmlook(withNoLook(
      {photo("rocket.jpg"), dir.file("ours.png"), "--colour", "srgb"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Image ours = imageio::readImage(dir.file("ours.png"));
  const Image lcms = imageio::readImage(theirs);
  // The loop below uses one set of coordinates for both pictures, so their sizes must agree first.
  ASSERT_EQ(ours.width(), lcms.width());
  ASSERT_EQ(ours.height(), lcms.height());
  size_t values = 0, beyondOne = 0;
  int most = 0;
  for (int32_t y = 0; y < ours.height(); ++y) {
    for (int32_t x = 0; x < ours.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const int d =
            std::abs(ours.pixels->at(x, y)[c] - lcms.pixels->at(x, y)[c]);
        most = std::max(most, d);
        beyondOne += d > 1;
        ++values;
      }
    }
  }
  EXPECT_LE(most, 2);
  // Counts channel values, not pixels: of 300000 values, fewer than 300 may differ by two levels.
  EXPECT_LT(double(beyondOne) / double(values), 0.001);
  // Tagged sRGB; untagged under --strip, without a warning.
  EXPECT_EQ(imageio::profileKind(ours.meta), imageio::ProfileKind::kSrgb);
  const CommandResult stripped =
      runFilmlook(withNoLook({photo("rocket.jpg"), dir.file("bare.png"),
                              "--colour", "srgb", "--strip"}));
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  EXPECT_EQ(stripped.err, "");
  const Image bare = imageio::readImage(dir.file("bare.png"));
  EXPECT_TRUE(bare.meta.icc.empty());
  // Stripping may only remove the profile; the converted pixels must stay the same.
  EXPECT_EQ(pixelHash(bare), pixelHash(ours));
}

// Whole files are compared, metadata included. A needless conversion of sRGB colours or a profile
// added to the untagged picture would both show.
TEST(Colour, SrgbPicturesComeOutByteForByteAsWithKeep) {
  // chelsea.png is tagged sRGB, coffee.png untagged.
  TempDir dir;
  for (const char* name : {"chelsea.png", "coffee.png"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(runFilmlook({photo(name), dir.file("keep.png"), "--overwrite"})
                  .status,
              0);
    ASSERT_EQ(runFilmlook({photo(name), dir.file("srgb.png"), "--overwrite",
                           "--colour", "srgb"})
                  .status,
              0);
    EXPECT_EQ(readBytes(dir.file("keep.png")), readBytes(dir.file("srgb.png")));
  }
}

TEST(Colour, StripOfAProfileOtherThanSrgbWarnsOncePerFile) {
  TempDir dir;
  // The whole error output is compared with this text, so a change in wording or a second warning
  // for one file fails the test.
  const std::string warning =
      ": its colours are not sRGB and go out without their ICC profile, so "
      "they will look wrong (--colour srgb converts them)\n";
  // Copies under two names give the batch case two inputs and let each warning be matched to its
  // file.
  writeBytes(dir.file("a.jpg"), readBytes(photo("rocket.jpg")));
  writeBytes(dir.file("b.jpg"), readBytes(photo("rocket.jpg")));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first three cases lose a profile that is not sRGB and must warn. The last three stay
  // silent because the colours are converted, the profile is kept, or the picture is sRGB anyway.
  // The batch runs with -j 1 so that the warnings come in the order of the inputs.
  for (const Case& c : {
           Case{{dir.file("a.jpg"), dir.file("o.jpg"), "--strip"},
                "filmlook: " + dir.file("a.jpg") + warning},
           Case{{dir.file("a.jpg"), dir.file("o.jpg"), "--keep", "exif"},
                "filmlook: " + dir.file("a.jpg") + warning},
           Case{{dir.file("a.jpg"), dir.file("b.jpg"), "-o", dir.file("out/"),
                 "-j", "1", "--strip"},
                "filmlook: " + dir.file("a.jpg") + warning + "filmlook: " +
                    dir.file("b.jpg") + warning + "filmlook: 2 of 2 files done\n"},
           Case{{dir.file("a.jpg"), dir.file("o.jpg"), "--strip", "--colour",
                 "srgb"},
                ""},
           Case{{dir.file("a.jpg"), dir.file("o.jpg")}, ""},
           Case{{photo("chelsea.png"), dir.file("o.png"), "--strip"}, ""}}) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    // Several cases write the same o.jpg, which already exists from the second case on.
    args.push_back("--overwrite");
    const CommandResult r = runFilmlook(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace filmlook::testing
