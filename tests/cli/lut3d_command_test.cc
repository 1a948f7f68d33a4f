// 3-D LUTs through the command: --lut with 3-D .cube and HaldCLUT files,
// --lut-strength, --export-lut and its refusals, and the exported files in
// two independent programs, ffmpeg's lut3d filter and ImageMagick's
// -hald-clut, against filmlook's own application of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "command.h"
#include "imageio/imageio.h"

namespace filmlook::testing {
namespace {

using imageio::Image;

// The share of pixels whose R, G and B lie within `within` levels, and the
// largest difference.
std::pair<double, int> agreement(const Image& a, const Image& b, int within) {
  // The loops below run over the size of `a` and read `b` at the same places, so the two pictures
  // must match in size.
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  size_t close = 0;
  int largest = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      // The largest of the three channel differences decides for the pixel: differences of 2, 0
      // and 3 are not close when `within` is 2. Alpha is left out.
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        worst = std::max(
            worst, std::abs(a.pixels->at(x, y)[c] - b.pixels->at(x, y)[c]));
      }
      close += worst <= within;
      largest = std::max(largest, worst);
    }
  }
  // Converting the width first makes the product a double, so a large picture cannot overflow 32
  // bits and the share is not cut to a whole number.
  return {static_cast<double>(close) / (double(a.width()) * a.height()),
          largest};
}

// True when `program` is on the PATH.
bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) ==
         0;
}

int shell(const std::string& command) {
  // std::system returns a wait status, not the exit code, so it has to be unpacked. A command
  // ended by a signal gives -1, which no check for 0 can mistake for success.
  const int s = std::system(command.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// filmlook's own application of a LUT file: the LUT after the neutral
// style, nothing else.
Image ownApplication(const TempDir& dir, const std::string& lut) {
  const std::string out = dir.file("own.png");
  // Each call writes the same own.png, so --overwrite is needed from the second style on. Vignette
  // and glow are set to 0 because the other program applies the LUT alone.
  const CommandResult r =
      runFilmlook({photo("coffee.png"), out, "--lut", lut, "--vignette", "0",
                   "--glow", "0", "--overwrite", "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  return imageio::readImage(out);
}

TEST(Lut3dCommand, ExportedCubeAgreesWithFfmpeg) {
  // A missing program marks the test as skipped, not failed.
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (const std::string style : {"cross", "warm"}) {
    const std::string cube = dir.file(style + ".cube");
    // The saturation change makes each output channel depend on the other two, which separate
    // curves per channel could not hold. The check is fatal because the following steps need the
    // file.
    ASSERT_EQ(runFilmlook({"--export-lut", cube, "--style", style,
                           "--saturation", "1.2", "--quiet"})
                  .status,
              0);
    const std::string theirs = dir.file("ffmpeg.png");
    // The interpolation is named because other methods give other values between table points. -y
    // lets the second style replace the picture of the first.
    ASSERT_EQ(shell("ffmpeg -loglevel error -y -i '" + photo("coffee.png") +
                    "' -vf lut3d=file='" + cube +
                    "':interp=tetrahedral -pix_fmt rgb24 '" + theirs + "'"),
              0);
    const auto [share, largest] =
        agreement(imageio::readImage(theirs), ownApplication(dir, cube), 2);
    // Up to 1 % of the pixels may differ by more than 2 levels, which leaves room for rounding;
    // the largest difference is only reported.
    EXPECT_GE(share, 0.99) << style << " (largest " << largest << ")";
  }
}

TEST(Lut3dCommand, ExportedHaldClutAgreesWithImageMagick) {
  if (!have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  for (const std::string style : {"cinema", "faded"}) {
    const std::string hald = dir.file(style + ".png");
    ASSERT_EQ(runFilmlook({"--export-lut", hald, "--style", style, "--fade",
                           "0.3", "--quiet"})
                  .status,
              0);
    const Image h = imageio::readImage(hald);
    // 512 x 512 is 262144 pixels, or 64^3, so the picture holds 64 table points per channel.
    EXPECT_EQ(h.width(), 512);  // level 8: 8^3 pixels a side
    EXPECT_EQ(h.height(), 512);
    const std::string theirs = dir.file("magick.png");
    // The order matters: the first picture is the one changed and the second is the table.
    ASSERT_EQ(shell("convert '" + photo("coffee.png") + "' '" + hald +
                    "' -hald-clut '" + theirs + "'"),
              0);
    const auto [share, largest] =
        agreement(imageio::readImage(theirs), ownApplication(dir, hald), 2);
    EXPECT_GE(share, 0.99) << style << " (largest " << largest << ")";
  }
}

// A 3-D LUT goes after --style's curves (neutral without --style), and
// --lut-strength 0 leaves it out.
TEST(Lut3dCommand, LutFollowsTheStyleAndItsStrength) {
  TempDir dir;
  const std::string cube = dir.file("stock.cube");
  ASSERT_EQ(runFilmlook({"--export-lut", cube, "--style", "sepia", "--quiet",
                         "--lut-size", "17"})
                .status,
            0);
  // Returns a hash of the decoded pixels, so the comparisons below are exact, without a tolerance.
  // Each call needs its own file name because --overwrite is not passed.
  auto run = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {photo("coffee.png"), dir.file(name),
                                     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CommandResult r = runFilmlook(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return pixelHash(imageio::readImage(dir.file(name)));
  };
  // Two references without any LUT; strength 0 must reproduce the one whose style is in use.
  const uint64_t neutral = run("neutral.png", {"--style", "neutral"});
  const uint64_t classic = run("classic.png", {"--style", "classic"});
  EXPECT_EQ(run("zero.png", {"--lut", cube, "--lut-strength", "0"}), neutral);
  EXPECT_EQ(run("zero-classic.png",
                {"--lut", cube, "--style", "classic", "--lut-strength", "0"}),
            classic);
  const uint64_t full = run("full.png", {"--lut", cube});
  const uint64_t half =
      run("half.png", {"--lut", cube, "--lut-strength", "0.5"});
  EXPECT_NE(full, neutral);
  EXPECT_NE(half, full);
  EXPECT_NE(half, neutral);
  // Fails if the LUT replaced the classic curves instead of following them.
  EXPECT_NE(run("after-classic.png", {"--lut", cube, "--style", "classic"}),
            full);
}

TEST(Lut3dCommand, RefusesWithOneLine) {
  TempDir dir;
  // This LUT is well formed, so its row fails only on the clash: a 1-D LUT stands in for the
  // style, while the 3-D ones above are accepted together with --style.
  std::ofstream(dir.file("one.cube")) << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  std::ofstream(dir.file("bad.cube")) << "LUT_3D_SIZE 2\n0 0 0\n0 0 x\n";
  const std::string in = photo("coffee.png");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{in, dir.file("o.png"), "--lut", dir.file("bad.cube")},
       2,
       "filmlook: " + dir.file("bad.cube") +
           ":3: a table row: \"x\" is not a finite number\n"},
      {{in, dir.file("o.png"), "--lut", dir.file("one.cube"), "--style",
        "warm"},
       2,
       "filmlook: --lut and --style both choose the style; give one\n"},
      {{"--export-lut", dir.file("x.jpg")},
       2,
       "filmlook: --export-lut " + dir.file("x.jpg") +
           ": use .cube, or .png for a HaldCLUT\n"},
      {{"--export-lut", dir.file("x.cube"), "--lut-size", "64"},
       2,
       "filmlook: --lut-size 64: a .cube export takes 17, 33 or 65\n"},
      {{"--export-lut", dir.file("x.png"), "--lut-size", "33"},
       2,
       "filmlook: --lut-size 33: a HaldCLUT export takes level 8, 12 or 16\n"},
      {{in, dir.file("o.png"), "--lut-size", "33"},
       2,
       "filmlook: --lut-size is for --export-lut\n"},
      {{"--export-lut", dir.file("x.cube"), in},
       2,
       "filmlook: --export-lut takes no photos\n"},
      {{"--export-lut", dir.file("x.cube"), "--lut-strength", "2"},
       2,
       "filmlook: lut-strength 2 is outside 0 to 1\n"},
  };
  for (const auto& c : cases) {
    const CommandResult r = runFilmlook(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    // The whole of standard error is compared, final newline included, so extra output fails too.
    EXPECT_EQ(r.err, c.message);
  }
  // These names occur as outputs in the refused runs above, so neither may exist now.
  EXPECT_FALSE(exists(dir.file("x.cube")));
  EXPECT_FALSE(exists(dir.file("o.png")));
  // An existing export is replaced only with --overwrite.
  std::ofstream(dir.file("keep.cube")) << "mine";
  EXPECT_NE(runFilmlook({"--export-lut", dir.file("keep.cube")}).status, 0);
  // Still the 4 bytes of "mine": the refused export did not even empty the file.
  EXPECT_EQ(readBytes(dir.file("keep.cube")).size(), 4u);
  EXPECT_EQ(runFilmlook({"--export-lut", dir.file("keep.cube"), "--overwrite"})
                .status,
            0);
  // 35937 is 33^3, the rows of a table of size 33. At 20 bytes a row the file must exceed 718740
  // bytes, which neither the old content nor a table cut short early would reach.
  EXPECT_GT(readBytes(dir.file("keep.cube")).size(), 35937u * 20);
}

}  // namespace
}  // namespace filmlook::testing
