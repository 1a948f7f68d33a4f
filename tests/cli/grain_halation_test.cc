// Grain and halation in the film-look pipeline: off, they leave today's
// bytes; on, the grain keeps each picture's mean and grows with its
// strength on flat and real pictures, the halation rings a white disc with
// more red than green and more green than blue, leaves pictures without
// highlights and transparent light alone, and neither depends on threads.
// Statistical checks state their tolerances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/script.h"
#include "imageio/imageio.h"
#include "look/apply.h"
#include "look/halation_glow.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

Ref<Allocation> flat(int32_t w, int32_t h, uint8_t level, uint8_t alpha = 255) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = a->at(x, y);
      p[0] = p[1] = p[2] = level;
      p[3] = alpha;
    }
  }
  return a;
}

// `level` grey (alpha `discAlpha`) inside radius r of the centre, opaque
// black elsewhere.
Ref<Allocation> disc(int32_t w, int32_t h, double r, uint8_t discAlpha = 255,
                     uint8_t level = 255) {
  Ref<Allocation> a = flat(w, h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (std::hypot(x - w / 2.0, y - h / 2.0) < r) {
        uint8_t* p = a->at(x, y);
        p[0] = p[1] = p[2] = level;
        p[3] = discAlpha;
      }
    }
  }
  return a;
}

Ref<Allocation> photo(const char* name) {
  return imageio::readImage(std::string(FILMLOOK_PHOTOS_DIR) + "/" + name)
      .pixels;
}

// The picture's look, into a new allocation.
Ref<Allocation> look(const Allocation& in, const Settings& s,
                     const StyleBook& styles = StyleBook::builtin(),
                     const LaunchOptions& launch = {}, int32_t bandRows = 0) {
  Script script;
  Ref<Allocation> out =
      Allocation::create(Element::pixel(), in.width(), in.height());
  BandOptions bands;
  bands.rows = bandRows;
  apply(script, in, *out, s, styles, launch, bands);
  return out;
}

std::vector<uint8_t> bytes(const Allocation& a) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < a.rows(); ++y) {
    v.insert(v.end(), a.at(0, y), a.at(0, y) + 4 * size_t(a.width()));
  }
  return v;
}

// No tone change, no vignette, no glow: the picture as it is, so that what
// changes is the grain's and the halation's.
Settings plain() {
  Settings s;
  s.style = "neutral";
  s.vignette = 0.0f;
  s.glow = 0.0f;
  return s;
}

// Mean and standard deviation of channel c of b - a over every pixel.
struct Shift {
  double mean, std;
};
Shift shift(const Allocation& a, const Allocation& b, int c) {
  double sum = 0, sq = 0, n = 0;
  for (int32_t y = 0; y < a.rows(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      const double d = static_cast<double>(b.at(x, y)[c]) -
                       static_cast<double>(a.at(x, y)[c]);
      sum += d;
      sq += d * d;
      n += 1;
    }
  }
  return {sum / n, std::sqrt(sq / n - (sum / n) * (sum / n))};
}

// Strength 0 changes nothing, whatever the other grain and halation
// settings: the bytes of a run that never names them, for several styles
// and pictures.
TEST(GrainHalation, OffGivesTodaysBytes) {
  const Ref<Allocation> pictures[] = {photo("coffee.png"), disc(300, 200, 50)};
  for (const char* style : {"classic", "mono", "cinema"}) {
    for (const Ref<Allocation>& p : pictures) {
      Settings today;
      today.style = style;
      Settings off = today;
      off.grain = 0.0f;
      off.grainSize = 4.0f;
      off.grainColour = 1.0f;
      off.grainSeed = 77.0f;
      off.halation = 0.0f;
      off.halationRadius = 0.25f;
      off.halationThreshold = 0.0f;
      EXPECT_EQ(bytes(*look(*p, today)), bytes(*look(*p, off))) << style;
    }
  }
}

// On mid-grey and on real photos the grain moves no channel's mean by more
// than half a level, and its spread grows with the strength.
TEST(GrainHalation, GrainKeepsTheMeanAndGrowsWithStrength) {
  const Ref<Allocation> pictures[] = {flat(900, 600, 128), photo("coffee.png"),
                                      photo("rocket.jpg")};
  for (const Ref<Allocation>& p : pictures) {
    const Ref<Allocation> base = look(*p, plain());
    for (const float colour : {0.0f, 1.0f}) {
      double previous = 0;
      for (const float strength : {0.25f, 0.5f, 1.0f}) {
        Settings s = plain();
        s.grain = strength;
        s.grainColour = colour;
        s.grainSize = 2.0f;  // grain a few pixels across on these pictures
        const Ref<Allocation> grainy = look(*p, s);
        for (int c = 0; c < 3; ++c) {
          const Shift d = shift(*base, *grainy, c);
          EXPECT_LE(std::abs(d.mean), 0.5)
              << p->width() << " strength " << strength << " channel " << c;
          if (c == 0) {
            EXPECT_GT(d.std, previous * 1.5) << "strength " << strength;
            previous = d.std;
          }
        }
      }
    }
  }
}

// A white disc on black gains a ring: over the ring out to three red
// spreads, the mean rise of red exceeds that of green, which exceeds that
// of blue (by a fifth at least), and blue still rises; the disc stays
// white. For several radius settings and picture sizes.
TEST(GrainHalation, HalationRingsAWhiteDiscRedOverGreenOverBlue) {
  struct Row {
    int32_t w, h;
    float radius;
  };
  for (const Row r : {Row{400, 300, 1.0f}, Row{400, 300, 2.0f},
                      Row{1200, 900, 0.5f}, Row{300, 600, 1.0f}}) {
    const double discRadius = std::min(r.w, r.h) / 8.0;
    const Ref<Allocation> p = disc(r.w, r.h, discRadius);
    Settings s = plain();
    s.halation = 1.0f;
    s.halationRadius = r.radius;
    const Ref<Allocation> out = look(*p, s);
    const double spread =
        kHalationSigma * std::hypot(r.w, r.h) * r.radius;  // red, in pixels
    double rise[3] = {0, 0, 0}, n = 0;
    for (int32_t y = 0; y < r.h; ++y) {
      for (int32_t x = 0; x < r.w; ++x) {
        const double d = std::hypot(x - r.w / 2.0, y - r.h / 2.0);
        if (d < discRadius) {
          ASSERT_EQ(out->at(x, y)[0], 255);
          ASSERT_EQ(out->at(x, y)[2], 255);
        } else if (d > discRadius + 1 && d < discRadius + 3 * spread) {
          for (int c = 0; c < 3; ++c) rise[c] += out->at(x, y)[c];
          n += 1;
        }
      }
    }
    for (double& v : rise) v /= n;
    EXPECT_GT(rise[0], 1.2 * rise[1]) << r.w << " x " << r.h << " radius "
                                      << r.radius;
    EXPECT_GT(rise[1], 1.2 * rise[2]) << r.w << " x " << r.h;
    EXPECT_GT(rise[2], 0.5) << r.w << " x " << r.h;
  }
}

// A picture whose brightest level is below the threshold, or whose light is
// transparent, comes out with the bytes it has without halation.
TEST(GrainHalation, NoHighlightsNoHalation) {
  struct Row {
    const char* what;
    Ref<Allocation> picture;
    float threshold;
  };
  const Row rows[] = {
      {"grey 200 under 0.8", flat(300, 200, 200), 0.8f},
      {"a 240 disc under 0.95", disc(300, 200, 40, 255, 240), 0.95f},
      {"white under alpha 0", disc(300, 200, 40, 0), 0.5f},
      {"a photo under 1", photo("coffee.png"), 1.0f},
  };
  for (const Row& r : rows) {
    Settings off = plain();
    off.style = "classic";
    Settings on = off;
    on.halation = 1.0f;
    on.halationThreshold = r.threshold;
    EXPECT_EQ(bytes(*look(*r.picture, off)), bytes(*look(*r.picture, on)))
        << r.what;
  }
  // Above the threshold the same pictures do change.
  Settings on = plain();
  on.halation = 1.0f;
  on.halationThreshold = 0.5f;
  const Ref<Allocation> d = disc(300, 200, 40);
  EXPECT_NE(bytes(*look(*d, plain())), bytes(*look(*d, on)));
}

// A style's grain and halation apply unless a setting names its own value.
TEST(GrainHalation, StylesGiveTheirValuesAndSettingsWin) {
  StyleBook book;
  for (const Style& s : parseStyles("[style plain]\nrgb = 0:0 255:255\n"
                                    "[style grainy]\nrgb = 0:0 255:255\n"
                                    "grain = 0.6\nhalation = 0.9\n"
                                    "halation-threshold = 0.7\n",
                                    "s.txt")) {
    book.add(s);
  }
  const Ref<Allocation> p = disc(300, 200, 40);
  Settings byStyle = plain();
  byStyle.style = "grainy";
  Settings bySettings = plain();
  bySettings.style = "plain";
  bySettings.grain = 0.6f;
  bySettings.halation = 0.9f;
  bySettings.halationThreshold = 0.7f;
  EXPECT_EQ(bytes(*look(*p, byStyle, book)), bytes(*look(*p, bySettings, book)));
  Settings overruled = byStyle;
  overruled.grain = 0.0f;
  overruled.halation = 0.0f;
  Settings none = plain();
  none.style = "plain";
  EXPECT_EQ(bytes(*look(*p, overruled, book)), bytes(*look(*p, none, book)));
  EXPECT_NE(bytes(*look(*p, byStyle, book)), bytes(*look(*p, none, book)));
}

// One thread against all, short spans and bands of 1, 7 and 64 rows: the
// same bytes.
TEST(GrainHalation, ThreadsSpansAndBandsDoNotMatter) {
  const Ref<Allocation> p = photo("rocket.jpg");
  Settings s;
  s.grain = 0.7f;
  s.grainColour = 0.4f;
  s.halation = 1.0f;
  s.halationThreshold = 0.6f;
  const std::vector<uint8_t> one = bytes(*look(*p, s, StyleBook::builtin(), {1, 0}));
  EXPECT_EQ(one, bytes(*look(*p, s, StyleBook::builtin(), {0, 0})));
  EXPECT_EQ(one, bytes(*look(*p, s, StyleBook::builtin(), {3, 37})));
  for (const int32_t band : {1, 7, 64}) {
    EXPECT_EQ(one, bytes(*look(*p, s, StyleBook::builtin(), {0, 0}, band)))
        << "bands of " << band;
  }
}

// The highlight mask: 0 up to the threshold, white gives 65280, squared
// in between.
TEST(GrainHalation, HighlightMask) {
  struct Row {
    uint32_t luma, threshold, mask;
  };
  for (const Row r : {Row{0, 0, 0}, Row{65280, 0, 65280}, Row{32640, 0, 16320},
                      Row{52224, 52224, 0}, Row{58752, 52224, 16320},
                      Row{65280, 52224, 65280}, Row{65280, 65280, 0}}) {
    EXPECT_EQ(highlightMask(r.luma, r.threshold), r.mask)
        << r.luma << " over " << r.threshold;
  }
}

}  // namespace
}  // namespace filmlook::look
