// 3-D LUT files: .cube text with its keywords, domains and shaper, its
// refusals, HaldCLUT pictures, and the writers' round trips.
#include "look/lut3d_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "imageio/imageio.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

// A .cube text of size n whose row p holds f(p, c) for channel c, red
// fastest, with the given head and line ending.
template <typename F>
std::string cubeText(int n, const std::string& head, F f,
                     const std::string& eol = "\n") {
  std::string t = head + "LUT_3D_SIZE " + std::to_string(n) + eol;
  for (int p = 0; p < n * n * n; ++p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g", f(p, 0), f(p, 1), f(p, 2));
    t += buf + eol;
  }
  return t;
}

// Point (i, j, k) of a lattice of size n as a unit colour.
double axis(int p, int c, int n) {
  const int ijk[3] = {p % n, (p / n) % n, p / (n * n)};
  return ijk[c] / double(n - 1);
}

TEST(Cube3d, ReadsRowsRedFastestWithValuesOutsideTheUnitRangeKept) {
  auto f = [](int p, int c) { return -0.75 + 0.01 * p + 0.5 * c; };
  for (const std::string eol : {"\n", "\r\n"}) {
    const Lut3dFile file = parseCube3d(
        cubeText(3, "# made by hand" + eol + "TITLE \"Warm print\"" + eol + eol,
                 f, eol),
        "w.cube");
    EXPECT_EQ(file.title, "Warm print");
    ASSERT_EQ(file.lattice.size, 3);
    ASSERT_EQ(file.lattice.rgb.size(), 81u);
    for (int p = 0; p < 27; ++p) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(file.lattice.rgb[3 * p + c], static_cast<float>(f(p, c)));
      }
    }
  }
}

// A domain of 0 to 0.5 on an identity table: the lattice over 0 to 1 holds
// min(2x, 1) per channel; LUT_3D_INPUT_RANGE gives the same.
TEST(Cube3d, DomainIsFoldedIntoTheLattice) {
  auto id = [](int p, int c) { return axis(p, c, 5); };
  for (const std::string head : {"DOMAIN_MIN 0 0 0\nDOMAIN_MAX 0.5 0.5 0.5\n",
                                 "LUT_3D_INPUT_RANGE 0 0.5\n"}) {
    const Lut3dFile file = parseCube3d(cubeText(5, head, id), "d.cube");
    for (int p = 0; p < 125; ++p) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(file.lattice.rgb[3 * p + c],
                    std::min(2.0 * axis(p, c, 5), 1.0), 1e-6)
            << head << " point " << p;
      }
    }
  }
}

// A shaper squares its input before an identity 3-D table: lattice point x
// holds the shaper's line at x (its rows are x^2 at 0, 0.5, 1).
TEST(Cube3d, ShaperIsFoldedIntoTheLattice) {
  auto id = [](int p, int c) { return axis(p, c, 5); };
  const std::string head =
      "LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE 0 1\nLUT_3D_INPUT_RANGE 0 1\n";
  std::string text = cubeText(5, head, id);
  const size_t rows = text.find('\n', text.find("LUT_3D_SIZE")) + 1;
  text.insert(rows, "0 0 0\n0.25 0.25 0.25\n1 1 1\n");
  const Lut3dFile file = parseCube3d(text, "s.cube");
  for (int p = 0; p < 125; ++p) {
    for (int c = 0; c < 3; ++c) {
      const double x = axis(p, c, 5);
      const double shaped = x <= 0.5 ? 0.5 * x : 0.25 + 1.5 * (x - 0.5);
      EXPECT_NEAR(file.lattice.rgb[3 * p + c], shaped, 1e-6) << "point " << p;
    }
  }
}

TEST(Cube3d, RefusesWithFileLineAndReason) {
  const std::string two = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "b.cube: no LUT_3D_SIZE"},
      {"LUT_3D_SIZE 1\n", "b.cube:1: LUT_3D_SIZE 1 is outside 2 to 256"},
      {"LUT_3D_SIZE 257\n", "b.cube:1: LUT_3D_SIZE 257 is outside 2 to 256"},
      {"LUT_3D_SIZE 33.5\n", "b.cube:1: LUT_3D_SIZE needs one whole number"},
      {"LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n", "b.cube:2: LUT_3D_SIZE given twice"},
      // 256^3 rows announced by a file of a few bytes: nothing allocated.
      {"LUT_3D_SIZE 256\n0 0 0\n",
       "b.cube:2: the file ends after 1 of the 16777216 table rows"},
      {"0 0 0\n", "b.cube:1: table row before LUT_3D_SIZE"},
      {"LUT_3D_SIZE 2\n" + two, "b.cube:8: the file ends after 7 of the 8"},
      {"LUT_3D_SIZE 2\n" + two + "1 1 1\n0 0 0\n",
       "b.cube:10: more than the 8 table rows LUT_3D_SIZE announces"},
      {"LUT_3D_SIZE 2\n0 0\n" + two,
       "b.cube:2: a table row needs 3 numbers, found 2"},
      {"LUT_3D_SIZE 2\n0 0 nan\n" + two,
       "b.cube:2: a table row: \"nan\" is not a finite number"},
      {"LUT_3D_SIZE 2\n0 0 2e6\n" + two,
       "b.cube:2: a table row: 2e6 is beyond +-1000000"},
      {"LUT_3D_SIZE 2\n" + two + "1 1 1\nTITLE \"late\"\n",
       "b.cube:10: keyword TITLE after the table rows"},
      {"LUT_3D_SIZE 2\nGAMMA 2.2\n", "b.cube:2: unknown keyword \"GAMMA\""},
      {"LUT_3D_SIZE 2\nDOMAIN_MAX 1 0 1\n" + two + "1 1 1\n",
       "b.cube:2: the domain's maximum 0 is not above its minimum 0"},
      {"LUT_3D_INPUT_RANGE 0\n",
       "b.cube:1: LUT_3D_INPUT_RANGE needs 2 numbers, found 1"},
      {"LUT_1D_SIZE 70000\n",
       "b.cube:1: LUT_1D_SIZE 70000 is outside 2 to 65536"},
      {"LUT_1D_SIZE 4\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n",
       "b.cube:4: the file ends after 2 of the 12 table rows"},
  };
  for (const auto& c : cases) {
    try {
      parseCube3d(c.text, "b.cube");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
          << "got: " << e.what() << "\nwant: " << c.message;
    }
  }
}

// The lattice of an exported look: every value a byte over 255.
lut3d::Lattice byteLattice(int32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  lut3d::Lattice l = lut3d::Lattice::identity(size);
  for (float& v : l.rgb) v = static_cast<float>(rng() % 256) / 255.0f;
  return l;
}

// A HaldCLUT written as a picture and read back gives the lattice's values,
// and so the same .cube text and kernel table.
TEST(HaldClut, RoundTripThroughAPictureGivesTheSameCube) {
  for (const int32_t level : {2, 3, 4}) {
    const lut3d::Lattice l = byteLattice(level * level, level);
    const Ref<Allocation> picture = haldPixels(l);
    const int32_t side = level * level * level;
    ASSERT_EQ(picture->width(), side);
    ASSERT_EQ(picture->rows(), side);
    const std::string path =
        ::testing::TempDir() + "/hald" + std::to_string(level) + ".png";
    imageio::Image image;
    image.pixels = picture;
    imageio::writeImage(path, image, imageio::Format::kPng);
    const Lut3dFile back = readHaldClut(path);
    std::remove(path.c_str());
    ASSERT_EQ(back.lattice.size, l.size);
    EXPECT_EQ(back.lattice.rgb, l.rgb) << "level " << level;
    const std::string text = cube3dText(l, "");
    EXPECT_EQ(cube3dText(back.lattice, ""), text);
    // The six decimals of the .cube text give the same kernel table.
    const Lut3dFile parsed = parseCube3d(text, "x.cube");
    EXPECT_TRUE(lut3d::prepareTable(parsed.lattice, 1.0f) ==
                lut3d::prepareTable(l, 1.0f))
        << "level " << level;
  }
}

TEST(HaldClut, RefusesPicturesOfAnotherShape) {
  for (const auto& [w, h] : {std::pair{10, 10}, std::pair{27, 26},
                             std::pair{1, 1}, std::pair{64, 8}}) {
    const Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
    try {
      haldFromPixels(*a, "h.png");
      ADD_FAILURE() << w << " x " << h;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "h.png: a HaldCLUT is a square of L^3 pixels a side, L 2 to 16 "
                "(8, 27, 64 ... 4096); this picture is " +
                    std::to_string(w) + " x " + std::to_string(h));
    }
  }
}

// A picture file of another shape is refused from its header.
TEST(HaldClut, RefusesPictureFilesOfAnotherShapeFromTheHeader) {
  const std::string path = ::testing::TempDir() + "/not-hald.png";
  imageio::Image image;
  image.pixels = Allocation::create(Element::pixel(), 100, 64);
  imageio::writeImage(path, image, imageio::Format::kPng);
  try {
    readHaldClut(path);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ": a HaldCLUT is a square of L^3 pixels a side, L 2 to 16 "
                     "(8, 27, 64 ... 4096); this picture is 100 x 64");
  }
  std::remove(path.c_str());
}

// readLut3d tells pictures from text by their bytes, whatever the name.
TEST(Lut3dFiles, TellsPicturesFromText) {
  const std::string dir = ::testing::TempDir();
  const lut3d::Lattice l = byteLattice(4, 9);
  imageio::Image image;
  image.pixels = haldPixels(l);
  imageio::writeImage(dir + "/hald.cube", image, imageio::Format::kPng);
  {
    FILE* f = std::fopen((dir + "/text.png").c_str(), "w");
    const std::string t = cube3dText(l, "t");
    std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
    f = std::fopen((dir + "/one.cube").c_str(), "w");
    std::fputs("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", f);
    std::fclose(f);
  }
  EXPECT_TRUE(isLut3dFile(dir + "/hald.cube"));
  EXPECT_TRUE(isLut3dFile(dir + "/text.png"));
  EXPECT_FALSE(isLut3dFile(dir + "/one.cube"));
  EXPECT_EQ(readLut3d(dir + "/hald.cube").lattice.rgb, l.rgb);
  const Lut3dFile text = readLut3d(dir + "/text.png");
  EXPECT_EQ(text.title, "t");
  EXPECT_EQ(cube3dText(text.lattice, ""), cube3dText(l, ""));
  for (const char* name : {"/hald.cube", "/text.png", "/one.cube"}) {
    std::remove((dir + name).c_str());
  }
}

}  // namespace
}  // namespace filmlook::look
