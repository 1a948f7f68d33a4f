// 3-D LUTs in the look: the stage after film_base, its strength, a style
// file's lut key, and the export of a look as a lattice, with the round
// trip of every built-in style on a real photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "host/script.h"
#include "imageio/imageio.h"
#include "look/apply.h"
#include "look/export_lut.h"
#include "look/lut3d_file.h"
#include "look/lut3d_stage.h"
#include "look/style.h"
#include "runtime/error.h"
#include "script/simd.h"

namespace filmlook::look {
namespace {

Ref<Allocation> copyOf(const Allocation& a) {
  Ref<Allocation> c = Allocation::create(Element::pixel(), a.width(), a.rows());
  for (int32_t y = 0; y < a.rows(); ++y) {
    std::memcpy(c->at(0, y), a.at(0, y), 4 * static_cast<size_t>(a.width()));
  }
  return c;
}

Ref<Allocation> photo() {
  static const imageio::Image image =
      imageio::readImage(std::string(FILMLOOK_PHOTOS_DIR) + "/coffee.png");
  return copyOf(*image.pixels);
}

// How far apart two pictures are: the largest channel difference and the
// share of pixels whose channels all lie within `within` levels.
struct Difference {
  int largest = 0;
  double shareWithin = 0.0;
};
Difference compare(const Allocation& a, const Allocation& b, int within) {
  Difference d;
  size_t close = 0;
  for (int32_t y = 0; y < a.rows(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      int worst = 0;
      for (int c = 0; c < 4; ++c) {
        worst = std::max(worst, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
      }
      d.largest = std::max(d.largest, worst);
      close += worst <= within;
    }
  }
  d.shareWithin =
      static_cast<double>(close) / (static_cast<double>(a.width()) * a.rows());
  return d;
}

// The colour part of a look only: no vignette, glow, grain or halation.
Settings colourSettings(const std::string& style) {
  Settings s;
  s.style = style;
  s.vignette = 0.0f;
  s.glow = 0.0f;
  s.grain = 0.0f;
  s.halation = 0.0f;
  return s;
}

// A book of the built-in styles and "lut", neutral curves with `lattice`.
StyleBook bookWithLut(const lut3d::Lattice& lattice) {
  StyleBook book = StyleBook::builtin();
  Style s = *book.find("neutral");
  s.name = "lut";
  s.lut = std::make_shared<const lut3d::Lattice>(lattice);
  book.add(std::move(s));
  return book;
}

// Round trip: each built-in style exported at 33^3 and applied as a LUT
// after the neutral style matches the style applied directly: within one
// level on at least 99 % of the photo's pixels, four at most.
TEST(Lut3dLook, ExportedStylesMatchTheStyleAppliedDirectly) {
  Script script;
  const Ref<Allocation> picture = photo();
  for (const Style& style : StyleBook::builtin().styles()) {
    const Settings direct = colourSettings(style.name);
    const Ref<Allocation> want = copyOf(*picture);
    apply(script, *want, direct);
    const StyleBook book = bookWithLut(lookLattice(
        script, direct, StyleBook::builtin(), kDefaultCubeExportSize));
    const Ref<Allocation> got = copyOf(*picture);
    apply(script, *got, colourSettings("lut"), book);
    const Difference d = compare(*want, *got, 1);
    EXPECT_GE(d.shareWithin, 0.99) << style.name;
    EXPECT_LE(d.largest, 4) << style.name;
  }
}

// The export takes the settings of the look: saturation, fade and
// brightness move the lattice; vignette, glow, grain and halation do not.
TEST(Lut3dLook, ExportFollowsTheColourSettingsOnly) {
  Script script;
  const Settings base = colourSettings("warm");
  const lut3d::Lattice plain =
      lookLattice(script, base, StyleBook::builtin(), 17);
  ASSERT_EQ(plain.size, 17);
  ASSERT_EQ(plain.rgb.size(), 3u * 17 * 17 * 17);
  const struct {
    const char* what;
    void (*change)(Settings&);
    bool moves;
  } cases[] = {
      {"saturation", [](Settings& s) { s.saturation = 1.6f; }, true},
      {"fade", [](Settings& s) { s.fade = 0.7f; }, true},
      {"brightness", [](Settings& s) { s.brightness = 0.3f; }, true},
      {"vignette", [](Settings& s) { s.vignette = 0.9f; }, false},
      {"glow", [](Settings& s) { s.glow = 0.8f; }, false},
      {"grain", [](Settings& s) { s.grain = 0.9f; }, false},
      {"halation", [](Settings& s) { s.halation = 1.0f; }, false},
  };
  for (const auto& c : cases) {
    Settings s = base;
    c.change(s);
    const lut3d::Lattice l = lookLattice(script, s, StyleBook::builtin(), 17);
    EXPECT_EQ(l.rgb != plain.rgb, c.moves) << c.what;
  }
}

// The neutral style at saturation 1 is the identity: its export is the
// identity lattice at every size, whether a point's colour is a byte (sizes
// 18 and 52, whose steps are 15 and 5 levels) or lies between bytes.
TEST(Lut3dLook, NeutralExportIsTheIdentity) {
  Script script;
  for (const int32_t n : {2, 17, 18, 33, 52}) {
    const lut3d::Lattice l =
        lookLattice(script, colourSettings("neutral"), StyleBook::builtin(), n);
    const lut3d::Lattice id = lut3d::Lattice::identity(n);
    for (size_t i = 0; i < l.rgb.size(); ++i) {
      ASSERT_NEAR(l.rgb[i], id.rgb[i], 1e-6) << "size " << n << ", value " << i;
    }
  }
}

// The stage after film_base: an identity lattice changes nothing; strength
// 0 leaves the LUT out; between, the result lies between the two; scalar
// and SIMD and every thread count give the same bytes.
TEST(Lut3dLook, StageMixesByStrengthAndKeepsBytesAcrossPaths) {
  Script script;
  const Ref<Allocation> picture = photo();
  std::mt19937 rng(8);
  lut3d::Lattice wild = lut3d::Lattice::identity(9);
  for (float& v : wild.rgb)
    v = std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
  const Ref<Allocation> plain = copyOf(*picture);
  apply(script, *plain, colourSettings("classic"));

  const StyleBook idBook = bookWithLut(lut3d::Lattice::identity(5));
  Settings s = colourSettings("lut");
  const Ref<Allocation> viaId = copyOf(*picture);
  apply(script, *viaId, s, idBook);
  const Ref<Allocation> neutral = copyOf(*picture);
  apply(script, *neutral, colourSettings("neutral"));
  EXPECT_EQ(compare(*viaId, *neutral, 0).largest, 0);

  const StyleBook book = bookWithLut(wild);
  s.lutStrength = 0.0f;
  const Ref<Allocation> none = copyOf(*picture);
  apply(script, *none, s, book);
  EXPECT_EQ(compare(*none, *neutral, 0).largest, 0);
  s.lutStrength = 1.0f;
  const Ref<Allocation> full = copyOf(*picture);
  apply(script, *full, s, book);
  EXPECT_GT(compare(*full, *neutral, 0).largest, 20);
  s.lutStrength = 0.5f;
  const Ref<Allocation> half = copyOf(*picture);
  apply(script, *half, s, book);
  for (int32_t y = 0; y < half->rows(); y += 7) {
    for (int32_t x = 0; x < half->width(); x += 5) {
      for (int c = 0; c < 3; ++c) {
        const int lo = std::min(neutral->at(x, y)[c], full->at(x, y)[c]);
        const int hi = std::max(neutral->at(x, y)[c], full->at(x, y)[c]);
        ASSERT_GE(half->at(x, y)[c], lo - 1);
        ASSERT_LE(half->at(x, y)[c], hi + 1);
      }
    }
  }
  const bool wasScalar = script::scalarForced();
  for (const auto& [scalar, threads] :
       {std::pair{true, 1}, std::pair{false, 1}, std::pair{false, 3}}) {
    script::forceScalar(scalar);
    const Ref<Allocation> again = copyOf(*picture);
    apply(script, *again, s, book, {.threads = threads});
    EXPECT_EQ(compare(*again, *half, 0).largest, 0)
        << "scalar " << scalar << ", threads " << threads;
  }
  script::forceScalar(wasScalar);
}

TEST(Lut3dLook, StageRefusesBadLattices) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 4, 4);
  lut3d::Lattice l = lut3d::Lattice::identity(3);
  l.rgb.pop_back();
  FinishScript finish;
  for (lut3d::Lattice bad : {l, lut3d::Lattice{}}) {
    try {
      applyLut3d(finish, bad, 1.0f, *a, {});
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("lut3d: a lattice of size"),
                std::string::npos)
          << e.what();
    }
  }
}

// "lut = FILE" in a style file is read beside the style file; a LUT that
// cannot be read names the style file, the style and the LUT's reason.
TEST(Lut3dLook, StyleFileNamesALutBesideIt) {
  const std::string dir = ::testing::TempDir() + "/lutstyles";
  std::system(("mkdir -p '" + dir + "/stocks'").c_str());
  lut3d::Lattice l = lut3d::Lattice::identity(3);
  for (float& v : l.rgb) v = 1.0f - v;
  std::ofstream(dir + "/stocks/negative.cube") << cube3dText(l, "negative");
  std::ofstream(dir + "/mine.txt")
      << "[style neg]\nlut = stocks/negative.cube\n[style broken]\nlut = "
         "stocks/missing.cube\n";
  std::ofstream(dir + "/good.txt")
      << "[style neg]\ndescription = a negative\nlut = stocks/negative.cube\n";
  const std::vector<Style> styles = loadStyleFile(dir + "/good.txt");
  ASSERT_EQ(styles.size(), 1u);
  ASSERT_TRUE(styles[0].lut);
  EXPECT_EQ(styles[0].lut->rgb, l.rgb);
  EXPECT_EQ(styles[0].lutFile, dir + "/stocks/negative.cube");
  try {
    loadStyleFile(dir + "/mine.txt");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), dir +
                                         "/mine.txt: style \"broken\": " + dir +
                                         "/stocks/missing.cube: no such file");
  }
  // Parsing alone reads no file.
  const std::vector<Style> parsed =
      parseStyles("[style a]\nlut = x/y.cube\n", "some/dir/a.txt");
  EXPECT_EQ(parsed[0].lutFile, "some/dir/x/y.cube");
  EXPECT_FALSE(parsed[0].lut);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace filmlook::look
