// Decoding and encoding: round trips, the sample photographs, every PNG
// sample layout, encoder options.
#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::meanAbsError;
using fixture::pixelAt;
using fixture::randomImage;
using fixture::samePixels;

// A smooth picture (gradients and a soft disc), on which lossy coders are
// judged fairly; random noise is their worst case.
Image smoothImage(int32_t w, int32_t h) {
  // Both sides must be at least 2, since the gradients divide by w - 1 and h - 1.
  Image image;
  image.pixels = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image.pixels->at(x, y);
      const int dx = x - w / 2, dy = y - h / 2;
      // Compares squared distances, which keeps the test in integers. For a height of 64 the
      // radius is 64 / 3 = 21, so a pixel belongs to the disc when its squared distance from the
      // centre is below 441.
      const bool disc = dx * dx + dy * dy < (h / 3) * (h / 3);
      // Runs from 0 at the left edge to exactly 255 at the right: with w = 96, x = 48 gives 48 *
      // 255 / 95 = 128 and x = 95 gives 255.
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = disc ? 200 : 40;
      p[3] = 255;
    }
  }
  return image;
}

// Only the last path component counts: the dot in "dir.v2" does not disturb the real extension,
// and "dir.jpg" lends none to "noext". A leading dot alone makes a name and not an extension, so
// ".png" is refused.
TEST(Format, FromPathByExtensionInAnyCase) {
  EXPECT_EQ(formatFromPath("a/b.jpg"), Format::kJpeg);
  EXPECT_EQ(formatFromPath("B.JPEG"), Format::kJpeg);
  EXPECT_EQ(formatFromPath("x.Png"), Format::kPng);
  EXPECT_EQ(formatFromPath("dir.v2/x.WebP"), Format::kWebp);
  EXPECT_EQ(errorOf([] { formatFromPath("out.xyz"); }),
            "out.xyz: unknown output format (use .jpg, .png, .webp, .tif, .heic or .avif)");
  EXPECT_EQ(errorOf([] { formatFromPath("dir.jpg/noext"); }),
            "dir.jpg/noext: unknown output format (use .jpg, .png, .webp, .tif, .heic or .avif)");
  EXPECT_EQ(errorOf([] { formatFromPath(".png"); }),
            ".png: unknown output format (use .jpg, .png, .webp, .tif, .heic or .avif)");
}

// The name "x" gives no hint of the format, and plain text called "t.jpg" is still refused, so the
// answer has to come from the bytes. The name serves to label the error message.
TEST(Format, SniffedFromMagicBytesNotName) {
  const Image img = randomImage(4, 3, 1, false);
  for (Format f : {Format::kJpeg, Format::kPng, Format::kWebp}) {
    EXPECT_EQ(sniffFormat(encode(img, f), "x"), f) << formatName(f);
  }
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  EXPECT_EQ(errorOf([&] { sniffFormat(text, "t.jpg"); }),
            "t.jpg: not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file");
}

TEST(RoundTrip, PngIsExactWithAndWithoutAlpha) {
  const Image img = randomImage(37, 23, 7, true);
  EncodeOptions keep;
  keep.writeAlpha = true;
  const Image back = decode(encode(img, Format::kPng, keep), "a.png");
  EXPECT_TRUE(back.hasAlpha);
  EXPECT_TRUE(samePixels(img, back));

  // Default options write no alpha. The colours are expected unblended, exactly as stored, even
  // where the source was transparent; only the alpha value becomes 255.
  const Image opaque = decode(encode(img, Format::kPng), "b.png");
  EXPECT_FALSE(opaque.hasAlpha);
  ASSERT_EQ(opaque.width(), 37);
  ASSERT_EQ(opaque.height(), 23);
  for (int32_t y = 0; y < 23; ++y) {
    for (int32_t x = 0; x < 37; ++x) {
      std::vector<uint8_t> want = pixelAt(img, x, y);
      want[3] = 255;
      ASSERT_EQ(pixelAt(opaque, x, y), want) << x << "," << y;
    }
  }
}

TEST(RoundTrip, WebpLosslessIsExactIncludingUnderTransparentPixels) {
  Image img = randomImage(29, 17, 3, true);
  img.pixels->at(5, 5)[3] = 0;  // RGB under alpha 0 must survive too
  EncodeOptions o;
  o.lossless = true;
  o.writeAlpha = true;
  const Image back = decode(encode(img, Format::kWebp, o), "a.webp");
  EXPECT_TRUE(back.hasAlpha);
  EXPECT_TRUE(samePixels(img, back));
}

// The lossless coder borrows the rows in place; the picture is as it was
// afterwards, and the file as exact, with or without alpha written.
TEST(RoundTrip, WebpLosslessLeavesThePictureAsItWas) {
  struct Case {
    bool alphaInPicture, writeAlpha;
  };
  // Covers the four combinations, since a picture with alpha may be written without it and an
  // opaque one may be written with it.
  for (const Case& c : {Case{true, true}, Case{false, false},
                        Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE("alpha " + std::to_string(c.alphaInPicture) + " written " +
                 std::to_string(c.writeAlpha));
    const Image img = randomImage(31, 23, 9, c.alphaInPicture);
    // Generated again from the same seed and not taken from `img`, so that it stands as a separate
    // record of the pixels before encoding.
    Image copy = randomImage(31, 23, 9, c.alphaInPicture);
    EncodeOptions o;
    o.lossless = true;
    o.writeAlpha = c.writeAlpha;
    const Image back = decode(encode(img, Format::kWebp, o), "a.webp");
    // Has to come before `copy` is changed below: at this point it still holds the original alpha,
    // which the encoder must have left or put back in `img`.
    EXPECT_TRUE(samePixels(img, copy));
    // A file written without alpha decodes as opaque, so the expected picture gets alpha 255
    // throughout while its colours stay as they were.
    if (!c.writeAlpha) {
      for (int32_t y = 0; y < 23; ++y) {
        for (int32_t x = 0; x < 31; ++x) copy.pixels->at(x, y)[3] = 255;
      }
    }
    EXPECT_TRUE(samePixels(back, copy));
  }
}

TEST(RoundTrip, LossyCodersStayCloseAndCloserAtHigherQuality) {
  const Image img = smoothImage(96, 64);
  // Mean error bounds at quality 95, in levels per channel: full-resolution
  // chroma stays within about one level; halving the chroma resolution
  // (JPEG 4:2:0, and lossy WebP always) costs about one more on the disc's
  // hard colour edge.
  struct Case {
    Format format;
    EncodeOptions::Chroma chroma;
    double bound;
  };
  for (const Case& c :
       {Case{Format::kJpeg, EncodeOptions::Chroma::k444, 1.5},
        Case{Format::kJpeg, EncodeOptions::Chroma::k420, 2.5},
        Case{Format::kWebp, EncodeOptions::Chroma::k420, 2.5}}) {
    EncodeOptions high, low;
    high.quality = 95;
    low.quality = 20;
    // Both encodes use the same chroma setting, so the difference between their errors comes from
    // quality alone.
    high.chroma = low.chroma = c.chroma;
    const double eHigh =
        meanAbsError(img, decode(encode(img, c.format, high), "h"));
    const double eLow =
        meanAbsError(img, decode(encode(img, c.format, low), "l"));
    SCOPED_TRACE(formatName(c.format));
    EXPECT_LT(eHigh, c.bound);
    // The bound alone would also pass if the quality setting were ignored; this comparison shows
    // that it has an effect.
    EXPECT_LT(eHigh, eLow);
  }
}

// The two formats lose alpha for different reasons. JPEG has no place for it, so it is dropped
// even with writeAlpha set, whereas the WebP encode uses the default options, which do not ask for
// it.
TEST(RoundTrip, JpegAndLossyWebpDropAlphaAsOpaque) {
  const Image img = randomImage(16, 16, 5, true);
  EncodeOptions o;
  o.writeAlpha = true;
  const Image jpeg = decode(encode(img, Format::kJpeg, o), "a.jpg");
  EXPECT_FALSE(jpeg.hasAlpha);
  EXPECT_EQ(jpeg.pixels->at(3, 3)[3], 255);
  const Image webp = decode(encode(img, Format::kWebp), "a.webp");
  EXPECT_FALSE(webp.hasAlpha);
  EXPECT_EQ(webp.pixels->at(3, 3)[3], 255);
}

// The luma sampling factors as written in the frame header (SOF0/SOF2:
// FF C0/C2, length, precision, height, width, count, then per component
// id and H<<4|V).
int lumaSampling(const std::vector<uint8_t>& jpeg) {
  // Begins after the two-byte start-of-image marker. From the FF of the frame header, marker,
  // length, precision, height, width and count take 2 + 2 + 1 + 2 + 2 + 1 = 10 bytes, so the first
  // component's id is at i + 10 and its sampling byte at i + 11. The loop bound keeps that last
  // read inside the file.
  for (size_t i = 2; i + 11 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      return jpeg[i + 11];
    }
  }
  // No frame header was found. No real sampling byte equals -1, so a comparison with an expected
  // value fails.
  return -1;
}

TEST(Encode, JpegChromaSubsamplingIsWritten) {
  const Image img = randomImage(32, 32, 2, false);
  struct Case {
    EncodeOptions::Chroma chroma;
    int sampling;
  };
  // The high digit is the horizontal factor of luma and the low digit the vertical one, with
  // chroma at 1 x 1. So 0x22 halves chroma both ways, 0x21 halves it across only, and 0x11 keeps
  // it at full resolution.
  for (const Case& c : {Case{EncodeOptions::Chroma::k420, 0x22},
                        Case{EncodeOptions::Chroma::k422, 0x21},
                        Case{EncodeOptions::Chroma::k444, 0x11}}) {
    EncodeOptions o;
    o.chroma = c.chroma;
    EXPECT_EQ(lumaSampling(encode(img, Format::kJpeg, o)), c.sampling);
  }
}

TEST(Encode, JpegWithStandardHuffmanTablesDecodesToTheSamePixels) {
  // Huffman coding is lossless: only the file's entropy coding differs.
  const Image photo = decode(fixture::readBytes(fixture::photoPath("rocket.jpg")),
                             "rocket.jpg");
  EncodeOptions optimised;
  EncodeOptions standard;
  // The other encode keeps the default, which fits the Huffman tables to this picture. That is why
  // its file is expected to be the smaller one, while both decode to the same coefficients and so
  // to the same pixels.
  standard.optimiseHuffman = false;
  const std::vector<uint8_t> a = encode(photo, Format::kJpeg, optimised);
  const std::vector<uint8_t> b = encode(photo, Format::kJpeg, standard);
  EXPECT_NE(a, b);
  EXPECT_GT(b.size(), a.size());
  EXPECT_TRUE(fixture::samePixels(decode(a, "a.jpg"), decode(b, "b.jpg")));
}

TEST(Encode, RefusesOptionsOutOfRange) {
  const Image img = randomImage(4, 4, 1, false);
  EncodeOptions o;
  o.quality = 0;
  EXPECT_EQ(errorOf([&] { encode(img, Format::kJpeg, o); }),
            "quality 0 is out of range (1 to 100)");
  o.quality = 101;
  EXPECT_EQ(errorOf([&] { encode(img, Format::kWebp, o); }),
            "quality 101 is out of range (1 to 100)");
  // Both ends of the range are allowed, so 1 and 100 must encode without an error, next to the
  // refused 0 and 101.
  o.quality = 1;
  EXPECT_NO_THROW(encode(img, Format::kJpeg, o));
  o.quality = 100;
  EXPECT_NO_THROW(encode(img, Format::kJpeg, o));
  // The quality is still a valid 100 here, which leaves the chroma value as the one thing to
  // refuse. The cast makes a value that is none of the enumerators.
  o.chroma = static_cast<EncodeOptions::Chroma>(7);
  EXPECT_EQ(errorOf([&] { encode(img, Format::kJpeg, o); }),
            "chroma subsampling 7 is not 4:2:0, 4:2:2 or 4:4:4");
  EncodeOptions lossless;
  lossless.lossless = true;
  EXPECT_EQ(errorOf([&] { encode(img, Format::kJpeg, lossless); }),
            "JPEG cannot be lossless (use .png or .webp)");
  // A default-made Image has no allocation behind it, so this must be reported before any pixel or
  // size is read.
  EXPECT_EQ(errorOf([&] { encode(Image{}, Format::kPng); }),
            "encode: the image has no pixels");
}

TEST(Encode, RefusesPicturesTooLargeForTheFormat) {
  Image wide;
  // One pixel over the limit on one side and a single pixel on the other, which reaches the check
  // with little memory. The WebP case exceeds the width and the JPEG case the height, so both
  // sides are covered.
  wide.pixels = Allocation::create(Element::pixel(), 16384, 1);
  EXPECT_EQ(errorOf([&] { encode(wide, Format::kWebp); }),
            "WebP cannot hold 16384 x 1 pixels (at most 16383 on a side)");
  Image tall;
  tall.pixels = Allocation::create(Element::pixel(), 1, 65501);
  EXPECT_EQ(errorOf([&] { encode(tall, Format::kJpeg); }),
            "JPEG cannot hold 1 x 65501 pixels (at most 65500 on a side)");
}

TEST(Encode, JpegLaysTransparencyOverTheBackground) {
  // Flat pictures at quality 100, 4:4:4: JPEG keeps a flat colour within a
  // level or two, so each pixel shows the composite it was given.
  struct Case {
    uint8_t rgba[4];
    EncodeOptions::Rgb background;
  };
  for (const Case& c : {Case{{0, 0, 0, 0}, {255, 255, 255}},
                        Case{{0, 0, 0, 0}, {0, 0, 255}},
                        Case{{200, 100, 0, 128}, {0, 0, 255}},
                        Case{{200, 100, 0, 128}, {255, 255, 255}},
                        Case{{10, 250, 90, 255}, {0, 0, 0}},
                        Case{{240, 30, 60, 1}, {20, 40, 60}}}) {
    Image img;
    img.hasAlpha = true;
    img.pixels = Allocation::create(Element::pixel(), 16, 16);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        std::memcpy(img.pixels->at(x, y), c.rgba, 4);
      }
    }
    EncodeOptions o;
    o.quality = 100;
    o.chroma = EncodeOptions::Chroma::k444;
    o.background = c.background;
    // For JPEG this does not store alpha; it asks for the picture to be laid over the background.
    // The second encode differs in this option alone.
    o.writeAlpha = true;
    const Image over = decode(encode(img, Format::kJpeg, o), "over.jpg");
    o.writeAlpha = false;  // alpha ignored: the colour as stored
    const Image plain = decode(encode(img, Format::kJpeg, o), "plain.jpg");
    const uint8_t under[3] = {c.background.r, c.background.g, c.background.b};
    for (int ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE("alpha " + std::to_string(c.rgba[3]) + " channel " +
                   std::to_string(ch));
      // The expected mix, worked out in floating point. For {200, 100, 0, 128} over blue, a = 128
      // / 255 = 0.502, giving about 100.4, 50.2 and 127.0. At alpha 0 the background remains
      // alone, and at 255 the picture's own colour.
      const double a = c.rgba[3] / 255.0;
      const double want = c.rgba[ch] * a + under[ch] * (1 - a);
      EXPECT_NEAR(over.pixels->at(7, 7)[ch], want, 2.0);
      // With alpha ignored, the stored colour must come through whatever the alpha: {200, 100, 0,
      // 128} stays near 200, 100, 0, and a fully transparent black stays black.
      EXPECT_NEAR(plain.pixels->at(7, 7)[ch], c.rgba[ch], 2.0);
    }
  }
}

TEST(Encode, ColoursByNameAndHexadecimal) {
  struct Case {
    const char* text;
    // Empty for text that must be refused.
    std::optional<EncodeOptions::Rgb> colour;
  };
  using Rgb = EncodeOptions::Rgb;
  // Names match in lower case only, while hexadecimal digits may be of either case. The short form
  // doubles each digit, so "#f0a" reads as FF 00 AA. A missing '#', a digit count other than 3 or
  // 6, or a character beyond f is refused.
  for (const Case& c : {Case{"white", Rgb{255, 255, 255}},
                        Case{"black", Rgb{0, 0, 0}},
                        Case{"grey", Rgb{128, 128, 128}},
                        Case{"gray", Rgb{128, 128, 128}},
                        Case{"#1a2B3c", Rgb{0x1A, 0x2B, 0x3C}},
                        Case{"#f0a", Rgb{0xFF, 0x00, 0xAA}},
                        Case{"#FFFFFF", Rgb{255, 255, 255}},
                        Case{"", std::nullopt}, Case{"White", std::nullopt},
                        Case{"1a2b3c", std::nullopt},
                        Case{"#1a2b3", std::nullopt},
                        Case{"#1a2b3g", std::nullopt},
                        Case{"#1a2b3c4", std::nullopt},
                        Case{"#ggg", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    const std::optional<Rgb> got = parseColour(c.text);
    // Stops the test on a mismatch, because the lines below read the expected colour whenever a
    // colour was returned, and that is valid only if both are present.
    ASSERT_EQ(got.has_value(), c.colour.has_value());
    if (got) {
      EXPECT_EQ(got->r, c.colour->r);
      EXPECT_EQ(got->g, c.colour->g);
      EXPECT_EQ(got->b, c.colour->b);
    }
  }
}

TEST(Encode, SideLimitsAreTheFormatsOwn) {
  struct Case {
    Format format;
    // 64 bits wide, since the first side refused for PNG is 2147483648, one more than a signed
    // 32-bit integer can hold.
    uint64_t side;
    bool fits;
  };
  for (const Case& c : {Case{Format::kJpeg, 65500, true},
                        Case{Format::kJpeg, 65501, false},
                        Case{Format::kWebp, 16383, true},
                        Case{Format::kWebp, 16384, false},
                        Case{Format::kPng, 2147483647, true},
                        Case{Format::kPng, 2147483648, false},
                        Case{Format::kHeic, 16383, true},
                        Case{Format::kHeic, 16384, false},
                        Case{Format::kAvif, 65536, true},
                        Case{Format::kAvif, 65537, false}}) {
    SCOPED_TRACE(std::string(formatName(c.format)) + " " +
                 std::to_string(c.side));
    // The sign is tested first because a negative limit cast to uint64_t would turn into a huge
    // one and let every side pass.
    EXPECT_EQ(maxSide(c.format) >= 0 && c.side <= uint64_t(maxSide(c.format)),
              c.fits);
    // Tries the side as width and then as height. checkSides() takes bare numbers, so even the PNG
    // limit of 2147483647 is tested without a picture of that size.
    for (const auto& [w, h] : {std::pair<uint64_t, uint64_t>{c.side, 1},
                               std::pair<uint64_t, uint64_t>{1, c.side}}) {
      if (c.fits) {
        EXPECT_NO_THROW(checkSides(c.format, w, h));
      } else {
        EXPECT_EQ(errorOf([&] { checkSides(c.format, w, h); }),
                  std::string(formatName(c.format)) + " cannot hold " +
                      std::to_string(w) + " x " + std::to_string(h) +
                      " pixels (at most " +
                      std::to_string(maxSide(c.format)) + " on a side)");
      }
    }
  }
}

TEST(Encode, PngHoldsMoreThanAMillionPixelsOnASide) {
  // libpng's writer stops at 1000000 a side unless its limits are lifted.
  const Image tall = randomImage(1, 1000001, 7, false);
  // The round trip puts the height through the reader as well as the writer, so a limit left in
  // place on either side would fail here.
  const Image back = decode(encode(tall, Format::kPng), "tall.png");
  EXPECT_EQ(back.height(), 1000001);
  EXPECT_TRUE(fixture::samePixels(tall, back));
}

TEST(Photos, DecodeToTheirSizes) {
  struct Case {
    const char* name;
    int32_t w, h;
  };
  for (const Case& c :
       {Case{"coffee.png", 600, 400}, Case{"chelsea.png", 451, 300},
        Case{"rocket.jpg", 640, 427}}) {
    const std::string path = fixture::photoPath(c.name);
    const Image img = readImage(path);
    EXPECT_EQ(img.width(), c.w) << c.name;
    EXPECT_EQ(img.height(), c.h) << c.name;
    EXPECT_FALSE(img.hasAlpha) << c.name;
    // The bottom right pixel is the last one in row order, so this also shows that opaque alpha
    // was filled in up to the end of the picture.
    EXPECT_EQ(img.pixels->at(c.w - 1, c.h - 1)[3], 255) << c.name;
    // probe() must report the same size as the full decode, for PNG and JPEG alike.
    const ImageInfo info = probe(fixture::readBytes(path), c.name);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
  }
}

TEST(Photos, ReencodedPhotoStaysClose) {
  const std::string path = fixture::photoPath("coffee.png");
  const Image img = readImage(path);
  EncodeOptions o;
  o.quality = 95;
  const Image jpeg = decode(encode(img, Format::kJpeg, o), "c.jpg");
  // The bounds allow for a real photograph, whose fine detail costs a lossy coder more than smooth
  // gradients do. PNG, by contrast, must give back every pixel exactly.
  EXPECT_LT(meanAbsError(img, jpeg), 3.0);
  const Image webp = decode(encode(img, Format::kWebp, o), "c.webp");
  EXPECT_LT(meanAbsError(img, webp), 3.0);
  EXPECT_TRUE(samePixels(img, decode(encode(img, Format::kPng), "c.png")));
}

TEST(Decode, IsDeterministic) {
  const std::string path = fixture::photoPath("rocket.jpg");
  EXPECT_TRUE(samePixels(readImage(path), readImage(path)));
  const Image img = readImage(path);
  // Compares whole files byte for byte, so even a difference that decodes to the same pixels would
  // fail.
  EXPECT_EQ(encode(img, Format::kJpeg), encode(img, Format::kJpeg));
  EXPECT_EQ(encode(img, Format::kWebp), encode(img, Format::kWebp));
}

TEST(Decode, GreyJpegExpandsToRgb) {
  // 4 x 4 flat grey levels; JPEG at quality 95 keeps a flat block within a
  // level or so, and every channel of a grey JPEG is the same value.
  std::vector<uint8_t> grey(16);
  // The first 8 samples are rows 0 and 1, at level 60; the other 8 are rows 2 and 3, at 190.
  for (size_t i = 0; i < 16; ++i)
    grey[i] = static_cast<uint8_t>(i < 8 ? 60 : 190);
  const Image img =
      decode(fixture::writeRawJpeg(4, 4, 1, JCS_GRAYSCALE, grey), "g.jpg");
  ASSERT_EQ(img.width(), 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const std::vector<uint8_t> p = pixelAt(img, x, y);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[0], p[2]);
      EXPECT_EQ(p[3], 255);
      // The step from 60 to 190 falls inside a single 8 x 8 JPEG block, where rounding the
      // coefficients spreads some error to both sides, hence the margin of 8 levels.
      EXPECT_NEAR(p[0], y < 2 ? 60 : 190, 8) << x << "," << y;
    }
  }
}

// --- PNG sample layouts -----------------------------------------------------

struct PngCase {
  // Labels the trace of a failing case and serves as the file name given to decode().
  const char* name;
  fixture::RawPng png;
  // True for the layouts with an alpha channel and also for those that get transparency from a
  // tRNS chunk.
  bool hasAlpha;
  std::vector<std::vector<uint8_t>> expected;  // RGBA per pixel, row-major
};

// Gives one tiny picture per sample layout, each with its RGBA result worked out by hand. The rows
// hold samples as a PNG file packs them, so below 8 bits one byte holds several pixels, the
// leftmost in the highest bits, and 16-bit samples take two bytes, high byte first.
std::vector<PngCase> pngCases() {
  using fixture::RawPng;
  std::vector<PngCase> cases;
  // 8-bit grey g -> (g, g, g, 255).
  cases.push_back({"grey8",
                   RawPng{.width = 2,
                          .height = 1,
                          .colorType = PNG_COLOR_TYPE_GRAY,
                          .rows = {{0, 200}}},
                   false,
                   {{0, 0, 0, 255}, {200, 200, 200, 255}}});
  // Low bit depths scale by bit replication: 2-bit 1 -> 0x55, 4-bit 10 ->
  // 0xAA, 1-bit 1 -> 0xFF.
  cases.push_back({"grey2",
                   RawPng{.width = 4,
                          .height = 1,
                          .bitDepth = 2,
                          .colorType = PNG_COLOR_TYPE_GRAY,
                          .rows = {{0b00011011}}},
                   false,
                   {{0, 0, 0, 255},
                    {85, 85, 85, 255},
                    {170, 170, 170, 255},
                    {255, 255, 255, 255}}});
  // The byte 0xA3 holds two pixels, 10 and then 3. Repeating the four bits is the same as
  // multiplying by 17, which gives 170 and 51.
  cases.push_back({"grey4",
                   RawPng{.width = 2,
                          .height = 1,
                          .bitDepth = 4,
                          .colorType = PNG_COLOR_TYPE_GRAY,
                          .rows = {{0xA3}}},
                   false,
                   {{170, 170, 170, 255}, {51, 51, 51, 255}}});
  // The three highest bits are the pixels 1, 0, 1; the other five only fill up the byte and must
  // not show as pixels.
  cases.push_back(
      {"grey1",
       RawPng{.width = 3,
              .height = 1,
              .bitDepth = 1,
              .colorType = PNG_COLOR_TYPE_GRAY,
              .rows = {{0b10100000}}},
       false,
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}});
  // The second pixel keeps its grey level of 250 under alpha 0: colours are neither multiplied by
  // alpha nor cleared.
  cases.push_back({"greyAlpha8",
                   RawPng{.width = 2,
                          .height = 1,
                          .colorType = PNG_COLOR_TYPE_GRAY_ALPHA,
                          .rows = {{10, 20, 250, 0}}},
                   true,
                   {{10, 10, 10, 20}, {250, 250, 250, 0}}});
  // 16 bits: v -> round(v * 255 / 65535): 0x0080 (0.498) -> 0, 0x0081
  // (0.502) -> 1, 0x7FFF (127.498) -> 127, 0x8080 -> 128 exactly.
  cases.push_back(
      {"greyAlpha16",
       RawPng{.width = 2,
              .height = 1,
              .bitDepth = 16,
              .colorType = PNG_COLOR_TYPE_GRAY_ALPHA,
              .rows = {{0x00, 0x80, 0x00, 0x81, 0x7F, 0xFF, 0x80, 0x80}}},
       true,
       {{0, 0, 0, 1}, {127, 127, 127, 128}}});
  // 0x1234 = 4660 -> 18.13.
  cases.push_back({"rgb16",
                   RawPng{.width = 1,
                          .height = 1,
                          .bitDepth = 16,
                          .colorType = PNG_COLOR_TYPE_RGB,
                          .rows = {{0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}}},
                   false,
                   {{255, 0, 18, 255}}});
  // 0x0100 = 256 -> 0.996, 0xFEFF = 65279 -> 254.004.
  cases.push_back(
      {"rgba16",
       RawPng{.width = 1,
              .height = 1,
              .bitDepth = 16,
              .colorType = PNG_COLOR_TYPE_RGB_ALPHA,
              .rows = {{0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0xFE, 0xFF}}},
       true,
       {{1, 2, 3, 254}}});
  // The palette is a flat list of RGB triples, so index 2 starts at byte 6 and reads 70, 80, 90.
  // The indices are out of order to show that they are looked up.
  cases.push_back({"palette",
                   RawPng{.width = 3,
                          .height = 1,
                          .colorType = PNG_COLOR_TYPE_PALETTE,
                          .rows = {{2, 0, 1}},
                          .palette = {10, 20, 30, 40, 50, 60, 70, 80, 90}},
                   false,
                   {{70, 80, 90, 255}, {10, 20, 30, 255}, {40, 50, 60, 255}}});
  // tRNS gives the first palette entries their alpha; later ones are opaque.
  cases.push_back({"paletteTrns",
                   RawPng{.width = 3,
                          .height = 1,
                          .bitDepth = 4,
                          .colorType = PNG_COLOR_TYPE_PALETTE,
                          .rows = {{0x21, 0x00}},
                          .palette = {10, 20, 30, 40, 50, 60, 70, 80, 90},
                          .trnsAlpha = {0, 128}},
                   true,
                   {{70, 80, 90, 255}, {40, 50, 60, 128}, {10, 20, 30, 0}}});
  // The tRNS colour makes a pixel transparent only when all three samples match: 1, 2, 3 does,
  // while 1, 2, 4 differs in blue and stays opaque. The matching pixel keeps its colour.
  cases.push_back({"rgbTrns",
                   RawPng{.width = 2,
                          .height = 1,
                          .colorType = PNG_COLOR_TYPE_RGB,
                          .rows = {{1, 2, 3, 1, 2, 4}},
                          .trnsColour = {1, 2, 3}},
                   true,
                   {{1, 2, 3, 0}, {1, 2, 4, 255}}});
  cases.push_back({"greyTrns",
                   RawPng{.width = 2,
                          .height = 1,
                          .colorType = PNG_COLOR_TYPE_GRAY,
                          .rows = {{7, 8}},
                          .trnsColour = {8}},
                   true,
                   {{7, 7, 7, 255}, {8, 8, 8, 0}}});
  // Adam7 on a 3 x 3 picture spreads the pixels over five passes.
  RawPng inter{.width = 3,
               .height = 3,
               .colorType = PNG_COLOR_TYPE_RGB,
               .interlaced = true};
  std::vector<std::vector<uint8_t>> interExpected;
  for (int y = 0; y < 3; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 3; ++x) {
      // Gives each pixel a colour of its own, so one put in the wrong place by the passes is
      // noticed. The pixel at (2, 1) is 10 * 5 = 50 and becomes 50, 51, 52; the largest value is
      // 82, well within a byte.
      const auto v = static_cast<uint8_t>(10 * (3 * y + x));
      const auto g = static_cast<uint8_t>(v + 1),
                 b = static_cast<uint8_t>(v + 2);
      row.insert(row.end(), {v, g, b});
      interExpected.push_back({v, g, b, 255});
    }
    // Rows are listed in display order, and so is the expected result.
    inter.rows.push_back(row);
  }
  cases.push_back({"interlaced", inter, false, interExpected});
  return cases;
}

TEST(PngLayouts, ExpandToRgba8) {
  for (const PngCase& c : pngCases()) {
    SCOPED_TRACE(c.name);
    const Image img = decode(fixture::writeRawPng(c.png), c.name);
    // The sizes are asserted because the loop below reads pixels at positions taken from the
    // expected size.
    ASSERT_EQ(img.width(), static_cast<int32_t>(c.png.width));
    ASSERT_EQ(img.height(), static_cast<int32_t>(c.png.height));
    EXPECT_EQ(img.hasAlpha, c.hasAlpha);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Turns the row-major index back into a position: in the 3 x 3 case, i = 5 is x = 2, y = 1.
      const auto x = static_cast<int32_t>(i % c.png.width);
      const auto y = static_cast<int32_t>(i / c.png.width);
      EXPECT_EQ(pixelAt(img, x, y), c.expected[i]) << "pixel " << x << "," << y;
    }
  }
}

TEST(PngLayouts, SixteenBitsRoundToNearestForEveryValue) {
  // 256 x 256 pixels give each of the 65536 possible 16-bit samples exactly one place.
  fixture::RawPng png{.width = 256,
                      .height = 256,
                      .bitDepth = 16,
                      .colorType = PNG_COLOR_TYPE_GRAY};
  for (uint32_t y = 0; y < 256; ++y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < 256; ++x) {
      // High byte first, as PNG stores 16-bit samples, so the pixel at (x, y) holds y * 256 + x.
      row.push_back(static_cast<uint8_t>(y));
      row.push_back(static_cast<uint8_t>(x));
    }
    png.rows.push_back(row);
  }
  const Image img = decode(fixture::writeRawPng(png), "g16.png");
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      // Rebuilds the sample from its position. Adding half the divisor before dividing rounds to
      // nearest: v = 128 gives (32640 + 32767) / 65535 = 0, and v = 129 gives (32895 + 32767) /
      // 65535 = 1. The largest product, 65535 * 255, is about 16.7 million and fits 32 bits.
      const uint32_t v =
          static_cast<uint32_t>(y) * 256 + static_cast<uint32_t>(x);
      // v * 255 / 65535 never lies half way (65535 = 255 * 257 is odd).
      const auto want = static_cast<uint8_t>((v * 255 + 65535 / 2) / 65535);
      ASSERT_EQ(img.pixels->at(x, y)[0], want) << "v=" << v;
    }
  }
}

}  // namespace
}  // namespace filmlook::imageio
