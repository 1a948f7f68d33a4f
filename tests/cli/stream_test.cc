// The command's streamed path, chosen by a tiny --memory: decoded twice from
// the compressed bytes and encoded band by band, with the in-memory path's
// pixels (and, for PNG, its bytes); and where it falls back to memory. The
// in-memory path, which holds an opaque picture as packed RGB, gives the
// bytes of look::apply() over the whole decoded picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "host/script.h"
#include "imageio/imageio.h"
#include "look/apply.h"
#include "process/process_file.h"

namespace filmlook::testing {
namespace {

// coffee.png with alpha through every level, as an RGBA PNG.
void writeTransparent(const std::string& path) {
  imageio::Image image = imageio::readImage(photo("coffee.png"));
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      image.pixels->at(x, y)[3] = static_cast<uint8_t>((x + 3 * y) % 256);
    }
  }
  image.hasAlpha = true;
  imageio::EncodeOptions o;
  o.writeAlpha = true;
  writeBytes(path, imageio::encode(image, imageio::Format::kPng, o));
}

// A w x h crop of coffee.png (a single pixel, a row, a column).
void writeCrop(const std::string& path, int32_t w, int32_t h) {
  const imageio::Image photo = imageio::readImage(filmlook::testing::photo("coffee.png"));
  imageio::Image crop;
  crop.pixels = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < h; ++y) {
    std::copy(photo.pixels->at(100, 50 + y), photo.pixels->at(100 + w, 50 + y),
              crop.pixels->at(0, y));
  }
  writeBytes(path, imageio::encode(crop, imageio::Format::kPng));
}

// coffee.png with a text chunk after its image data, which a row reader
// reads through once first for its metadata.
void writeTrailingText(const std::string& path) {
  std::vector<uint8_t> png = readBytes(photo("coffee.png"));
  // Length 8, then the type and the keyword "Comment" ended by its zero,
  // with no text.
  std::vector<uint8_t> chunk = {0, 0, 0, 8};
  for (const char ch : std::string("tEXtComment")) {
    chunk.push_back(static_cast<uint8_t>(ch));
  }
  chunk.push_back(0);
  const uLong crc = crc32(0, chunk.data() + 4, 12);
  for (int i = 0; i < 4; ++i) {
    chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  }
  // Before IEND, the last 12 bytes.
  png.insert(png.end() - 12, chunk.begin(), chunk.end());
  writeBytes(path, png);
}

// rocket.jpg with EXIF giving it `orientation` (2: a mirror, 6: to be
// turned a quarter).
void writeOriented(const std::string& path, uint8_t orientation) {
  imageio::Image image = imageio::readImage(photo("rocket.jpg"));
  // A little-endian TIFF stream with one IFD of one entry: 0x0112 SHORT.
  image.meta.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                     1,   0,   0,  0, orientation, 0, 0, 0, 0, 0, 0, 0};
  writeBytes(path, imageio::encode(image, imageio::Format::kJpeg));
}

// The file at `path` decoded whole, turned upright, through look::apply()
// and encoded whole as `format` with `o`'s settings: what the in-memory
// path must give.
std::vector<uint8_t> applied(const std::string& path, imageio::Format format,
                             const process::FileSettings& o = {}) {
  imageio::Image image = imageio::readImage(path);
  imageio::applyOrientation(image);
  Script script;
  look::apply(script, *image.pixels, o.settings);
  imageio::EncodeOptions enc = o.encode;
  enc.writeAlpha = image.hasAlpha;
  return imageio::encode(image, format, enc);
}

imageio::Format formatOf(const std::string& extension) {
  return extension == "png" ? imageio::Format::kPng : imageio::Format::kJpeg;
}

struct Case {
  const char* input;  // a photo, or one the test makes
  const char* output;
};

TEST(Stream, GivesThePixelsOfTheInMemoryPath) {
  TempDir dir;
  writeTransparent(dir.file("transparent.png"));
  writeOriented(dir.file("mirrored.jpg"), 2);
  writeCrop(dir.file("pixel.png"), 1, 1);
  writeCrop(dir.file("row.png"), 300, 1);
  writeCrop(dir.file("column.png"), 1, 300);
  writeTrailingText(dir.file("trailing.png"));
  for (const Case& c : {Case{"rocket.jpg", "jpg"}, Case{"rocket.jpg", "png"},
                        Case{"pixel.png", "png"}, Case{"row.png", "jpg"},
                        Case{"column.png", "png"},
                        Case{"mirrored.jpg", "png"},
                        Case{"mirrored.jpg", "jpg"},
                        Case{"coffee.png", "png"}, Case{"coffee.png", "jpg"},
                        Case{"transparent.png", "png"},
                        Case{"trailing.png", "jpg"},
                        Case{"transparent.png", "jpg"},
                        Case{"deep16.png", "png"}, Case{"ramp.png", "jpg"}}) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    const std::string in = exists(dir.file(c.input)) ? dir.file(c.input)
                                                     : photo(c.input);
    const std::string whole = dir.file(std::string("whole.") + c.output);
    const std::string streamed = dir.file(std::string("streamed.") + c.output);
    const CommandResult a = runFilmlook({in, whole, "--overwrite", "-v"});
    ASSERT_EQ(a.status, 0) << a.err;
    // Opaque pictures read in one pass are held as packed RGB, the others
    // as RGBA: both give look::apply()'s bytes.
    const std::vector<uint8_t> bytes = readBytes(in);
    const bool packed = !imageio::probe(bytes, in).hasAlpha &&
                        imageio::rowReaderPasses(bytes) == 1;
    EXPECT_EQ(a.err.find(": in memory as packed RGB") != std::string::npos,
              packed)
        << a.err;
    EXPECT_EQ(readBytes(whole), applied(in, formatOf(c.output)));
    // A budget of a byte: every picture is streamed.
    const CommandResult b = runFilmlook(
        {in, streamed, "--overwrite", "--memory", "1", "--verbose"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.err.find(": streamed ("), std::string::npos) << b.err;
    if (std::string(c.output) == "png") {
      EXPECT_EQ(readBytes(streamed), readBytes(whole));
    } else {
      // The budget leaves no room for optimised tables' coefficients.
      EXPECT_NE(b.err.find(": standard Huffman tables ("), std::string::npos)
          << b.err;
      EXPECT_EQ(pixelHash(imageio::readImage(streamed)),
                pixelHash(imageio::readImage(whole)));
    }
  }
}

// A resize that averages the picture down reads it a band at a time into
// its average and goes on from there in memory, to any format, with the
// in-memory path's bytes.
TEST(Stream, AReductionReadsTheFileIntoItsAverage) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{photo("rocket.jpg"), "a.png", "--resize", "300x"},
        std::vector<std::string>{photo("coffee.png"), "b.webp", "--resize",
                                 "25%"},
        std::vector<std::string>{photo("coffee.png"), "c.png", "--resize",
                                 "100x300!"}}) {
    std::vector<std::string> whole = args;
    whole[1] = dir.file("whole-" + args[1]);
    std::vector<std::string> read = args;
    read[1] = dir.file("read-" + args[1]);
    read.insert(read.end(), {"--memory", "1K", "-v"});
    const CommandResult w = runFilmlook(whole);
    ASSERT_EQ(w.status, 0) << w.err;
    const CommandResult r = runFilmlook(read);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": read a band at a time into its average at "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readBytes(read[1]), readBytes(whole[1])) << args[1];
  }
}

// Standard input is read into memory once and streamed from there; one
// thread gives the bytes of all of them, streamed or in memory.
TEST(Stream, StandardInputAndOneThread) {
  TempDir dir;
  const std::vector<uint8_t> jpg = readBytes(photo("rocket.jpg"));
  const CommandResult whole = runFilmlook({photo("rocket.jpg"), dir.file("a.png")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const CommandResult piped =
      runFilmlook({"-", dir.file("b.png"), "--memory", "1K", "-v"},
                  std::string(jpg.begin(), jpg.end()));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("standard input: streamed ("), std::string::npos)
      << piped.err;
  const CommandResult one = runFilmlook(
      {photo("rocket.jpg"), dir.file("c.png"), "--memory", "1K", "-t", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  // In memory on one thread, the packed picture takes its own way.
  const CommandResult packed =
      runFilmlook({photo("rocket.jpg"), dir.file("d.png"), "-t", "1", "-v"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_NE(packed.err.find(": in memory as packed RGB"), std::string::npos)
      << packed.err;
  EXPECT_EQ(readBytes(dir.file("b.png")), readBytes(dir.file("a.png")));
  EXPECT_EQ(readBytes(dir.file("c.png")), readBytes(dir.file("a.png")));
  EXPECT_EQ(readBytes(dir.file("d.png")), readBytes(dir.file("a.png")));
}

// What cannot be streamed is graded in memory, and --verbose says why.
TEST(Stream, FallsBackToMemoryAndSaysWhy) {
  TempDir dir;
  writeOriented(dir.file("turned.jpg"), 6);
  struct Fallback {
    std::vector<std::string> args;
    const char* why;
    bool plain = false;  // the look alone, without a resize
  };
  for (const Fallback& f : {
           Fallback{{dir.file("turned.jpg"), dir.file("t.jpg")},
                    "not streamed: its EXIF orientation 6", true},
           Fallback{{photo("rocket.jpg"), dir.file("r.jpg"), "--resize", "400x"},
                    "not streamed: --resize that averages no area"},
           Fallback{{photo("coffee.png"), dir.file("c.webp")},
                    "not streamed: WebP output"},
       }) {
    std::vector<std::string> args = f.args;
    const std::vector<std::string> plain = args;
    args.insert(args.end(), {"--memory", "1K", "-v"});
    const CommandResult r = runFilmlook(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(f.why), std::string::npos) << r.err;
    const std::vector<uint8_t> fellBack = readBytes(plain[1]);
    std::vector<std::string> again = plain;
    again.push_back("--overwrite");
    ASSERT_EQ(runFilmlook(again).status, 0);
    EXPECT_EQ(readBytes(plain[1]), fellBack);
    if (f.plain) {
      EXPECT_EQ(fellBack, applied(plain[0], imageio::Format::kJpeg));
    }
  }
  // An explicit --max-pixels holds for streamed pictures too.
  const CommandResult r = runFilmlook({photo("rocket.jpg"), dir.file("m.jpg"),
                                       "--memory", "1K", "--max-pixels", "1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(dir.file("m.jpg")));
}

// A picture large enough that its packed rows go back to the system as the
// bands take them (whole 2 MiB pieces, from 16 MiB of them): its bytes are
// still look::apply()'s.
TEST(Stream, APackedPictureGivingItsRowsBackKeepsItsBytes) {
  TempDir dir;
  imageio::Image big;
  big.pixels = Allocation::create(Element::pixel(), 2400, 2400);
  for (int32_t y = 0; y < 2400; ++y) {
    for (int32_t x = 0; x < 2400; ++x) {
      uint8_t* p = big.pixels->at(x, y);
      p[0] = static_cast<uint8_t>(x / 9 + y / 7);
      p[1] = static_cast<uint8_t>((x ^ y) / 11);
      p[2] = static_cast<uint8_t>(y / 10);
      p[3] = 255;
    }
  }
  const std::string in = dir.file("big.jpg");
  writeBytes(in, imageio::encode(big, imageio::Format::kJpeg));
  process::FileSettings fs;
  Script script;
  std::string notes;
  const process::Context ctx{fs, look::StyleBook::builtin(), {}, {},
                             [&](const std::string& l) { notes += l + "\n"; }};
  ASSERT_TRUE(ctx.giveBackRows);
  const std::vector<uint8_t> out = process::processBytes(
      script, readBytes(in), "big.jpg", std::nullopt, ctx);
  EXPECT_NE(notes.find("big.jpg: in memory as packed RGB"), std::string::npos)
      << notes;
  EXPECT_EQ(out, applied(in, imageio::Format::kJpeg, fs));
}

// The budget counts a picture held as packed RGB at 3 bytes a pixel: the
// 640 x 427 photo to PNG needs 932365 bytes so (1205645 as RGBA) and stays
// in memory under 1000000, streamed under 900000.
TEST(Stream, APackedPictureIsCountedAtThreeBytesAPixel) {
  TempDir dir;
  for (const auto& [memory, note] :
       {std::pair{"1000000", ": in memory as packed RGB"},
        std::pair{"900000", ": streamed ("}}) {
    const CommandResult r = runFilmlook(
        {photo("rocket.jpg"), dir.file("a.png"), "--overwrite", "--memory",
         memory, "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(note), std::string::npos) << memory << ": " << r.err;
  }
}

// Above the in-memory limit a picture is streamed under the raised limit,
// but only when its bytes could hold its pixels.
TEST(Stream, ARaisedLimitForStreamsStillRefusesHeaderBombs) {
  process::FileSettings fs;
  fs.maxPixels = 1000;
  fs.streamedMaxPixels = UINT64_MAX;
  fs.memory = uint64_t{1} << 30;  // room in memory: only the limit streams
  Script script;
  const process::Context ctx{fs, look::StyleBook::builtin(), {}, {}};
  const std::vector<uint8_t> jpg = readBytes(photo("rocket.jpg"));
  const std::vector<uint8_t> out =
      process::processBytes(script, jpg, "rocket.jpg", std::nullopt, ctx);
  EXPECT_EQ(imageio::decode(out, "out").width(), 640);
  // ramp.png declaring 100000 x 100000 pixels in its 362 bytes.
  std::vector<uint8_t> bomb = readBytes(photo("ramp.png"));
  for (const size_t at : {16u, 20u}) {
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xa0};
    std::copy(side, side + 4, bomb.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const uLong crc = crc32(0, bomb.data() + 12, 17);
  for (int i = 0; i < 4; ++i) {
    bomb[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  try {
    process::processBytes(script, bomb, "bomb.png", std::nullopt, ctx);
    ADD_FAILURE() << "a header bomb was graded";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("100000 x 100000 pixels exceeds"),
              std::string::npos)
        << e.what();
  }
  // Without the raised limit the in-memory one holds for streams too.
  fs.streamedMaxPixels = 0;
  EXPECT_THROW(process::processBytes(script, jpg, "rocket.jpg", std::nullopt,
                                     ctx),
               Error);
}

}  // namespace
}  // namespace filmlook::testing
