/*
 * Checks the reading and writing of style files and the collection that holds the parsed styles.
 * Text passed to parseStyles() must give either exact curves, settings and names or an Error whose
 * message starts with the source name, in most cases followed by the line number. StyleBook is
 * then tested for its built-in looks, for lookup and duplicate names, and for the free names it
 * proposes on a collision. The last tests close the circle: a style goes through formatStyle() and
 * back through parseStyles(), exactly for the built-ins and within two levels for a LUT.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>

#include "look/settings.h"
#include "look/style.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

using namespace std::literals;

const CurveSamples kIdentity = identityCurve();

TEST(StyleFile, ReadsCurvesDescriptionAndSaturation) {
  const std::vector<Style> styles = parseStyles(
      "# a comment\n"
      "[style one]   # trailing comment\n"
      "description = first = best\n"
      "saturation = 0.5\n"
      "red = 0:255, 255:0\n"
      "rgb = 0:0 128:200 255:255\n"
      "\n"
      "[style two]\r\n"
      "fade.green = 0:10 255:10\r\n",
      "test.txt");
  // An ASSERT, because the lines below index both elements and would read past the end of a
  // shorter vector.
  ASSERT_EQ(styles.size(), 2u);
  const Style& one = styles[0];
  EXPECT_EQ(one.name, "one");
  EXPECT_EQ(one.description, "first = best");
  EXPECT_EQ(one.saturation, 0.5f);
  // red takes the place of rgb for red, though it comes first.
  EXPECT_EQ(one.base[0][0], 255);
  // Curves hold two samples per level, so input level v sits at index 2v: the point 255:0 is read
  // at 510, and 128:200 of the rgb line at 256.
  EXPECT_EQ(one.base[0][510], 0);
  EXPECT_EQ(one.base[1][256], 200);
  EXPECT_EQ(one.base[1], one.base[2]);
  // No fade lines: the faded print of the base curves.
  EXPECT_EQ(one.faded, fadedPrint(one.base));

  const Style& two = styles[1];
  EXPECT_EQ(two.saturation, 1.0f);
  for (const CurveSamples& c : two.base) EXPECT_EQ(c, kIdentity);
  // Only green has a fade line here, so red still falls back to the faded print of its base curve.
  // The fallback works per channel, not per style.
  EXPECT_EQ(two.faded[0], fadedPrint(two.base)[0]);
  CurveSamples flat10;
  flat10.fill(10);
  EXPECT_EQ(two.faded[1], flat10);
}

TEST(StyleFile, FadedPrintLiftsBlacksAndLowersWhites) {
  const ChannelCurves f = fadedPrint({kIdentity, kIdentity, kIdentity});
  // The two ends of the same line: 24 + 0 = 24 at input 0, and 24 + 255 x 208 / 255 = 232 at input
  // 255.
  EXPECT_EQ(f[0][0], 24);
  EXPECT_EQ(f[0][510], 232);
  EXPECT_EQ(f[1][256], 128);  // 24 + 128 x 208 / 255 = 128.4
}

// The text is a string_view so that an entry can carry a NUL byte together with its full length.
// The message is the required start of the error, not the whole of it, so long tails such as the
// list of known keys can be left off.
struct BadStyle {
  std::string_view text;
  const char* message;
};

const BadStyle kBad[] = {
    {"", "s.txt: no [style NAME] section"},
    {"# only comments\n", "s.txt: no [style NAME] section"},
    {"rgb = 0:0\n",
     "s.txt:1: \"rgb = 0:0\" comes before the first [style NAME]"},
    {"[style]\n", "s.txt:1: expected [style NAME], found \"[style]\""},
    {"[styles a]\n", "s.txt:1: expected [style NAME]"},
    {"[style a\n", "s.txt:1: expected [style NAME]"},
    {"[style Big]\n",
     "s.txt:1: style name \"Big\" is not 1 to 32 of a-z, 0-9, '-', '_'"},
    {"[style a]\n[style a]\n",
     "s.txt:2: style \"a\" is defined twice (first on line 1)"},
    {"[style a]\ngrain = 1.5\n", "s.txt:2: grain 1.5 is outside 0 to 1"},
    {"[style a]\ngrain-seed = 2.5\n",
     "s.txt:2: grain-seed 2.5 is not a whole number"},
    {"[style a]\nhalation = x\n", "s.txt:2: halation \"x\" is not a number"},
    {"[style a]\ngrain = 0.1\ngrain = 0.2\n",
     "s.txt:3: \"grain\" given twice in style \"a\" (first on line 2)"},
    {"[style a]\ngrain-response = 1 2\n",
     "s.txt:2: grain-response: \"1 2\" is not three numbers (black, "
     "mid-grey, white)"},
    {"[style a]\ngrain-response = 0 5 0\n",
     "s.txt:2: grain-response 5 is outside 0 to 4"},
    {"[style a]\nblur-radius = 2\n", "s.txt:2: unknown key \"blur-radius\""},
    {"[style a]\nshine = 1\n",
     "s.txt:2: unknown key \"shine\" (known: description,"},
    {"[style a]\nred\n",
     "s.txt:2: expected key = value or [style NAME], found \"red\""},
    {"[style a]\n\nred = 0:0\nred = 1:1\n",
     "s.txt:4: \"red\" given twice in style \"a\" (first on line 3)"},
    {"[style a]\nred =\n", "s.txt:2: red: no points"},
    {"[style a]\nred = 0:0 12\n",
     "s.txt:2: red: \"12\" is not a point x:y of two numbers"},
    {"[style a]\nred = 0:x\n", "s.txt:2: red: \"0:x\" is not a point"},
    {"[style a]\nred = 0:nan\n", "s.txt:2: red: \"0:nan\" is not a point"},
    {"[style a]\nred = 0:256\n",
     "s.txt:2: red: \"0:256\": 256 is outside 0 to 255"},
    {"[style a]\nblue = 10:0 5:9\n",
     "s.txt:2: blue: x 5 does not rise above the previous point's 10"},
    {"[style a]\nsaturation = 3\n", "s.txt:2: saturation 3 is outside 0 to 2"},
    {"[style a]\nsaturation = lots\n",
     "s.txt:2: saturation \"lots\" is not a number"},
    {"[style a]\nred = 0:0\0\n"sv, "s.txt:2: NUL byte in the line"},
};

// Every setting a style may give, and the grain's tone response; a style
// that gives none has no values and the default response.
TEST(StyleFile, GivesGrainAndHalationSettings) {
  // The response triple mixes a comma and a space on purpose, as both separate numbers. The header
  // of style b has no lines below it and must still yield a style.
  const std::vector<Style> styles = parseStyles(
      "[style a]\n"
      "grain = 0.3\n"
      "grain-size = 2\n"
      "grain-colour = 0.25\n"
      "grain-seed = 17\n"
      "halation = 0.7\n"
      "halation-radius = 1.5\n"
      "halation-threshold = 0.65\n"
      "grain-response = 0.5, 1.5 0\n"
      "[style b]\n",
      "s.txt");
  ASSERT_EQ(styles.size(), 2u);
  const struct {
    const char* option;
    float value;
  } want[] = {{"grain", 0.3f},         {"grain-size", 2.0f},
              {"grain-colour", 0.25f}, {"grain-seed", 17.0f},
              {"halation", 0.7f},      {"halation-radius", 1.5f},
              {"halation-threshold", 0.65f}};
  for (const auto& w : want) {
    EXPECT_EQ(styles[0].setting(w.option), w.value) << w.option;
    // An absent setting is nullopt rather than 0, so a caller can tell "not given" from a value of
    // zero.
    EXPECT_EQ(styles[1].setting(w.option), std::nullopt) << w.option;
  }
  EXPECT_EQ(styles[0].grainResponse, (std::array<float, 3>{0.5f, 1.5f, 0.0f}));
  EXPECT_EQ(styles[1].grainResponse, Style{}.grainResponse);
}

TEST(StyleFile, RefusesWithFileLineAndReason) {
  for (const BadStyle& c : kBad) {
    // Copies by the length of the view, so the entry with the NUL byte arrives whole.
    const std::string text(c.text);
    try {
      parseStyles(text, "s.txt");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
          << "got: " << e.what() << "\nwant: " << c.message;
    }
  }
}

// The message parseStyles() refuses `text` with; empty if it accepts it.
std::string refusal(const std::string& text, const char* source) {
  // Catches Error alone: an exception of an unrelated type leaves the helper and fails the calling
  // test.
  try {
    parseStyles(text, source);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(StyleFile, BoundsHostileSizes) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += "[style s" + std::to_string(i) + "]\n";
  EXPECT_EQ(refusal(many, "m.txt"),
            "m.txt:65: more than 64 styles in one file");
  std::string points = "[style a]\nrgb =";
  // The x values rise from 0 to 64 and stay in range, so the number of points is the one rule
  // broken.
  for (int i = 0; i < 65; ++i) {
    points += ' ';
    points += std::to_string(i);
    points += ":0";
  }
  EXPECT_EQ(refusal(points, "p.txt"), "p.txt:2: rgb: more than 64 points");
  // The length limit holds for comment lines too.
  EXPECT_EQ(refusal("[style a]\n#" + std::string(5000, 'x') + "\n", "l.txt"),
            "l.txt:2: line longer than 4096 bytes");
  // 1 << 20 is 1048576, so this is one byte over. Bare newlines keep each line short, leaving the
  // total size as the reason for refusal.
  EXPECT_EQ(refusal(std::string((1 << 20) + 1, '\n'), "big.txt"),
            "big.txt: larger than 1048576 bytes");
}

TEST(BuiltinStyles, AtLeastEightDistinctLooks) {
  const StyleBook& book = StyleBook::builtin();
  ASSERT_GE(book.styles().size(), 8u);
  for (const char* name : {"neutral", "warm", "cool", "faded", "contrast",
                           "cross", "sepia", "mono"}) {
    EXPECT_NE(book.find(name), nullptr) << name;
  }
  // Equal pairs collapse in the set, so its size matches the number of styles only if no two share
  // both base curves and saturation.
  std::set<std::pair<ChannelCurves, float>> looks;
  for (const Style& s : book.styles()) {
    EXPECT_FALSE(s.description.empty()) << s.name;
    looks.insert({s.base, s.saturation});
    // Every built-in curve rises: no built-in look folds a tone over.
    for (const CurveSamples& c : s.base) {
      for (size_t i = 1; i < c.size(); ++i) ASSERT_GE(c[i], c[i - 1]) << s.name;
    }
  }
  EXPECT_EQ(looks.size(), book.styles().size());
  const Style& neutral = book.get("neutral");
  for (const CurveSamples& c : neutral.base) EXPECT_EQ(c, kIdentity);
  EXPECT_EQ(book.get("mono").saturation, 0.0f);
  EXPECT_EQ(book.get("sepia").saturation, 0.0f);
  EXPECT_NE(book.find(kDefaultStyle), nullptr);
}

TEST(StyleBook, RefusesDuplicatesAndNamesTheKnownStyles) {
  StyleBook book;
  Style a;
  a.name = "a";
  book.add(a);
  // Adding a name twice throws instead of replacing the first style. The message checked below
  // then lists "a" once.
  EXPECT_THROW(book.add(a), Error);
  try {
    book.get("b");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unknown style \"b\" (known: a)");
  }
}

Style named(std::string name) {
  Style s;
  s.name = std::move(name);
  return s;
}

TEST(StyleBook, FreeNameEndsForEveryCollision) {
  const std::string fixed = "lut-lut-lut-lut-lut-lut-lut-lut-";  // 32 long
  struct Case {
    std::vector<std::string> taken;
    std::string wanted;
    std::string name;
  };
  // The names are tried in order: the wanted one, then "lut-" before it cut to 32 characters, then
  // the same with -2, -3 and so on. The cut makes room for the suffix: for the fixed name, 30
  // characters plus "-2" are again 32.
  const Case cases[] = {
      {{}, "warm", "warm"},
      {{"warm"}, "warm", "lut-warm"},
      {{"warm", "lut-warm"}, "warm", "lut-warm-2"},
      {{"warm", "lut-warm", "lut-warm-2"}, "warm", "lut-warm-3"},
      // "lut-" + the first 28 characters of this name is the name itself.
      {{fixed}, fixed, "lut-lut-lut-lut-lut-lut-lut-lu-2"},
      {{std::string(32, 'a')}, std::string(32, 'a'),
       "lut-" + std::string(28, 'a')},
  };
  for (const Case& c : cases) {
    StyleBook book;
    for (const std::string& t : c.taken) book.add(named(t));
    const std::string got = book.freeName(c.wanted);
    EXPECT_EQ(got, c.name) << c.wanted;
    EXPECT_TRUE(isStyleName(got)) << got;
  }
}

TEST(StyleBook, FreeNameFindsOneInAFullBook) {
  // Every name but the last candidate taken: the book is then full.
  StyleBook book;
  const std::string wanted(32, 'z');
  book.add(named(wanted));
  book.add(named("lut-" + std::string(28, 'z')));
  // The first two candidates are already in, so numbering starts at 2 and the last suffix added is
  // kMaxStyles - 1.
  for (size_t n = 2; book.styles().size() < StyleBook::kMaxStyles; ++n) {
    std::string suffix = "-";
    suffix.append(std::to_string(n));
    // The stem shrinks as the suffix grows: "-2" leaves 30 characters of it, "-10" leaves 29. It
    // has to follow freeName()'s own rule, or the names taken here would not be the ones it tries.
    book.add(named(("lut-" + wanted).substr(0, 32 - suffix.size()) + suffix));
  }
  const std::string got = book.freeName(wanted);
  EXPECT_EQ(book.find(got), nullptr) << got;
  EXPECT_TRUE(isStyleName(got)) << got;
}

TEST(StyleFile, SkipsAByteOrderMarkAndKeepsTheLineNumbers) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Style> styles =
      parseStyles(bom + "[style a]\r\nrgb = 0:10 255:240\r\n", "w.txt");
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].name, "a");
  EXPECT_EQ(styles[0].base[0][0], 10);
  EXPECT_EQ(refusal(bom + "[style a]\nred\n", "w.txt"),
            "w.txt:2: expected key = value or [style NAME], found \"red\"");
  // Only at the start: elsewhere the mark is a character like another.
  EXPECT_EQ(refusal("[style a]\n" + bom + "rgb = 0:0\n", "w.txt")
                .rfind("w.txt:2: unknown key \"" + bom + "rgb\" (known: ", 0),
            0u);
}

TEST(StyleFile, FormatReadsBackToTheSameStyle) {
  // A style file's own lines, comments and all, for every built-in.
  for (const Style& s : StyleBook::builtin().styles()) {
    const std::string text = formatStyle(s);
    EXPECT_EQ(text.rfind("[style " + s.name + "]\n", 0), 0u) << text;
    const std::vector<Style> back = parseStyles(text, "shown.txt");
    ASSERT_EQ(back.size(), 1u) << text;
    EXPECT_EQ(back[0].name, s.name);
    EXPECT_EQ(back[0].description, s.description);
    EXPECT_EQ(back[0].saturation, s.saturation);
    EXPECT_EQ(back[0].base, s.base) << s.name;
    // No style may change its faded curves on the way, whether they follow from the base or were
    // given by fade lines.
    EXPECT_EQ(back[0].faded, s.faded) << s.name;
  }
}

TEST(StyleFile, FormatOfALutGivesPointsWithinTwoLevels) {
  // Five rows of red, green and blue at inputs 0, 0.25, 0.5, 0.75 and 1. Green runs from 0.05 to
  // 0.95, so its ends are neither 0 nor 255.
  Style lut = parseCube(
      "TITLE \"bent\"\nLUT_1D_SIZE 5\n0 0.05 0\n0.3 0.2 0.25\n0.55 0.5 "
      "0.5\n0.8 0.75 0.7\n1 0.95 0.9\n",
      "bent.cube", "bent");
  lut.saturation = 0.8f;
  const std::string text = formatStyle(lut);
  const std::vector<Style> back = parseStyles(text, "shown.txt");
  ASSERT_EQ(back.size(), 1u) << text;
  EXPECT_EQ(back[0].name, "bent");
  EXPECT_EQ(back[0].description, "bent");
  EXPECT_EQ(back[0].saturation, 0.8f);
  int worst = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < lut.base[c].size(); ++i) {
      // Gathers the largest difference over all channels and samples, so a failure prints one
      // number and the text once.
      worst = std::max(worst, std::abs(int{back[0].base[c][i]} -
                                       int{lut.base[c][i]}));
    }
  }
  EXPECT_LE(worst, 2) << text;
  // Points lie on the original curves exactly.
  EXPECT_EQ(back[0].base[1][0], lut.base[1][0]);
  // Index 510 is input 255. Green is the telling channel, since an end snapped to 0 or 255 would
  // show up here.
  EXPECT_EQ(back[0].base[1][510], lut.base[1][510]);
}

}  // namespace
}  // namespace filmlook::look
