// Metadata through the command: EXIF, XMP and ICC carried over, EXIF
// orientation applied before the look.
#include <gtest/gtest.h>

#include <cstring>

#include "command.h"
#include "imageio/imageio.h"

namespace filmlook::testing {
namespace {

using imageio::Image;

// A little-endian TIFF stream with one IFD0 entry: orientation (0x0112).
std::vector<uint8_t> exifWithOrientation(uint8_t orientation) {
  return {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
          1,    0,                        // one entry
          0x12, 0x01, 3,  0, 1, 0, 0, 0, orientation, 0, 0, 0,  // SHORT x 1
          0,    0,    0,  0};                                   // no next IFD
}

// The picture turned a quarter clockwise: what orientation 6 displays.
Image turnedClockwise(const Image& in) {
  Image out;
  out.pixels = Allocation::create(Element::pixel(), in.height(), in.width());
  for (int32_t y = 0; y < in.height(); ++y) {
    for (int32_t x = 0; x < in.width(); ++x) {
      std::memcpy(out.pixels->at(in.height() - 1 - y, x), in.pixels->at(x, y),
                  4);
    }
  }
  return out;
}

TEST(Metadata, IccAndExifSurvive) {
  TempDir dir;
  // rocket.jpg carries an ICC profile.
  const Image rocket = imageio::readImage(photo("rocket.jpg"));
  ASSERT_FALSE(rocket.meta.icc.empty());
  Image tagged = rocket;
  tagged.meta.exif = exifWithOrientation(1);
  tagged.meta.xmp = {'<', 'x', '/', '>'};
  imageio::writeImage(dir.file("in.jpg"), tagged, imageio::Format::kJpeg);
  for (const char* out : {"out.jpg", "out.png", "out.webp"}) {
    const CommandResult r = runFilmlook({dir.file("in.jpg"), dir.file(out)});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image after = imageio::readImage(dir.file(out));
    EXPECT_EQ(after.meta.icc, rocket.meta.icc) << out;
    EXPECT_EQ(after.meta.exif, tagged.meta.exif) << out;
    EXPECT_EQ(after.meta.xmp, tagged.meta.xmp) << out;
  }
}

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
  EXPECT_EQ(a.width(), 400);
  EXPECT_EQ(a.height(), 600);
  EXPECT_EQ(imageio::exifOrientation(a.meta), 1);
  // The look, vignette included, fell on the upright picture.
  EXPECT_EQ(pixelHash(a), pixelHash(b));
}

}  // namespace
}  // namespace filmlook::testing
