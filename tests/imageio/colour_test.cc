// Colour through lcms2: which profiles are sRGB, conversion to sRGB, and
// what is left byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::randomImage;
using fixture::samePixels;

// Reads the whole photo on each call and keeps only its profile bytes.
std::vector<uint8_t> iccOf(const char* photo) {
  return readImage(fixture::photoPath(photo)).meta.icc;
}

// A random picture (alpha random too) carrying `icc`.
Image tagged(const std::vector<uint8_t>& icc, int32_t w = 33, int32_t h = 21) {
  // The same arguments must give the same pixels on each call: the tests below call this twice and
  // use the second picture as the untouched copy of the first.
  Image img = randomImage(w, h, 5, true);
  img.meta.icc = icc;
  return img;
}

TEST(Colour, ProfilesAreToldApart) {
  // Supplies the profile that convertToSrgb itself writes, for the "lcms2's sRGB" case. The
  // assertion stops the test early if nothing was converted, as that case would then hold some
  // other profile.
  Image converted = tagged(iccOf("rocket.jpg"));
  ASSERT_EQ(convertToSrgb(converted), std::nullopt);
  std::vector<uint8_t> garbage = iccOf("rocket.jpg");
  // 200 bytes keep the 128-byte ICC header but not the whole profile. Such a profile counts as
  // kOther, not as kNone: bytes are present even if unusable.
  garbage.resize(200);
  struct Case {
    const char* what;
    std::vector<uint8_t> icc;
    ProfileKind kind;
  };
  for (const Case& c :
       {Case{"none", {}, ProfileKind::kNone},
        Case{"rocket.jpg's Adobe RGB", iccOf("rocket.jpg"), ProfileKind::kOther},
        Case{"chelsea.png's sRGB", iccOf("chelsea.png"), ProfileKind::kSrgb},
        Case{"lcms2's sRGB", converted.meta.icc, ProfileKind::kSrgb},
        Case{"a grey profile", fixture::makeIcc(240, "GRAY"),
             ProfileKind::kOther},
        Case{"a profile cut short", garbage, ProfileKind::kOther}}) {
    SCOPED_TRACE(c.what);
    Metadata meta;
    meta.icc = c.icc;
    EXPECT_EQ(profileKind(meta), c.kind);
  }
}

TEST(Colour, SrgbAndUntaggedPicturesAreLeftByteForByte) {
  for (const std::vector<uint8_t>& icc :
       {std::vector<uint8_t>{}, iccOf("chelsea.png")}) {
    Image img = tagged(icc);
    const Image before = tagged(icc);
    EXPECT_EQ(convertToSrgb(img), std::nullopt);
    EXPECT_TRUE(samePixels(img, before));
    // A profile already recognised as sRGB is not swapped for lcms2's own, and an empty one stays
    // empty.
    EXPECT_EQ(img.meta.icc, icc);
  }
}

TEST(Colour, AdobeRgbIsConvertedAndTaggedSrgbAlphaKept) {
  Image img = tagged(iccOf("rocket.jpg"));
  const Image before = tagged(iccOf("rocket.jpg"));
  EXPECT_EQ(convertToSrgb(img), std::nullopt);
  EXPECT_EQ(profileKind(img.meta), ProfileKind::kSrgb);
  size_t changed = 0;
  for (int32_t y = 0; y < img.height(); ++y) {
    for (int32_t x = 0; x < img.width(); ++x) {
      const uint8_t* a = img.pixels->at(x, y);
      const uint8_t* b = before.pixels->at(x, y);
      ASSERT_EQ(a[3], b[3]) << x << "," << y;  // alpha copied
      // The || makes this 0 or 1, so a pixel counts once however many channels moved. Of 33 x 21 =
      // 693 pixels, at least 347 must change.
      changed += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    }
  }
  // Adobe RGB's wider gamut: saturated colours move, most of them.
  EXPECT_GT(changed, size_t(img.width()) * img.height() / 2);
  // Pure grey stays grey (both share D65 white and a 2.2-like curve).
  Image grey = tagged(iccOf("rocket.jpg"), 1, 1);
  // p is read again after the conversion, so convertToSrgb has to write into the buffer it was
  // given.
  uint8_t* p = grey.pixels->at(0, 0);
  p[0] = p[1] = p[2] = 128;
  convertToSrgb(grey);
  // Channels are compared with each other, not with 128: the grey level may shift, and 1 leaves
  // room for rounding.
  EXPECT_NEAR(p[0], p[1], 1);
  EXPECT_NEAR(p[1], p[2], 1);
}

TEST(Colour, ConversionDoesNotDependOnHowThePictureIsCut) {
  // The whole picture and its rows converted one at a time give the same
  // bytes: no pixel's result depends on another's.
  Image whole = tagged(iccOf("rocket.jpg"), 57, 13);
  // A second copy is needed because `whole` is converted in place.
  const Image source = tagged(iccOf("rocket.jpg"), 57, 13);
  convertToSrgb(whole);
  for (int32_t y = 0; y < 13; ++y) {
    // Made anew for each row, since a conversion replaces the profile; its random pixels are
    // overwritten below.
    Image row = tagged(iccOf("rocket.jpg"), 57, 1);
    std::memcpy(row.pixels->data(), source.pixels->at(0, y), 57 * 4);
    convertToSrgb(row);
    ASSERT_EQ(std::memcmp(row.pixels->data(), whole.pixels->at(0, y), 57 * 4),
              0)
        << y;
  }
}

TEST(Colour, ProfilesThatCannotBeUsedLeaveThePictureWithAWarning) {
  struct Case {
    const char* what;
    std::vector<uint8_t> icc;
    const char* warning;
  };
  std::vector<uint8_t> cut = iccOf("rocket.jpg");
  cut.resize(200);
  for (const Case& c :
       {Case{"grey", fixture::makeIcc(240, "GRAY"),
             "its ICC profile was not used (it does not describe RGB): "
             "colours left as they are"},
        Case{"cut short", cut,
             "its ICC profile was not used (lcms2 cannot read it): colours "
             "left as they are"}}) {
    SCOPED_TRACE(c.what);
    Image img = tagged(c.icc);
    const Image before = tagged(c.icc);
    // Wrapped as a string so that the text is compared, not the pointer; a missing warning fails
    // too.
    EXPECT_EQ(convertToSrgb(img), std::optional<std::string>(c.warning));
    EXPECT_TRUE(samePixels(img, before));
    EXPECT_EQ(img.meta.icc, c.icc);
  }
}

}  // namespace
}  // namespace filmlook::imageio
