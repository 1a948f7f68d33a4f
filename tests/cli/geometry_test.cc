/*
 * Checks resize geometries in two steps: parseGeometry turns the text into a geometry, and
 * resizedSize applies that to a picture's size. One table pairs texts and sizes with exact
 * results. The other holds texts the parser must refuse, so resizedSize plays no part there. Both
 * loops use non-fatal checks, so a wrong result is reported with its text and the later rows still
 * run.
 */
#include "look/geometry.h"

#include <gtest/gtest.h>

#include "runtime/error.h"

namespace filmlook::look {
namespace {

// Sizes are width, then height. With both sides given and no '!', the smaller scale wins:
// 1600x1200 on 3000x4000 compares 0.53 with 0.3 and gives 900x1200.
struct SizeCase {
  const char* text;
  PictureSize from;
  PictureSize want;
};

// Sides kept in proportion are rounded to the nearest pixel, halves up.
const SizeCase kSizes[] = {
    {"1600x1200", {4000, 3000}, {1600, 1200}},
    {"1600x1200", {3000, 4000}, {900, 1200}},
    {"1600x", {4000, 3000}, {1600, 1200}},
    {"x1200", {4000, 3000}, {1600, 1200}},
    {"x100", {600, 400}, {150, 100}},
    {"100x100", {600, 400}, {100, 67}},  // 66.67
    {"3x", {4, 2}, {3, 2}},              // 1.5 rounds up
    {"1x", {1000, 1}, {1, 1}},           // never below 1
    {"50%", {601, 401}, {301, 201}},     // 300.5, 200.5
    {"12.5%", {800, 600}, {100, 75}},
    {"0.01%", {100, 100}, {1, 1}},
    {"200%", {10, 5}, {20, 10}},
    {"800x600!", {4000, 1000}, {800, 600}},
    {"1600x1200>", {4000, 3000}, {1600, 1200}},
    {"1600x1200>", {1000, 700}, {1000, 700}},    // fits already
    {"1600x1200>", {1600, 1300}, {1477, 1200}},  // too high only
    {"1600x1200<", {1000, 700}, {1600, 1120}},
    {"1600x1200<", {2000, 700}, {2000, 700}},  // wider already
    {"50%>", {100, 100}, {50, 50}},
    {"150%>", {100, 100}, {100, 100}},
    {"150%<", {100, 100}, {150, 150}},
};

TEST(Geometry, Sizes) {
  for (const SizeCase& c : kSizes) {
    const PictureSize got = resizedSize(parseGeometry(c.text), c.from);
    EXPECT_EQ(got, c.want) << c.text << " on " << c.from.width << "x"
                           << c.from.height << ": " << got.width << "x"
                           << got.height;
  }
}

struct BadCase {
  const char* text;
  const char* reason;
};

const BadCase kBad[] = {
    {"", "empty"},
    {"x", "no width and no height"},
    {"0x100", "a side of 0"},
    {"100x0", "a side of 0"},
    {"65536x", "a side above 65535"},
    {"100", "expected WIDTHxHEIGHT"},
    {"100x100x", "unexpected \"x\""},
    {"-5x", "expected WIDTHxHEIGHT"},
    {"1600x!", "'!' needs both a width and a height"},
    {"50%!", "'!' needs a width and a height"},
    {"0%", "a percentage of 0"},
    {"10001%", "a percentage above 10000"},
    {"1.234%", "more than two decimals"},
    {"%", "expected a percentage"},
    {"abc%", "expected a percentage"},
    {"100x100>>", "more than one of"},
    {"100x100!>", "more than one of"},
};

TEST(Geometry, RefusesWithTheReason) {
  for (const BadCase& c : kBad) {
    try {
      parseGeometry(c.text);
      // Reached only when parsing did not throw; it records the failure without leaving the loop.
      ADD_FAILURE() << "accepted \"" << c.text << "\"";
    } catch (const Error& e) {
      const std::string prefix =
          std::string("resize geometry \"") + c.text + "\": ";
      // The message must start with the quoted text, while the reason may stand anywhere in it.
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace filmlook::look
