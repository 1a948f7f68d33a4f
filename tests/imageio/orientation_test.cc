// EXIF orientation: reading the tag and turning the pixels upright.
#include <gtest/gtest.h>

#include <string>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::makeExif;
using fixture::makeTiff;
using fixture::TiffEntry;

TEST(ExifOrientation, ReadsTheTagInEitherByteOrderAndType) {
  for (bool big : {false, true}) {
    for (int v = 1; v <= 8; ++v) {
      EXPECT_EQ(exifOrientation({makeExif(v, big), {}, {}}), v) << big << v;
      // Stored as a LONG instead of a SHORT.
      const Metadata asLong{
          makeTiff(big, {{0x0112, 4, 1, uint32_t(v)}}), {}, {}};
      EXPECT_EQ(exifOrientation(asLong), v) << big << v;
    }
  }
}

TEST(ExifOrientation, MalformedOrMissingReadsAsNormal) {
  struct Case {
    const char* what;
    std::vector<uint8_t> exif;
  };
  std::vector<uint8_t> badOffset = makeExif(6);
  badOffset[4] = 0xF0;  // IFD0 offset far past the end
  std::vector<uint8_t> cutEntry = makeExif(6);
  cutEntry.resize(8 + 2 + 6);  // the first entry is cut in half
  std::vector<uint8_t> badMagic = makeExif(6);
  badMagic[2] = 43;
  std::vector<uint8_t> hugeCount = makeTiff(false, {{0x0112, 3, 1, 6}});
  hugeCount[8] = 0xFF;  // 65535 entries declared, one present
  hugeCount[9] = 0xFF;
  const std::vector<Case> cases = {
      {"empty", {}},
      {"short", {'I', 'I', 42, 0}},
      {"bad offset", badOffset},
      {"cut entry", cutEntry},
      {"bad magic", badMagic},
      {"value 0", makeExif(0)},
      {"value 9", makeExif(9)},
      {"count 2", makeTiff(false, {{0x0112, 3, 2, 6}})},
      {"type ASCII", makeTiff(false, {{0x0112, 2, 1, 6}})},
      {"no tag", makeTiff(true, {{0x0131, 3, 1, 6}})},
      // An IFD declaring more entries than the payload holds is refused
      // whole, the one entry present with it.
      {"huge count", hugeCount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exifOrientation({c.exif, {}, {}}), 1) << c.what;
  }
}

// A stored 3 x 2 picture
//     a b c
//     d e f
// and, for each EXIF value, the upright picture it stands for. From the
// EXIF definitions ("the 0th row is the visual <side>, the 0th column the
// visual <side>"): 1 top/left, 2 top/right, 3 bottom/right, 4 bottom/left,
// 5 left/top, 6 right/top, 7 right/bottom, 8 left/bottom.
struct OrientationCase {
  int orientation;
  std::vector<std::string> upright;
};

const OrientationCase kOrientations[] = {
    {1, {"abc", "def"}},     {2, {"cba", "fed"}},     {3, {"fed", "cba"}},
    {4, {"def", "abc"}},     {5, {"ad", "be", "cf"}}, {6, {"da", "eb", "fc"}},
    {7, {"fc", "eb", "da"}}, {8, {"cf", "be", "ad"}},
};

Image letters(int orientation) {
  Image img;
  img.pixels = Allocation::create(Element::pixel(), 3, 2);
  const char* rows[] = {"abc", "def"};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      uint8_t* p = img.pixels->at(x, y);
      p[0] = static_cast<uint8_t>(rows[y][x]);
      p[1] = static_cast<uint8_t>(x);
      p[2] = static_cast<uint8_t>(y);
      p[3] = 255;
    }
  }
  img.meta.exif = makeExif(orientation, orientation % 2 == 0);
  return img;
}

std::vector<std::string> lettersOf(const Image& img) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < img.height(); ++y) {
    std::string row;
    for (int32_t x = 0; x < img.width(); ++x) {
      row += static_cast<char>(img.pixels->at(x, y)[0]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(ApplyOrientation, TurnsEveryOrientationUpright) {
  for (const OrientationCase& c : kOrientations) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    Image img = letters(c.orientation);
    const std::vector<uint8_t> before = img.meta.exif;
    applyOrientation(img);
    EXPECT_EQ(lettersOf(img), c.upright);
    EXPECT_EQ(exifOrientation(img.meta), 1);
    // Only the orientation value changed in the payload.
    const std::vector<uint8_t> expected = makeExif(1, c.orientation % 2 == 0);
    EXPECT_EQ(img.meta.exif, expected);
    EXPECT_EQ(img.meta.exif.size(), before.size());
    // Whole pixels move: the G and B bytes still say where each came from.
    for (int32_t y = 0; y < img.height(); ++y) {
      for (int32_t x = 0; x < img.width(); ++x) {
        const uint8_t* p = img.pixels->at(x, y);
        const char* stored[] = {"abc", "def"};
        EXPECT_EQ(stored[p[2]][p[1]], static_cast<char>(p[0]));
        EXPECT_EQ(p[3], 255);
      }
    }
  }
}

TEST(ApplyOrientation, WithoutExifChangesNothing) {
  Image img = letters(1);
  img.meta.exif.clear();
  Allocation* before = img.pixels.get();
  applyOrientation(img);
  EXPECT_EQ(img.pixels.get(), before);
  EXPECT_EQ(lettersOf(img), (std::vector<std::string>{"abc", "def"}));
}

TEST(ApplyOrientation, RotatedFileComesOutUpright) {
  // A JPEG-sized case: 64 x 32 stored with orientation 8 (needs a quarter
  // turn anticlockwise), through a PNG file.
  Image img = fixture::randomImage(64, 32, 9, false);
  img.meta.exif = makeExif(8);
  const std::vector<uint8_t> topRight = fixture::pixelAt(img, 63, 0);
  Image back = decode(encode(img, Format::kPng), "r.png");
  ASSERT_EQ(exifOrientation(back.meta), 8);
  applyOrientation(back);
  EXPECT_EQ(back.width(), 32);
  EXPECT_EQ(back.height(), 64);
  EXPECT_EQ(fixture::pixelAt(back, 0, 0), topRight);
  EXPECT_EQ(exifOrientation(decode(encode(back, Format::kJpeg), "u.jpg").meta),
            1);
}

}  // namespace
}  // namespace filmlook::imageio
