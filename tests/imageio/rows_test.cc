// Rows in and out: the row writer's bytes against encode()'s, its refusals,
// and files written a piece at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::randomImage;
using fixture::readBytes;
using fixture::ScratchDir;

// Every chunking the tests use: a row at a time, an odd band, all at once.
constexpr int32_t kChunks[] = {1, 7, 1 << 30};

ByteSink appendTo(std::vector<uint8_t>& out) {
  return [&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
}

// What openRowWriter() gives for `image` handed over `chunk` rows at a time.
std::vector<uint8_t> writeInChunks(const Image& image, Format format,
                                   const EncodeOptions& options,
                                   int32_t chunk) {
  std::vector<uint8_t> out;
  const Allocation& px = *image.pixels;
  auto writer = openRowWriter(format, px.width(), px.rows(), image.meta,
                              options, appendTo(out));
  for (int32_t y = 0; y < px.rows(); y += chunk) {
    writer->write(px.at(0, y), static_cast<size_t>(px.stride()),
                  std::min(chunk, px.rows() - y));
  }
  writer->finish();
  return out;
}

Metadata everyPayload() {
  Metadata meta;
  meta.exif = fixture::makeExif(1);
  meta.xmp = fixture::makeXmp(300);
  meta.icc = fixture::makeIcc(400);
  return meta;
}

TEST(RowWriter, JpegBytesEqualEncodesForEveryChunking) {
  struct Case {
    const char* what;
    EncodeOptions::Chroma chroma;
    bool optimise;
    bool alpha;  // composited over a background
    bool meta;
  };
  using C = EncodeOptions::Chroma;
  for (const Case& c : {Case{"4:2:0 optimised", C::k420, true, false, false},
                        Case{"4:2:0 standard tables", C::k420, false, false,
                             false},
                        Case{"4:2:2 over a background", C::k422, true, true,
                             false},
                        Case{"4:4:4 with EXIF, XMP and ICC", C::k444, false,
                             false, true},
                        Case{"4:2:0 with a density", C::k420, true, false,
                             false}}) {
    SCOPED_TRACE(c.what);
    // Odd sides: partial blocks and MCUs at the right and bottom.
    Image image = randomImage(37, 29, 3, c.alpha);
    if (c.meta) image.meta = everyPayload();
    if (std::string(c.what).find("density") != std::string::npos) {
      image.meta.density = Density{Density::Unit::kInch, 300, 300};
    }
    EncodeOptions options;
    options.chroma = c.chroma;
    options.optimiseHuffman = c.optimise;
    options.writeAlpha = c.alpha;
    options.background = {10, 200, 30};
    options.quality = 85;
    const std::vector<uint8_t> whole = encode(image, Format::kJpeg, options);
    for (int32_t chunk : kChunks) {
      EXPECT_EQ(writeInChunks(image, Format::kJpeg, options, chunk), whole)
          << chunk << " rows at a time";
    }
  }
}

TEST(RowWriter, JpegOutGoesToTheSinkAsTheRowsComeWithStandardTables) {
  // Enough rows to fill libjpeg's output buffer several times.
  const Image image = randomImage(256, 512, 5, false);
  const Allocation& px = *image.pixels;
  for (bool optimise : {false, true}) {
    EncodeOptions options;
    options.optimiseHuffman = optimise;
    std::vector<uint8_t> out;
    auto writer = openRowWriter(Format::kJpeg, px.width(), px.rows(), {},
                                options, appendTo(out));
    writer->write(px.data(), static_cast<size_t>(px.stride()),
                  px.rows() - 16);
    const size_t before = out.size();
    writer->write(px.at(0, px.rows() - 16), static_cast<size_t>(px.stride()),
                  16);
    writer->finish();
    // The optimised file waits for finish(): only the headers went out.
    if (optimise) {
      EXPECT_LT(before, size_t{4096});
    } else {
      EXPECT_GT(before, out.size() / 2);
    }
  }
}

TEST(RowWriter, StandardTablesDecodeToTheOptimisedPixels) {
  const Image image = randomImage(40, 24, 8, false);
  EncodeOptions standard;
  standard.optimiseHuffman = false;
  const std::vector<uint8_t> streamed =
      writeInChunks(image, Format::kJpeg, standard, 7);
  const std::vector<uint8_t> optimised = encode(image, Format::kJpeg);
  EXPECT_NE(streamed, optimised);
  EXPECT_TRUE(fixture::samePixels(decode(streamed, "streamed.jpg"),
                                  decode(optimised, "optimised.jpg")));
}

TEST(RowWriter, RefusesBeforeAnyByteReachesTheSink) {
  struct Case {
    Format format;
    int32_t width, height;
    int quality;
    std::string message;
  };
  for (const Case& c :
       {Case{Format::kWebp, 8, 8, 90, "WebP cannot be written a row at a time"},
        Case{Format::kJpeg, 8, 8, 0, "quality 0 is out of range (1 to 100)"},
        Case{Format::kJpeg, 70000, 8, 90,
             "JPEG cannot hold 70000 x 8 pixels (at most 65500 on a side)"},
        Case{Format::kJpeg, 0, 8, 90,
             "cannot write a picture of 0 x 8 pixels"}}) {
    std::vector<uint8_t> out;
    EncodeOptions options;
    options.quality = c.quality;
    EXPECT_EQ(errorOf([&] {
                openRowWriter(c.format, c.width, c.height, {}, options,
                              appendTo(out));
              }),
              c.message);
    EXPECT_TRUE(out.empty());
  }
}

TEST(RowWriter, CountsItsRows) {
  const Image image = randomImage(16, 10, 1, false);
  const Allocation& px = *image.pixels;
  const size_t stride = static_cast<size_t>(px.stride());
  std::vector<uint8_t> out;
  auto short_ = openRowWriter(Format::kJpeg, 16, 10, {}, {}, appendTo(out));
  short_->write(px.data(), stride, 3);
  EXPECT_EQ(errorOf([&] { short_->finish(); }),
            "JPEG writer: finished after 3 of 10 rows");

  auto long_ = openRowWriter(Format::kJpeg, 16, 10, {}, {}, appendTo(out));
  long_->write(px.data(), stride, 8);
  EXPECT_EQ(errorOf([&] { long_->write(px.data(), stride, 3); }),
            "JPEG writer: 3 rows given where 2 were left");
  EXPECT_EQ(errorOf([&] { long_->finish(); }),
            "JPEG writer: used after an error or finish()");
}

TEST(RowWriter, WhatTheSinkThrowsReachesTheCaller) {
  const Image image = randomImage(64, 64, 2, false);
  EncodeOptions standard;
  standard.optimiseHuffman = false;
  auto writer = openRowWriter(
      Format::kJpeg, 64, 64, {}, standard,
      [](std::span<const uint8_t>) { throw std::runtime_error("disk full"); });
  try {
    writer->write(image.pixels->data(),
                  static_cast<size_t>(image.pixels->stride()), 64);
    writer->finish();
    ADD_FAILURE() << "threw nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
}

TEST(JpegCoefficientBytes, CountsEveryBlockOfEveryComponent) {
  using C = EncodeOptions::Chroma;
  // 128 bytes a block. 16 x 16 at 4:4:4: 4 blocks in each of 3 components.
  EXPECT_EQ(jpegCoefficientBytes(16, 16, C::k444), 3 * 4 * 128u);
  // 17 x 9 at 4:2:0: luma 3 x 2 blocks rounded up to whole 2 x 2 units is
  // 4 x 2, chroma 2 x 1 each.
  EXPECT_EQ(jpegCoefficientBytes(17, 9, C::k420), (8 + 2 * 2) * 128u);
  // 4:2:2: luma 3 x 2 rounded to 4 x 2, chroma 2 x 2 each.
  EXPECT_EQ(jpegCoefficientBytes(17, 9, C::k422), (8 + 2 * 4) * 128u);
  // 12 MP at 4:2:0: 3 bytes a pixel, within the rounding.
  const double perPixel =
      static_cast<double>(jpegCoefficientBytes(4000, 3000, C::k420)) / 12e6;
  EXPECT_GE(perPixel, 3.0);
  EXPECT_LT(perPixel, 3.01);
}

TEST(AtomicFileWriter, AppendsPiecesAndReplacesOnCommit) {
  ScratchDir dir;
  const std::string out = dir.file("out.jpg");
  fixture::writeBytes(out, {'o', 'l', 'd'});
  {
    AtomicFileWriter file(out);
    file.write(std::vector<uint8_t>{'n', 'e'});
    file.write(std::vector<uint8_t>{});
    file.write(std::vector<uint8_t>{'w'});
    // Until the commit the target is as it was, beside the temporary file.
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries().size(), 2u);
    file.commit();
    EXPECT_EQ(errorOf([&] { file.write(std::vector<uint8_t>{'x'}); }),
              out + ": cannot write: already committed");
  }
  EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.jpg"});
}

TEST(AtomicFileWriter, LeavesTheTargetUntouchedWithoutCommit) {
  ScratchDir dir;
  const std::string kept = dir.file("kept.jpg");
  fixture::writeBytes(kept, {'o', 'l', 'd'});
  {
    AtomicFileWriter file(kept);
    file.write(std::vector<uint8_t>(100000, 7));
  }
  {
    AtomicFileWriter file(dir.file("never.jpg"));
    file.write(std::vector<uint8_t>{1, 2, 3});
  }
  EXPECT_EQ(readBytes(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.jpg"});
}

TEST(AtomicFileWriter, TakesARowWritersBytes) {
  ScratchDir dir;
  const Image image = randomImage(20, 30, 4, false);
  EncodeOptions standard;
  standard.optimiseHuffman = false;
  const std::string out = dir.file("out.jpg");
  AtomicFileWriter file(out);
  auto writer = openRowWriter(
      Format::kJpeg, 20, 30, {}, standard,
      [&file](std::span<const uint8_t> bytes) { file.write(bytes); });
  writer->write(image.pixels->data(),
                static_cast<size_t>(image.pixels->stride()), 30);
  writer->finish();
  file.commit();
  EXPECT_EQ(readBytes(out), encode(image, Format::kJpeg, standard));
}

}  // namespace
}  // namespace filmlook::imageio
