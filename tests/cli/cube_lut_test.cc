/*
 * Feeds short .cube texts to parseCube() and checks the curves, the names or the error text that
 * come back. The curves are sampled in half levels: index 2 * v belongs to level v, so index 255
 * is level 127.5 and index 510 is level 255. Refusals are driven from a table of texts and message
 * beginnings. importCube() is tested through a real file, which is then removed to try a missing
 * path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "look/style.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

TEST(CubeLut, TwoEntriesInvert) {
  const Style s = parseCube(
      "# inverting LUT\nTITLE \"Negative\"\nLUT_1D_SIZE 2\n1.0 1.0 1.0\n0 0 "
      "0\n",
      "neg.cube", "neg");
  EXPECT_EQ(s.name, "neg");
  EXPECT_EQ(s.description, "Negative");
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) EXPECT_EQ(s.base[c][2 * v], 255 - v);
  }
  // The faded curves must be what fadedPrint() makes of the base curves, so the two sets cannot
  // drift apart on import.
  EXPECT_EQ(s.faded, fadedPrint(s.base));
}

TEST(CubeLut, InterpolatesEachChannelLinearly) {
  // Level 102 is input 0.4: position 0.8 along the three entries (0 to 2),
  // 0.8 of the way from entry 0 to entry 1.
  const Style s =
      parseCube("LUT_1D_SIZE 3\n0 0 0\n0.25 0.5 1.0\n1 1 1\n", "t.cube", "t");
  EXPECT_EQ(s.base[0][204], 51);   // 0.25 x 0.8 = 0.2
  EXPECT_EQ(s.base[1][204], 102);  // 0.5 x 0.8 = 0.4
  EXPECT_EQ(s.base[2][204], 204);  // 1.0 x 0.8 = 0.8
  // 0.25 x 255 is 63.75, so the expected 64 also shows that results are rounded to the nearest
  // level and not cut off.
  EXPECT_EQ(s.base[0][255], 64);   // level 127.5, input 0.5: entry 1, 0.25
  EXPECT_EQ(s.base[2][510], 255);
}

TEST(CubeLut, DomainMapsTheInput) {
  // A domain of 0 to 0.5: inputs from 0.5 on sit at the last entry.
  const Style s = parseCube(
      "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 0.5 0.5 0.5\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n",
      "d.cube", "d");
  EXPECT_EQ(s.base[0][2 * 51], 102);  // input 0.2 is 0.4 of the domain
  // Level 128 is input 0.502, the first whole level past the domain's end; level 127 is 0.498 and
  // still inside it.
  for (int v = 128; v < 256; ++v) EXPECT_EQ(s.base[1][2 * v], 255);
}

TEST(CubeLut, OutputsOutsideTheUnitRangeClamp) {
  const Style s =
      parseCube("LUT_1D_SIZE 2\n-0.5 0 2\n-0.5 1 2\n", "c.cube", "c");
  // Both table rows hold the same red and blue, so the position does not matter: -0.5 is held at 0
  // and 2 at 255.
  EXPECT_EQ(s.base[0][200], 0);
  EXPECT_EQ(s.base[2][200], 255);
}

struct BadCube {
  const char* text;
  const char* message;
};

const BadCube kBad[] = {
    {"", "b.cube: no LUT_1D_SIZE"},
    {"LUT_3D_SIZE 17\n",
     "b.cube:1: a 3-D LUT (LUT_3D_SIZE) cannot be a style's curves"},
    {"LUT_1D_SIZE 1\n", "b.cube:1: LUT_1D_SIZE 1 is outside 2 to 65536"},
    {"LUT_1D_SIZE 65537\n",
     "b.cube:1: LUT_1D_SIZE 65537 is outside 2 to 65536"},
    {"LUT_1D_SIZE 2.5\n", "b.cube:1: LUT_1D_SIZE needs one whole number"},
    {"LUT_1D_SIZE 2\nLUT_1D_SIZE 2\n", "b.cube:2: LUT_1D_SIZE given twice"},
    {"0 0 0\n", "b.cube:1: table row before LUT_1D_SIZE"},
    {"LUT_1D_SIZE 3\n0 0 0\n# the end\n1 1 1\n",
     "b.cube:4: the file ends after 2 of the 3 table rows"},
    {"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1 1 1\n",
     "b.cube:4: more than the 2 table rows LUT_1D_SIZE announces"},
    {"LUT_1D_SIZE 2\n0 0\n1 1 1\n",
     "b.cube:2: a table row needs three numbers, found 2"},
    {"LUT_1D_SIZE 2\n0 0 zero\n1 1 1\n",
     "b.cube:2: a table row: \"zero\" is not a finite number"},
    {"LUT_1D_SIZE 2\n0 0 inf\n1 1 1\n",
     "b.cube:2: a table row: \"inf\" is not"},
    {"LUT_1D_SIZE 2\n0 0 0\nTITLE \"x\"\n",
     "b.cube:3: keyword TITLE after the table rows"},
    {"TITLE untitled\n", "b.cube:1: TITLE needs a quoted text"},
    {"SHINY 1\n", "b.cube:1: unknown keyword \"SHINY\""},
    {"DOMAIN_MIN 0 0\n", "b.cube:1: DOMAIN_MIN needs three numbers, found 2"},
    {"LUT_1D_SIZE 2\nDOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.5 1\n0 0 0\n1 1 1\n",
     "b.cube:3: the domain's maximum 0.5 is not above its minimum 0.5"},
};

TEST(CubeLut, RefusesWithFileLineAndReason) {
  for (const BadCube& c : kBad) {
    try {
      parseCube(c.text, "b.cube", "b");
      // Reached only when parseCube() returns normally. The failure is not fatal, so the remaining
      // entries are still tried.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
          << "got: " << e.what() << "\nwant: " << c.message;
    }
  }
}

TEST(CubeLut, ImportNamesTheStyleAfterTheFile) {
  const std::string path = ::testing::TempDir() + "/My Film 2.CUBE";
  std::ofstream(path) << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  const Style s = importCube(path);
  // The style's name drops the folder and the extension, here in capitals, turns letters to lower
  // case and spaces to hyphens.
  EXPECT_EQ(s.name, "my-film-2");
  for (int v = 0; v < 256; ++v) EXPECT_EQ(s.base[0][2 * v], v);
  std::remove(path.c_str());
  try {
    importCube(path);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), path + ": no such file");
  }
}

TEST(CubeLut, SkipsAByteOrderMark) {
  const Style plain =
      parseCube("LUT_1D_SIZE 2\n1 1 1\n0 0 0\n", "i.cube", "i");
  // The hex escape stops at "L" because that is not a hex digit. A text starting with a letter
  // from A to F would be drawn into the escape and need a split string.
  const Style marked = parseCube(
      "\xEF\xBB\xBFLUT_1D_SIZE 2\n1 1 1\n0 0 0\n", "i.cube", "i");
  EXPECT_EQ(marked.base, plain.base);
}

}  // namespace
}  // namespace filmlook::look
