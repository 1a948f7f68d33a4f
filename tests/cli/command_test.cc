// The filmlook command end to end: real photos in, pictures out.
#include "command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "imageio/imageio.h"

namespace filmlook::testing {
namespace {

using imageio::Image;

Image decodeFile(const std::string& path) { return imageio::readImage(path); }

// Counts the pixels whose R, G or B differ. The compare covers three bytes, so a change in alpha
// alone does not count. The loops run over a's size, so b must be at least as large.
size_t differingPixels(const Image& a, const Image& b) {
  size_t n = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      n += std::memcmp(a.pixels->at(x, y), b.pixels->at(x, y), 3) != 0;
    }
  }
  return n;
}

// Takes the first word of each line that --list-styles prints. A line without a space is taken
// whole, since find() then gives npos and substr() runs to the end. The status check is an EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> styleNames() {
  const CommandResult r = runFilmlook({"--list-styles"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    names.push_back(line.substr(0, line.find(' ')));
  return names;
}

TEST(Command, DefaultLookChangesThePictureAndKeepsItsSize) {
  TempDir dir;
  const std::string in = photo("coffee.png");
  const CommandResult r = runFilmlook({in, dir.file("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const Image before = decodeFile(in);
  const Image after = decodeFile(dir.file("out.png"));
  EXPECT_EQ(after.width(), before.width());
  EXPECT_EQ(after.height(), before.height());
  // Tone curve, vignette and glow touch nearly every pixel.
  const size_t total = size_t(before.width()) * size_t(before.height());
  // The product comes first so that the integer division loses nothing that matters: 600 x 400 is
  // 240000 pixels, and 240000 x 9 / 10 asks for more than 216000 changed ones. Written as 9 / 10
  // first, the factor would be 0.
  EXPECT_GT(differingPixels(before, after), total * 9 / 10);
}

TEST(Command, ListsAtLeastEightStylesWithTheNamedOnes) {
  const std::vector<std::string> names = styleNames();
  EXPECT_GE(names.size(), 8u);
  for (const char* want : {"neutral", "warm", "cool", "faded", "contrast",
                           "cross", "sepia", "mono"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

TEST(Command, EveryBuiltInStyleGivesADifferentPicture) {
  TempDir dir;
  std::set<uint64_t> hashes;
  const std::vector<std::string> names = styleNames();
  for (const std::string& style : names) {
    const std::string out = dir.file(style + ".png");
    const CommandResult r =
        runFilmlook({photo("chelsea.png"), out, "--style", style});
    ASSERT_EQ(r.status, 0) << style << ": " << r.err;
    // The set keeps one entry per distinct picture, so two styles that render alike leave it
    // smaller than the list of names and fail the comparison after the loop.
    hashes.insert(pixelHash(decodeFile(out)));
  }
  EXPECT_EQ(hashes.size(), names.size());
}

TEST(Command, ResizeGivesTheAskedSize) {
  // The expected sizes follow from the photo's 3:2 shape. A plain box is fitted inside: "100x100"
  // gives 100 wide and 100 x 400 / 600 = 66.7, rounded to 67, high. With ">" a picture is only
  // made smaller and with "<" only larger, so both of those cases stay at 600 x 400. With "!" the
  // shape is given up and the box is filled exactly.
  struct Case {
    const char* geometry;
    int32_t width;
    int32_t height;
  };
  // coffee.png is 600 x 400.
  const Case cases[] = {
      {"300x", 300, 200},   {"x100", 150, 100},       {"50%", 300, 200},
      {"100x100", 100, 67}, {"1000x1000>", 600, 400}, {"1200x1200", 1200, 800},
      {"50x50!", 50, 50},   {"150%", 900, 600},       {"300x300<", 600, 400},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The output is named by the case's index, r0.png to r8.png, which keeps characters such as %
    // and > out of file names and gives each run a new file. The subtraction works only because c
    // is a reference into the array; a copy would have an unrelated address.
    const std::string out =
        dir.file(std::string("r") + std::to_string(&c - cases) + ".png");
    const CommandResult r =
        runFilmlook({photo("coffee.png"), out, "--resize", c.geometry});
    ASSERT_EQ(r.status, 0) << c.geometry << ": " << r.err;
    const Image img = decodeFile(out);
    EXPECT_EQ(img.width(), c.width) << c.geometry;
    EXPECT_EQ(img.height(), c.height) << c.geometry;
  }
}

TEST(Command, NearestAndBilinearResizesDiffer) {
  TempDir dir;
  ASSERT_EQ(
      runFilmlook({photo("coffee.png"), dir.file("b.png"), "--resize", "x150"})
          .status,
      0);
  ASSERT_EQ(runFilmlook({photo("coffee.png"), dir.file("n.png"), "--resize",
                         "x150", "--filter", "nearest"})
                .status,
            0);
  // Both runs ask for a height of 150, which makes this photo 225 x 150, and they differ only in
  // --filter. Unequal hashes therefore show that the option reaches the resampling.
  EXPECT_NE(pixelHash(decodeFile(dir.file("b.png"))),
            pixelHash(decodeFile(dir.file("n.png"))));
}

TEST(Command, AlphaSurvives) {
  TempDir dir;
  Image img = decodeFile(photo("coffee.png"));
  img.hasAlpha = true;
  for (int32_t y = 0; y < img.height(); ++y) {
    for (int32_t x = 0; x < img.width(); ++x) {
      // The pattern runs through the 256 alpha levels along a row and moves by two from one row to
      // the next, so a constant, shifted or transposed alpha plane would be noticed. At x = 300, y
      // = 10 it is 320 % 256 = 64.
      img.pixels->at(x, y)[3] = static_cast<uint8_t>((x + 2 * y) % 256);
    }
  }
  imageio::EncodeOptions enc;
  enc.writeAlpha = true;
  imageio::writeImage(dir.file("in.png"), img, imageio::Format::kPng, enc);
  // The extension picks the output format. With --lossless the alpha can be compared exactly in
  // both formats, with no tolerance.
  for (const char* out : {"out.png", "out.webp"}) {
    const CommandResult r =
        runFilmlook({dir.file("in.png"), dir.file(out), "--lossless"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image after = decodeFile(dir.file(out));
    ASSERT_TRUE(after.hasAlpha) << out;
    // Mismatches are counted and checked once, so a broken plane gives one failure with a total
    // instead of up to 240000 messages.
    size_t wrong = 0;
    for (int32_t y = 0; y < img.height(); ++y) {
      for (int32_t x = 0; x < img.width(); ++x) {
        wrong += after.pixels->at(x, y)[3] != img.pixels->at(x, y)[3];
      }
    }
    EXPECT_EQ(wrong, 0u) << out;
  }
}

TEST(Command, BatchWithACorruptFileDoesTheOthersAndFails) {
  TempDir dir;
  const std::vector<uint8_t> good = readBytes(photo("coffee.png"));
  writeBytes(dir.file("a.png"), good);
  // The first third of the file keeps the PNG signature and header but lacks the end of the data.
  // It still looks like a PNG, so the failure has to come from decoding it.
  writeBytes(
      dir.file("b.png"),
      std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3));
  writeBytes(dir.file("c.png"), good);
  // The trailing slash makes "graded" an output folder, which the run creates itself. Three jobs
  // for three files let the broken one be in flight beside the good ones.
  const CommandResult r =
      runFilmlook({dir.file("a.png"), dir.file("b.png"), dir.file("c.png"),
                   "-o", dir.file("graded/"), "-j", "3"});
  EXPECT_EQ(r.status, 1);
  // The whole listing is compared, so a partial b.png or a leftover temporary file would fail here
  // too. The comparison is by position and relies on filesIn() giving the names in this order.
  EXPECT_EQ(filesIn(dir.file("graded")),
            (std::vector<std::string>{"a.png", "c.png"}));
  EXPECT_NE(r.err.find("filmlook: " + dir.file("b.png") + ": "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 of 3 files done; failed: " + dir.file("b.png")),
            std::string::npos)
      << r.err;
}

TEST(Command, TemplateAndFilesFromStandardInput) {
  TempDir dir;
  const std::string list =
      photo("coffee.png") + "\n" + photo("chelsea.png") + "\n";
  // The list arrives on standard input, one path per line. In the template, %s stands for the
  // input's name without folder and extension, so coffee.png becomes coffee-film.webp, and the
  // template's own extension sets the format.
  const CommandResult r = runFilmlook(
      {"--files-from", "-", "-o", dir.file("%s-film.webp"), "--quiet"}, list);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{
                                     "chelsea-film.webp", "coffee-film.webp"}));
  EXPECT_EQ(decodeFile(dir.file("coffee-film.webp")).width(), 600);
}

TEST(Command, StandardInputToStandardOutput) {
  TempDir dir;
  const std::vector<uint8_t> png = readBytes(photo("coffee.png"));
  // The string is built from a pair of iterators because PNG data holds zero bytes; built from a
  // plain char pointer it would end at the first of them.
  const CommandResult r = runFilmlook({"-", "-", "--format", "png"},
                                      std::string(png.begin(), png.end()));
  ASSERT_EQ(r.status, 0) << r.err;
  // A PNG signature alone takes 8 bytes, so anything up to that length cannot hold a picture and
  // is not worth decoding.
  ASSERT_GT(r.out.size(), 8u);
  const Image piped = imageio::decode(
      std::span(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()),
      "stdout");
  // The same photo run from file to file is the reference. Pixels are compared, not file bytes, so
  // the test does not require both routes to encode alike.
  ASSERT_EQ(runFilmlook({photo("coffee.png"), dir.file("f.png")}).status, 0);
  EXPECT_EQ(pixelHash(piped), pixelHash(decodeFile(dir.file("f.png"))));
}

TEST(Command, OverwriteNeedsTheFlag) {
  TempDir dir;
  // Three bytes that are no picture stand in for an earlier output. Finding them unchanged after
  // the refused run shows that the file was neither truncated nor replaced.
  writeBytes(dir.file("out.png"), {1, 2, 3});
  const CommandResult r =
      runFilmlook({photo("coffee.png"), dir.file("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.png: exists (add --overwrite to replace it)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readBytes(dir.file("out.png")), (std::vector<uint8_t>{1, 2, 3}));
  const CommandResult o =
      runFilmlook({photo("coffee.png"), dir.file("out.png"), "--overwrite"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(decodeFile(dir.file("out.png")).width(), 600);
}

TEST(Command, NeverWritesOverAnInput) {
  TempDir dir;
  const std::vector<uint8_t> original = readBytes(photo("coffee.png"));
  writeBytes(dir.file("a.png"), original);
  // The link has a different path but leads to the same file, so a check that only compared path
  // strings would miss it.
  ASSERT_EQ(symlink(dir.file("a.png").c_str(), dir.file("link.png").c_str()),
            0);
  // Three ways to hit the input: its own path, a link to it, and a folder output whose generated
  // name lands on a.png. Each passes --overwrite, so the refusal cannot be the ordinary one for an
  // existing file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{dir.file("a.png"), dir.file("a.png"),
                                 "--overwrite"},
        std::vector<std::string>{dir.file("a.png"), dir.file("link.png"),
                                 "--overwrite"},
        std::vector<std::string>{dir.file("a.png"), "-o", dir.path() + "/",
                                 "--overwrite"}}) {
    const CommandResult r = runFilmlook(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_NE(r.err.find("is one of the inputs; refusing to write over it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readBytes(dir.file("a.png")), original);
  }
}

TEST(Command, TwoInputsForOneOutputNameAreRefused) {
  TempDir dir;
  // x/coffee.jpg is never created. If it were opened before the output names were compared, the
  // error would be about a missing file and not about the clash.
  const CommandResult r =
      runFilmlook({photo("coffee.png"), dir.file("x/coffee.jpg"), "-o",
                   dir.file("out/"), "--format", "jpeg"},
                  "");
  // Both would be out/coffee.jpg: the second is refused before it is read.
  EXPECT_EQ(r.status, 1);
  // The refusal concerns the second input alone: the first is still written, although the run as a
  // whole ends with status 1.
  EXPECT_TRUE(exists(dir.file("out/coffee.jpg")));
  EXPECT_NE(r.err.find("out/coffee.jpg: is also the output of"),
            std::string::npos)
      << r.err;
}

TEST(Command, LutAndStyleFileChooseTheStyle) {
  TempDir dir;
  // Two entries, 1 then 0, make a straight falling line, so a level v becomes 255 - v. The stream
  // is a temporary that closes at the end of the statement, so the text is on disk before the
  // command starts.
  std::ofstream(dir.file("invert.cube")) << "TITLE \"invert\"\nLUT_1D_SIZE 2\n"
                                            "1 1 1\n0 0 0\n";
  std::ofstream(dir.file("mine.txt")) << "[style mine]\nrgb = 0:255 255:0\n";
  ASSERT_EQ(runFilmlook({photo("coffee.png"), dir.file("lut.png"), "--lut",
                         dir.file("invert.cube")})
                .status,
            0);
  ASSERT_EQ(runFilmlook({photo("coffee.png"), dir.file("file.png"),
                         "--style-file", dir.file("mine.txt")})
                .status,
            0);
  ASSERT_EQ(runFilmlook({photo("coffee.png"), dir.file("plain.png")}).status,
            0);
  // The LUT and the style file describe the same inverted curve.
  const uint64_t lut = pixelHash(decodeFile(dir.file("lut.png")));
  EXPECT_EQ(lut, pixelHash(decodeFile(dir.file("file.png"))));
  // Guards the comparison above: if --lut and --style-file were both ignored, those two pictures
  // would still match, but they would also equal the plain one.
  EXPECT_NE(lut, pixelHash(decodeFile(dir.file("plain.png"))));
  const CommandResult listed =
      runFilmlook({"--list-styles", "--style-file", dir.file("mine.txt")});
  EXPECT_NE(listed.out.find("mine"), std::string::npos);
}

TEST(Command, OutputDoesNotDependOnThreadsOrJobs) {
  TempDir dir;
  const std::vector<std::string> names = {"coffee", "chelsea", "rocket"};
  std::vector<std::string> inputs;
  for (const std::string& n : names) {
    inputs.push_back(photo(n == "rocket" ? "rocket.jpg" : n + ".png"));
    // The reference for each photo is made alone on one thread, so neither jobs nor threads can
    // influence it.
    const CommandResult r =
        runFilmlook({inputs.back(), dir.file(n + "-alone.png"), "-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Three files in flight share the module; their launches take turns.
  std::vector<std::string> args = inputs;
  for (const char* a : {"-o", "", "-j", "3", "-t", "7", "--quiet"}) {
    args.emplace_back(a);
  }
  // Fills the empty slot left in the list above. The three inputs take indices 0 to 2 and "-o"
  // takes 3, so the template belongs at 4, which is inputs.size() + 1. Adding an option before
  // "-o" would move it.
  args[inputs.size() + 1] = dir.file("%s-batch.png");
  const CommandResult r = runFilmlook(args);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& n : names) {
    // File bytes are compared, not just pixels, so the encoder and the metadata must be
    // independent of threads and jobs as well.
    EXPECT_EQ(readBytes(dir.file(n + "-alone.png")),
              readBytes(dir.file(n + "-batch.png")))
        << n;
  }
}

// The bytes of one default run on the bundled photo. The kernels are exact
// and the host stages integer or IEEE-basic arithmetic, so these are the
// same on every machine and instruction set; PNG encoding of the same
// pixels is deterministic for a given zlib. A change here is a change of
// the look (or of what the file carries: it keeps the input's pHYs):
// update the values only on purpose.
// A PNG chunk: length, type, data, CRC.
std::vector<uint8_t> pngChunk(const char type[4], const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  std::vector<uint8_t> c(12 + n);
  // PNG numbers are big-endian, so the highest byte goes first: a length of 8 is stored as 0, 0,
  // 0, 8. The length counts the data only, not the type or the CRC.
  for (size_t i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::memcpy(&c[4], type, 4);
  std::copy(data.begin(), data.end(), c.begin() + 8);
  // The CRC covers type and data but not the length, so it starts at offset 4 and runs over 4 + n
  // bytes. With 8 data bytes that is offsets 4 to 15, and the CRC itself fills 16 to 19.
  const auto crc = static_cast<uint32_t>(
      crc32(0, c.data() + 4, static_cast<uInt>(4 + n)));
  for (size_t i = 0; i < 4; ++i) {
    c[8 + n + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return c;
}

TEST(Command, AnAnimationGivesItsFirstFrameWithOneWarning) {
  // coffee.png with an acTL chunk announcing 4 frames after its IHDR: the
  // picture read is the default image, and the command says so once.
  TempDir dir;
  std::vector<uint8_t> png = readBytes(photo("coffee.png"));
  // The first four bytes are the frame count, 4, and the last four the number of plays, where 0
  // means looping without end.
  const std::vector<uint8_t> actl = pngChunk("acTL", {0, 0, 0, 4, 0, 0, 0, 0});
  // The offset skips the 8-byte signature, the 12 bytes of length, type and CRC around IHDR, and
  // its 13 data bytes. The chunk lands at byte 33, ahead of the image data, where an acTL chunk
  // has to be.
  png.insert(png.begin() + 8 + 12 + 13, actl.begin(), actl.end());
  writeBytes(dir.file("anim.png"), png);
  const CommandResult r =
      runFilmlook({dir.file("anim.png"), dir.file("out.webp")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The full text of standard error is compared, so a repeated warning or any other line would
  // fail as well.
  EXPECT_EQ(r.err, "filmlook: " + dir.file("anim.png") +
                       ": animated PNG (4 frames): only the first frame is "
                       "read\n");
  EXPECT_EQ(imageio::readImage(dir.file("out.webp")).width(), 600);
  const CommandResult quiet = runFilmlook(
      {dir.file("anim.png"), dir.file("q.webp"), "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// `img`'s RGB as a 16-bit TIFF (each byte v as v * 257), written by libtiff.
void write16BitTiff(const std::string& path, const Image& img) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // TIFFSetField() takes variable arguments and reads this tag as a 32-bit unsigned value, so the
  // cast makes the passed type match.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(img.width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(img.height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint16_t> row(size_t(img.width()) * 3);
  for (int32_t y = 0; y < img.height(); ++y) {
    for (int32_t x = 0; x < img.width(); ++x) {
      for (int k = 0; k < 3; ++k) {
        // Multiplying by 257 copies the byte into both halves: 128 becomes 32896, or 0x8080, and
        // 255 becomes 65535. Reducing the result to 8 bits gives back the byte started from, which
        // is why the deep file can be held to the same hash.
        row[size_t(x) * 3 + k] = uint16_t(img.pixels->at(x, y)[k] * 257);
      }
    }
    ASSERT_GE(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 0);
  }
  TIFFClose(tif);
}

TEST(Command, TiffInAndOutGivesTheLookOfAnyOtherFormat) {
  // A 16-bit TIFF of coffee.png gives the look of coffee.png itself; the
  // TIFF written takes --compression and holds that look too.
  TempDir dir;
  const std::string png = photo("coffee.png");
  write16BitTiff(dir.file("deep.tif"), imageio::readImage(png));
  ASSERT_EQ(runFilmlook({png, dir.file("ref.png")}).status, 0);
  const CommandResult r = runFilmlook({dir.file("deep.tif"), dir.file("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pixelHash(imageio::readImage(dir.file("out.png"))),
            pixelHash(imageio::readImage(dir.file("ref.png"))));
  // Filled in the order of the loop below: index 0 is the size with "none", index 1 the size with
  // "lzw".
  size_t sizes[2] = {0, 0};
  int i = 0;
  for (const char* compression : {"none", "lzw"}) {
    const std::string out = dir.file(std::string(compression) + ".tif");
    ASSERT_EQ(runFilmlook({png, out, "--compression", compression}).status, 0);
    EXPECT_EQ(pixelHash(imageio::readImage(out)),
              pixelHash(imageio::readImage(dir.file("ref.png"))));
    sizes[i++] = readBytes(out).size();
  }
  // The samples alone take 600 x 400 x 3 = 720000 bytes. The comparison is strict because the TIFF
  // header and directory come on top.
  EXPECT_GT(sizes[0], 600u * 400u * 3u);  // none: every byte stored
  EXPECT_LT(sizes[1], sizes[0]);
  const CommandResult bad = runFilmlook({png, dir.file("x.tif"), "--compression", "zip"});
  // A value the option does not accept ends with status 2, unlike the status 1 seen in these tests
  // when a file fails.
  EXPECT_EQ(bad.status, 2);
}

TEST(Command, GoldenDefaultRun) {
  TempDir dir;
  // The bundled copy is named directly because photo() may pick the shared one, and the hashes
  // below hold for one exact input file.
  const std::string in = std::string(FILMLOOK_DATA_DIR) + "/coffee.png";
  const CommandResult r = runFilmlook({in, dir.file("golden.png"), "-t", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> bytes = readBytes(dir.file("golden.png"));
  // Two hashes separate the causes. If this one holds and the next fails, the look is intact and
  // the change lies in the PNG encoding or in what the file carries besides pixels.
  EXPECT_EQ(pixelHash(decodeFile(dir.file("golden.png"))),
            0x0a160bfe4c0e153full)
      << "pixels changed";
  EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 0x26b601f959891b0bull)
      << "file bytes changed";
}

// JPEG has no alpha: a transparent picture is laid over --background. The
// picture is opaque grey on its left half and black under alpha 0 on its
// right; the look is switched off so the colours come through as given.
TEST(Command, TransparencyToJpegLiesOverTheBackground) {
  TempDir dir;
  Image clear;
  clear.hasAlpha = true;
  clear.pixels = Allocation::create(Element::pixel(), 64, 32);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      uint8_t* p = clear.pixels->at(x, y);
      const bool opaque = x < 32;
      // The hidden colour is black so that simply dropping the alpha would show up: the right half
      // would then be black where the default case expects white and the last case blue.
      p[0] = p[1] = p[2] = opaque ? 128 : 0;
      p[3] = opaque ? 255 : 0;
    }
  }
  imageio::EncodeOptions alpha;
  alpha.writeAlpha = true;
  imageio::writeImage(dir.file("clear.png"), clear, imageio::Format::kPng,
                      alpha);
  struct Case {
    std::vector<std::string> options;
    uint8_t under[3];
  };
  for (const Case& c : {Case{{}, {255, 255, 255}},
                        Case{{"--background", "black"}, {0, 0, 0}},
                        Case{{"--background", "#0000FF"}, {0, 0, 255}}}) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[1]);
    // Quality 100 and full-resolution chroma keep the JPEG error small enough for the tolerance of
    // 3 below. The three cases write the same out.jpg, hence --overwrite.
    std::vector<std::string> args = {
        dir.file("clear.png"), dir.file("out.jpg"), "--overwrite", "-q", "100",
        "--chroma", "444", "--style", "neutral", "--vignette", "0", "--glow",
        "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = runFilmlook(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Image out = decodeFile(dir.file("out.jpg"));
    for (int ch = 0; ch < 3; ++ch) {
      // Both sample points lie 24 pixels from the seam at x = 32, so JPEG ringing along that edge
      // does not disturb them.
      EXPECT_NEAR(out.pixels->at(8, 16)[ch], 128, 3) << ch;
      EXPECT_NEAR(out.pixels->at(56, 16)[ch], c.under[ch], 3) << ch;
    }
  }
  const CommandResult help = runFilmlook({"--help"});
  EXPECT_NE(help.out.find("--background COLOUR"), std::string::npos);
  EXPECT_NE(help.out.find("JPEG has no transparency"), std::string::npos);
}

TEST(Command, InterruptExitsWithTheSignalStatus) {
  for (const int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    int stdinFd = -1;
    // Reading standard input blocks until the signal comes.
    const int pid = startFilmlook({"-", dir.file("out.png")}, stdinFd);
    // A signal sent before the handler is installed would simply kill the process, and
    // waitFilmlook() would report the same 128 + sig without the handler having run. The loop
    // therefore polls first, sleeping 100000 x 100 microseconds, about 10 seconds, at most.
    for (int i = 0; i < 100000 && !catchesSignal(pid, sig); ++i) usleep(100);
    ASSERT_TRUE(catchesSignal(pid, sig));
    kill(pid, sig);
    // SIGINT is 2 and SIGTERM 15, so the statuses are 130 and 143.
    EXPECT_EQ(waitFilmlook(pid), 128 + sig);
    // The write end is closed only after the process has gone. Closed earlier, it would end the
    // input, and the command could finish for that reason instead of the signal.
    close(stdinFd);
    // An interrupted run must leave nothing in the folder, neither the output nor a temporary
    // file.
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }
}

// An option the output cannot honour is named once, in one line; the file
// is still made.
TEST(Command, OptionsTheOutputCannotHonourAreNamedOnce) {
  struct Case {
    std::vector<std::string> options;
    const char* output;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {{"-q", "80"},
       "out.png",
       "--quality does not apply to PNG output, which is lossless"},
      {{"-q", "80", "--lossless"},
       "out.webp",
       "--quality does not apply to lossless WebP output"},
      {{"--chroma", "444"},
       "out.webp",
       "--chroma does not apply to WebP output (always 420)"},
      {{"--chroma", "420", "--lossless"},
       "out.webp",
       "--chroma does not apply to lossless WebP output"},
      {{"--chroma", "422"},
       "out.png",
       "--chroma does not apply to PNG output, which is lossless"},
      {{"-q", "80"}, "out.tif", "--quality does not apply to TIFF output"},
      {{"--compression", "lzw"},
       "out.jpg",
       "--compression does not apply to JPEG output"},
      {{"--compression", "lzw"}, "out.tif", ""},
      {{"--speed", "5"}, "out.webp", "--speed does not apply to WebP output"},
      {{"-q", "80", "--chroma", "444"}, "out.jpg", ""},
      {{"-q", "80", "--chroma", "420"}, "out.webp", ""},
      {{"--brightness", "0.35"}, "out.jpg", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Two files, one warning: it is given once a run.
    std::vector<std::string> args = {photo("coffee.png"), photo("chelsea.png"),
                                     "-o",
                                     dir.file(std::string("%s-") + c.output)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = runFilmlook(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty warning in the table means that standard error holds just the summary line.
    // Otherwise the warning must come once and before the summary, since the whole text is
    // compared.
    const std::string want = *c.warning == '\0'
                                 ? ""
                                 : "filmlook: warning: " +
                                       std::string(c.warning) + "; ignored\n";
    EXPECT_EQ(r.err, want + "filmlook: 2 of 2 files done\n") << c.output;
    EXPECT_EQ(filesIn(dir.path()).size(), 2u);
  }
  // Standard output takes the input's format, found from its first bytes.
  const CommandResult piped = runFilmlook({photo("coffee.png"), "-", "-q", "80"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // With a single input there is no "files done" summary, so the warning is the entire text.
  EXPECT_EQ(piped.err,
            "filmlook: warning: --quality does not apply to PNG output, which "
            "is lossless; ignored\n");
}

TEST(Command, BrightnessOffTheStepsSaysWhatRuns) {
  TempDir dir;
  const CommandResult off = runFilmlook(
      {photo("coffee.png"), dir.file("off.png"), "--brightness", "0.07"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.err,
            "filmlook: warning: --brightness 0.07 runs as 0.05 (brightness "
            "moves in steps of 0.05)\n");
  const CommandResult on = runFilmlook(
      {photo("coffee.png"), dir.file("on.png"), "--brightness", "0.05"});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.err, "");
  // Identical files confirm that the warning names the value really used: 0.07 lies between the
  // steps 0.05 and 0.10 and runs as the lower one.
  EXPECT_EQ(readBytes(dir.file("off.png")), readBytes(dir.file("on.png")));
}

// --show-style prints a style as a file that --style-file reads back to
// the same look; a byte-order mark at the file's start does not matter.
TEST(Command, ShownStyleReadsBackToTheSameLook) {
  TempDir dir;
  const CommandResult shown = runFilmlook({"--show-style", "warm"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::string text = shown.out;
  const std::string header = "[style warm]";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It must hold before the replace below, which overwrites that many leading characters
  // without looking at them.
  ASSERT_EQ(text.rfind(header, 0), 0u) << text;
  // The new name differs from the built-in one, so a matching picture has to come from the printed
  // settings and not from a lookup of "warm".
  text.replace(0, header.size(), "[style my-warm]");
  std::ofstream(dir.file("mine.txt")) << "\xEF\xBB\xBF" << text;
  const CommandResult mine = runFilmlook({photo("coffee.png"),
                                          dir.file("mine.png"), "--style-file",
                                          dir.file("mine.txt")});
  ASSERT_EQ(mine.status, 0) << mine.err;
  ASSERT_EQ(runFilmlook({photo("coffee.png"), dir.file("warm.png"), "--style",
                         "warm"})
                .status,
            0);
  EXPECT_EQ(pixelHash(decodeFile(dir.file("mine.png"))),
            pixelHash(decodeFile(dir.file("warm.png"))));
}

}  // namespace
}  // namespace filmlook::testing
