// The film-look pipeline through the module: blur images, tone table,
// film_base, alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

#include "host/resize.h"
#include "host/script.h"
#include "look/apply.h"
#include "look/area_downscale.h"
#include "look/box_blur.h"
#include "look/enlarge.h"
#include "look/resize_picture.h"
#include "look/small_blurs.h"
#include "runtime/error.h"
#include "script/simd.h"

namespace filmlook::look {
namespace {

// A picture with some structure: gradients and a checker of 7-pixel cells.
Ref<Allocation> testPicture(int32_t w, int32_t h, uint8_t alpha = 255) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = a->at(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = ((x / 7 + y / 7) % 2) != 0 ? 220 : 30;
      p[3] = alpha;
    }
  }
  return a;
}

Ref<Allocation> copyOf(const Allocation& a) {
  Ref<Allocation> c =
      Allocation::create(Element::pixel(), a.width(), a.height());
  for (int32_t y = 0; y < a.rows(); ++y) {
    std::memcpy(c->at(0, y), a.at(0, y), 4 * static_cast<size_t>(a.width()));
  }
  return c;
}

bool samePixels(const Allocation& a, const Allocation& b) {
  if (a.width() != b.width() || a.rows() != b.rows()) return false;
  for (int32_t y = 0; y < a.rows(); ++y) {
    if (std::memcmp(a.at(0, y), b.at(0, y),
                    4 * static_cast<size_t>(a.width())) != 0) {
      return false;
    }
  }
  return true;
}

Settings neutralSettings() {
  Settings s;
  s.style = "neutral";
  s.vignette = 0.0f;
  s.glow = 0.0f;
  s.saturation = 1.0f;
  s.fade = 0.0f;
  s.brightness = 0.0f;
  return s;
}

TEST(Pipeline, NeutralSettingsKeepEveryPixel) {
  Script script;
  const Ref<Allocation> in = testPicture(97, 61);
  const Ref<Allocation> out = Allocation::create(Element::pixel(), 97, 61);
  apply(script, *in, *out, neutralSettings());
  EXPECT_TRUE(samePixels(*in, *out));
}

TEST(Pipeline, InPlaceThreadsAndSpansGiveTheSameBytes) {
  Script script;
  const Settings s;  // the defaults: every stage at work
  const Ref<Allocation> in = testPicture(700, 300);  // blurs made small
  const Ref<Allocation> ref = Allocation::create(Element::pixel(), 700, 300);
  apply(script, *in, *ref, s, StyleBook::builtin(), {.threads = 1});
  EXPECT_FALSE(samePixels(*in, *ref));
  const Ref<Allocation> again = copyOf(*in);
  apply(script, *again, s, StyleBook::builtin(),
        {.threads = 5, .maxSpanColumns = 13});
  EXPECT_TRUE(samePixels(*again, *ref));
}

TEST(Pipeline, ClearsItsBindings) {
  Script script;
  const Ref<Allocation> pic = testPicture(40, 30);
  apply(script, *pic, Settings());
  for (const int v :
       {var::blurLookupTexture1, var::blurLookupTexture2,
        var::curveLookupTexture, var::brightnessSource, var::curveSourceDef,
        var::blendStyleMem, var::gResampleSource}) {
    EXPECT_FALSE(std::get<Ref<Allocation>>(script.get(v))) << v;
  }
  // Only the picture's own reference is left.
  EXPECT_EQ(pic->refCount(), 1u);
}

// With the glow off the blurs do not count, so transparency changes no
// colour; alpha comes back whatever the settings.
TEST(Pipeline, AlphaComesBackAndColoursAreThoseOfTheOpaquePicture) {
  Script script;
  for (const float glow : {0.0f, 0.25f}) {
    Settings s;
    s.glow = glow;
    const Ref<Allocation> opaque = testPicture(64, 48);
    const Ref<Allocation> clear = copyOf(*opaque);
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 64; ++x)
        clear->at(x, y)[3] = static_cast<uint8_t>(x * 4);
    }
    const Ref<Allocation> alphaBefore = copyOf(*clear);
    apply(script, *opaque, s);
    apply(script, *clear, s);
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 64; ++x) {
        if (glow == 0.0f) {
          ASSERT_EQ(std::memcmp(clear->at(x, y), opaque->at(x, y), 3), 0);
        }
        ASSERT_EQ(clear->at(x, y)[3], alphaBefore->at(x, y)[3]);
        ASSERT_EQ(opaque->at(x, y)[3], 255);
      }
    }
  }
}

// An opaque grey block inside transparent pixels whose colour is black or
// white: the visible pixels come out the same, the colour under alpha 0
// never reaching the blurs (it darkened the block's edges by up to 114
// levels). Blurs made at the picture's size and area-reduced ones alike.
TEST(Pipeline, ColourUnderTransparencyNeverShows) {
  Script script;
  struct Case {
    int32_t w, h;
    float glow;
  };
  for (const Case& c : {Case{160, 120, 0.25f}, Case{160, 120, 1.0f},
                        Case{900, 300, 0.25f}, Case{900, 300, 1.0f}}) {
    Settings s;
    s.style = "neutral";
    s.glow = c.glow;
    Ref<Allocation> out[2];
    for (const uint8_t under : {uint8_t{0}, uint8_t{255}}) {
      Ref<Allocation> pic = Allocation::create(Element::pixel(), c.w, c.h);
      for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
          const bool block = x >= c.w / 4 && x < c.w * 3 / 4 && y >= c.h / 4 &&
                             y < c.h * 3 / 4;
          uint8_t* p = pic->at(x, y);
          std::memset(p, block ? 230 : under, 3);
          p[3] = block ? 255 : 0;
        }
      }
      apply(script, *pic, s);
      out[under != 0] = pic;
    }
    int differing = 0;
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        if (out[0]->at(x, y)[3] == 0) continue;
        differing += std::memcmp(out[0]->at(x, y), out[1]->at(x, y), 4) != 0;
      }
    }
    EXPECT_EQ(differing, 0) << c.w << "x" << c.h << " glow " << c.glow;
  }
}

// Weighed by alpha, the blurred copies of a constant opaque colour stay
// that colour beside transparent pixels of any colour (within the rounding
// of averages, blurs and the division back: one level).
TEST(SmallBlurs, TransparentPixelsAddNoColour) {
  for (const auto& [w, h] : {std::pair{200, 90}, std::pair{1200, 700}}) {
    Ref<Allocation> pic = testPicture(w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = pic->at(x, y);
        if (x < w / 2) {
          p[0] = 40, p[1] = 150, p[2] = 220, p[3] = 255;
        } else {
          p[3] = 0;
        }
      }
    }
    const SmallBlurs b = makeSmallBlurs(*pic, 2.0f, 3, Coverage::kByAlpha);
    for (const Ref<Allocation>& a : {toPixels(b.fine), toPixels(b.wide)}) {
      for (int32_t y = 0; y < a->rows(); ++y) {
        for (int32_t x = 0; x < a->width() / 2 - 1; ++x) {
          const uint8_t* p = a->at(x, y);
          ASSERT_NEAR(p[0], 40, 1) << x << "," << y;
          ASSERT_NEAR(p[1], 150, 1) << x << "," << y;
          ASSERT_NEAR(p[2], 220, 1) << x << "," << y;
          ASSERT_EQ(p[3], 255);
        }
      }
    }
    // Counting every pixel fully, the colours of the other half show.
    const SmallBlurs full = makeSmallBlurs(*pic, 2.0f, 3, Coverage::kFull);
    const Ref<Allocation> wide = toPixels(full.wide);
    const int32_t edge = wide->width() / 2 - 2;
    EXPECT_GT(std::abs(wide->at(edge, 0)[0] - 40), 5);
  }
}

// The small blurs hand on the premultiplied reduction the halation's glow
// starts from, the bytes of areaDownscalePremultiplied for every coverage,
// opaque or not; for an opaque picture it is the plain reduction, whose
// rounding agrees with the premultiplied one's: odd and even areas, sizes
// that divide and that do not, and the picture's own size.
TEST(SmallBlurs, HandOnThePremultipliedReduction) {
  struct Case {
    int32_t w, h;
    uint8_t alpha;  // 0: a ramp of alphas
    Coverage coverage;
  };
  for (const Case& c : {
           Case{1200, 700, 255, Coverage::kAuto},
           Case{1023, 511, 255, Coverage::kAuto},
           Case{1025, 769, 255, Coverage::kFull},
           Case{300, 200, 255, Coverage::kAuto},
           Case{1200, 700, 0, Coverage::kAuto},
           Case{1023, 511, 0, Coverage::kFull},
           Case{1025, 769, 0, Coverage::kByAlpha},
       }) {
    Ref<Allocation> pic = testPicture(c.w, c.h, c.alpha);
    if (c.alpha == 0) {
      for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
          pic->at(x, y)[3] = static_cast<uint8_t>((x * 3 + y * 5) & 255);
        }
      }
    }
    Image16 handed;
    const SmallBlurs b = makeSmallBlurs(*pic, 1.0f, 3, c.coverage, &handed);
    const Image16 premultiplied =
        areaDownscalePremultiplied(*pic, b.fine.width, b.fine.height, 1);
    EXPECT_EQ(handed.width, premultiplied.width);
    EXPECT_EQ(handed.height, premultiplied.height);
    EXPECT_EQ(handed.data, premultiplied.data) << c.w << " x " << c.h;
    if (c.alpha == 255) {
      Image16 plain = areaDownscale(*pic, b.fine.width, b.fine.height, 1);
      for (size_t i = 0; i < plain.data.size(); i += 4) {
        plain.data[i + 3] = 255 << 8;
      }
      EXPECT_EQ(plain.data, premultiplied.data) << c.w << " x " << c.h;
    }
  }
}

// A one-pixel-wide or -high picture sits on the centre line of its thin
// axis. With vignette 1 the centre gets the full gain 1.15: level 128
// becomes trunc(128 K x 1.15 x 255 + 0.5) = 147. A NaN position would pack
// to 0 instead.
TEST(Pipeline, ThinPicturesGetSoundPositions) {
  Script script;
  Settings s = neutralSettings();
  s.vignette = 1.0f;
  for (const auto& [w, h] :
       {std::pair{1, 51}, std::pair{51, 1}, std::pair{1, 1}}) {
    const Ref<Allocation> pic = Allocation::create(Element::pixel(), w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        std::memset(pic->at(x, y), 128, 3);
        pic->at(x, y)[3] = 255;
      }
    }
    apply(script, *pic, s);
    const uint8_t* centre = pic->at(w / 2, h / 2);
    EXPECT_EQ(centre[0], 147) << w << "x" << h;
    // Towards the ends of the long axis the vignette darkens.
    EXPECT_LT(pic->at(0, 0)[0], centre[0] + (w * h == 1 ? 1 : 0))
        << w << "x" << h;
  }
}

TEST(Pipeline, FadeBrightnessAndStyleEachChangeThePicture) {
  Script script;
  const Ref<Allocation> in = testPicture(120, 80);
  const Ref<Allocation> base = Allocation::create(Element::pixel(), 120, 80);
  apply(script, *in, *base, Settings());
  const auto differs = [&](void (*change)(Settings&)) {
    Settings s;
    change(s);
    const Ref<Allocation> out = Allocation::create(Element::pixel(), 120, 80);
    apply(script, *in, *out, s);
    return !samePixels(*out, *base);
  };
  EXPECT_TRUE(differs([](Settings& s) { s.fade = 1.0f; }));
  EXPECT_TRUE(differs([](Settings& s) { s.brightness = 0.5f; }));
  EXPECT_TRUE(differs([](Settings& s) { s.style = "mono"; }));
  EXPECT_TRUE(differs([](Settings& s) { s.stretchX = 2.0f; }));
  EXPECT_TRUE(differs([](Settings& s) { s.blurRadius = 3.0f; }));
  EXPECT_TRUE(differs([](Settings& s) { s.blurMix = 0.0f; }));
}

// The look's memory bound, picture included: about 13 bytes a pixel (the
// picture, processed in place, and two full-size blur images of 4 bytes a
// pixel each, plus small images) for every shape, however narrow.
constexpr double kBytesPerPixel = 13.0;

class PipelineMemory
    : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(PipelineMemory, StaysWithinTheBoundForEveryShape) {
  const auto [w, h] = GetParam();
  Script script;
  const size_t before = Allocation::ownedBytes();
  Allocation::resetPeakOwnedBytes();
  const Ref<Allocation> pic = Allocation::create(Element::pixel(), w, h);
  std::memset(pic->data(), 120, pic->byteSize());
  apply(script, *pic, Settings());
  const double pixels = double(w) * double(h);
  EXPECT_LE(double(Allocation::peakOwnedBytes() - before) / pixels,
            kBytesPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PipelineMemory,
                         ::testing::Values(std::pair{1, 4000000},
                                           std::pair{4000000, 1},
                                           std::pair{3, 1333333},
                                           std::pair{2000, 2000}));

TEST(Pipeline, RefusesBeforeAnyLaunch) {
  Script script;
  const Ref<Allocation> in = testPicture(10, 10);
  const Ref<Allocation> small = Allocation::create(Element::pixel(), 9, 10);
  EXPECT_THROW(apply(script, *in, *small, Settings()), Error);
  Settings s;
  s.style = "sparkly";
  EXPECT_THROW(apply(script, *in, s), Error);
  const Ref<Allocation> bytes = Allocation::create(Element::byte(), 10, 10);
  EXPECT_THROW(apply(script, *bytes, Settings()), Error);
}

TEST(AreaDownscale, AveragesByCoveredShare) {
  // Three columns 0, 90, 180 into two: each output covers one and a half.
  const Ref<Allocation> a = Allocation::create(Element::pixel(), 3, 1);
  const uint8_t v[3] = {0, 90, 180};
  for (int x = 0; x < 3; ++x) std::memset(a->at(x, 0), v[x], 4);
  const Image16 out = areaDownscale(*a, 2, 1, 1);
  EXPECT_EQ(out.data[0], 30 * 256);   // (0 + 0.5 x 90) / 1.5
  EXPECT_EQ(out.data[4], 150 * 256);  // (0.5 x 90 + 180) / 1.5
  // Two rows 0 and 255 into one: the mean 127.5 in 8.8 fixed point.
  const Ref<Allocation> b = Allocation::create(Element::pixel(), 1, 2);
  std::memset(b->at(0, 1), 255, 4);
  EXPECT_EQ(areaDownscale(*b, 1, 1, 1).data[0], 32640);
}

TEST(AreaDownscale, ThreadCountDoesNotMatter) {
  const Ref<Allocation> pic = testPicture(333, 257);
  const Image16 one = areaDownscale(*pic, 100, 77, 1);
  const Image16 many = areaDownscale(*pic, 100, 77, 6);
  EXPECT_EQ(one.data, many.data);
  for (int32_t y = 0; y < 257; ++y) {
    for (int32_t x = 0; x < 333; ++x)
      pic->at(x, y)[3] = static_cast<uint8_t>((x * 7 + y) & 255);
  }
  EXPECT_EQ(areaDownscalePremultiplied(*pic, 100, 77, 1).data,
            areaDownscalePremultiplied(*pic, 100, 77, 6).data);
}

// Rows fed to an AreaReducer in chunks of every kind give the whole
// picture's bytes, both reductions in the one pass.
TEST(AreaReducer, AnyChunkingGivesTheWholePictureBytes) {
  struct Case {
    int32_t srcW, srcH, w, h;
  };
  // Halved and odd ratios, no reduction, a row or column kept whole, spans
  // longer than the 257 rows the plain sums add in 16 bits, and a picture
  // tall enough for the premultiplied sums to need 64 bits.
  const Case cases[] = {{1, 1, 1, 1},      {333, 257, 100, 77},
                        {64, 64, 64, 64},  {600, 7, 512, 6},
                        {1000, 3, 512, 1}, {5, 700, 4, 512},
                        {3, 2000, 2, 3},   {1, 70000, 1, 300}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    const Ref<Allocation> pic = testPicture(c.srcW, c.srcH);
    for (int32_t y = 0; y < c.srcH; ++y) {
      for (int32_t x = 0; x < c.srcW; ++x) {
        pic->at(x, y)[3] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
      }
    }
    bool opaque = true;
    const Image16 plain = areaDownscale(*pic, c.w, c.h, 3, &opaque);
    const Image16 premultiplied = areaDownscalePremultiplied(*pic, c.w, c.h, 3);
    // Chunks of 1, 2, 7 and 300 rows, the whole picture, and random ones.
    for (const int32_t chunk : {1, 2, 7, 300, c.srcH, 0}) {
      SCOPED_TRACE(testing::Message() << c.srcW << " x " << c.srcH << " -> "
                                      << c.w << " x " << c.h << ", chunks of "
                                      << chunk);
      AreaReducer reducer(c.srcW, c.srcH, c.w, c.h, {true, true});
      for (int32_t y = 0; y < c.srcH;) {
        const int32_t n = std::min(
            c.srcH - y, chunk > 0 ? chunk
                                  : static_cast<int32_t>(random() % 40 + 1));
        reducer.add(pic->at(0, y), static_cast<size_t>(pic->stride()), n);
        y += n;
      }
      EXPECT_EQ(reducer.opaque(), opaque);
      EXPECT_EQ(reducer.takePlain().data, plain.data);
      EXPECT_EQ(reducer.takePremultiplied().data, premultiplied.data);
    }
  }
}

TEST(AreaReducer, RefusesRowsMissingOrTooMany) {
  const Ref<Allocation> pic = testPicture(20, 10);
  const auto stride = static_cast<size_t>(pic->stride());
  AreaReducer reducer(20, 10, 5, 3, {true, false});
  reducer.add(pic->at(0, 0), stride, 9);
  EXPECT_EQ(reducer.rowsSeen(), 9);
  EXPECT_THROW(reducer.takePlain(), Error);
  EXPECT_THROW(reducer.add(pic->at(0, 0), stride, 2), Error);
  reducer.add(pic->at(0, 9), stride, 1);
  EXPECT_THROW(reducer.takePremultiplied(), Error);  // not asked for
  EXPECT_EQ(reducer.takePlain().data, areaDownscale(*pic, 5, 3, 1).data);
  EXPECT_THROW(AreaReducer(20, 10, 21, 3, {}), Error);
}

// Pixels (colour, alpha) averaged into one: 8.8 premultiplied colour
// 256 x mean(colour x alpha) / 255 and mean alpha.
TEST(AreaDownscale, PremultipliedWeighsColourByAlpha) {
  struct Case {
    uint8_t colour[3], alpha[3];
    uint16_t premultiplied, meanAlpha;
  };
  for (const Case& c : {
           Case{{200, 100, 7}, {255, 0, 0}, 200 * 256 / 3, 255 * 256 / 3},
           Case{{90, 90, 90}, {255, 255, 255}, 90 * 256, 255 * 256},
           Case{{255, 255, 0}, {51, 102, 255}, 153 * 256 / 3, 408 * 256 / 3},
           Case{{9, 200, 31}, {0, 0, 0}, 0, 0},
       }) {
    const Ref<Allocation> a = Allocation::create(Element::pixel(), 3, 1);
    for (int x = 0; x < 3; ++x) {
      std::memset(a->at(x, 0), c.colour[x], 3);
      a->at(x, 0)[3] = c.alpha[x];
    }
    const Image16 out = areaDownscalePremultiplied(*a, 1, 1, 1);
    // Rounded to nearest: within half a unit of the exact quotients above,
    // which the integer divisions truncate.
    EXPECT_NEAR(out.data[0], c.premultiplied, 1);
    EXPECT_EQ(out.data[0], out.data[2]);
    EXPECT_NEAR(out.data[3], c.meanAlpha, 1);
  }
}

// A plane blurs as each channel of an image does (the halation spreads its
// mask as one): random values, sigmas below one pixel to the wide boxes
// that divide plainly, one and several threads, a one-pixel image.
TEST(BoxBlur, APlaneBlursAsEachChannel) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(0, 65535);
  struct Case {
    int32_t w, h;
    double sigma;
    int threads;
  };
  for (const Case& c : {Case{61, 37, 0.7, 1}, Case{61, 37, 3.3, 3},
                        Case{200, 9, 12.0, 4}, Case{1, 1, 2.0, 1},
                        Case{40, 30, 9000.0, 2}}) {
    Image16 img{c.w, c.h, std::vector<uint16_t>(size_t(c.w) * c.h * 4)};
    for (uint16_t& v : img.data) v = static_cast<uint16_t>(value(rng));
    for (int ch = 0; ch < 4; ++ch) {
      std::vector<uint16_t> plane(size_t(c.w) * c.h);
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = img.data[4 * i + ch];
      Image16 all = img;
      gaussianBoxBlur(all, c.sigma, c.threads, BlurChannels::kAll);
      gaussianBoxBlurPlane(plane, c.w, c.h, c.sigma, c.threads);
      for (size_t i = 0; i < plane.size(); ++i) {
        ASSERT_EQ(plane[i], all.data[4 * i + ch])
            << c.w << " x " << c.h << " sigma " << c.sigma << " at " << i;
      }
    }
  }
}

TEST(BoxBlur, KeepsAConstantAndSmoothsAnEdge) {
  Image16 img{20, 10, std::vector<uint16_t>(20 * 10 * 4, 0)};
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 10; x < 20; ++x) img.row(y)[4 * x] = 200 * 256;
    for (int32_t x = 0; x < 20; ++x) img.row(y)[4 * x + 1] = 77 * 256;
    for (int32_t x = 0; x < 20; ++x) img.row(y)[4 * x + 3] = 5;
  }
  gaussianBoxBlur(img, 2.0);
  for (int32_t x = 0; x < 20; ++x) {
    EXPECT_EQ(img.row(3)[4 * x + 1], 77 * 256);  // constant channel
    EXPECT_EQ(img.row(3)[4 * x + 3], 5);         // alpha untouched
  }
  // The step is spread out, symmetric about it, monotone.
  EXPECT_GT(img.row(5)[4 * 9], 0);
  EXPECT_LT(img.row(5)[4 * 10], 200 * 256);
  for (int32_t x = 1; x < 20; ++x) {
    EXPECT_GE(img.row(5)[4 * x], img.row(5)[4 * (x - 1)]);
  }
  Image16 same = img;
  gaussianBoxBlur(same, 0.4);
  EXPECT_EQ(same.data, img.data);
}

TEST(SmallBlurs, SizesFollowTheLongerSide) {
  const Ref<Allocation> big = testPicture(1024, 300);
  const SmallBlurs b = makeSmallBlurs(*big, 1.0f, 0);
  EXPECT_EQ(b.fine.width, kBlurSide);
  EXPECT_EQ(b.fine.height, 150);
  EXPECT_EQ(b.wide.width, kBlurSide);
  const Ref<Allocation> small = testPicture(300, 200);
  EXPECT_EQ(makeSmallBlurs(*small, 1.0f, 0).fine.width, 300);
}

TEST(ResizePicture, SizesAndTheSameSize) {
  Script script;
  const Ref<Allocation> pic = testPicture(400, 300);
  EXPECT_EQ(resizePicture(script, pic, {400, 300}).get(), pic.get());
  for (const PictureSize to :
       {PictureSize{100, 75}, PictureSize{801, 13}, PictureSize{1, 1}}) {
    for (const int32_t filter : {FILTER_LINEAR, FILTER_NEAREST}) {
      const Ref<Allocation> r =
          resizePicture(script, pic, to, {filter, WRAP_CLAMP});
      EXPECT_EQ(r->width(), to.width);
      EXPECT_EQ(r->rows(), to.height);
    }
  }
  // A shrink to a quarter keeps the checker's mean instead of aliasing it.
  const Ref<Allocation> q = resizePicture(script, pic, {100, 75});
  uint64_t sum = 0;
  for (int32_t y = 0; y < 75; ++y) {
    for (int32_t x = 0; x < 100; ++x) sum += q->at(x, y)[2];
  }
  EXPECT_NEAR(static_cast<double>(sum) / 7500.0, 125.0, 8.0);
}

// A zone plate of n x n grey pixels, 127.5 + 127.5 cos(pi r^2 / n) about the
// centre: its local frequency r / n cycles a pixel reaches the Nyquist
// limit at r = n / 2.
Ref<Allocation> zonePlate(int32_t n) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), n, n);
  const double c = (n - 1) / 2.0;
  for (int32_t y = 0; y < n; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
      const double v = 127.5 + 127.5 * std::cos(M_PI * r2 / n);
      uint8_t* p = a->at(x, y);
      std::memset(p, static_cast<uint8_t>(std::lround(v)), 3);
      p[3] = 255;
    }
  }
  return a;
}

// Reduced to m pixels, the plate's rings finer than 1.5 x the output's
// Nyquist limit (and inside r = 0.95 n / 2) should average to flat grey;
// aliasing shows there as ghost rings. Standard deviations measured in that
// region: sampling bilinearly after an area average to twice the target
// gave 12.2, 9.7 and 14.7 for the sizes below, the whole-factor average
// then bilinear gives 4.5, 4.1 and 7.0 (a pure area filter about 1.4).
TEST(ResizePicture, ReductionsDoNotAliasIntoGhostRings) {
  Script script;
  constexpr int32_t n = 1000;
  const Ref<Allocation> plate = zonePlate(n);
  for (const int32_t m : {150, 130, 170}) {
    const Ref<Allocation> out = resizePicture(script, plate, {m, m});
    const double scale = static_cast<double>(n) / m;
    const double c = (m - 1) / 2.0;
    double sum = 0, sum2 = 0;
    int count = 0;
    for (int32_t y = 0; y < m; ++y) {
      for (int32_t x = 0; x < m; ++x) {
        const double r = std::hypot(x - c, y - c) * scale;  // source pixels
        const double frequency = r / n;
        if (frequency <= 1.5 * 0.5 / scale || r >= 0.95 * n / 2) continue;
        const double v = out->at(x, y)[0];
        sum += v;
        sum2 += v * v;
        ++count;
      }
    }
    ASSERT_GT(count, 1000) << m;
    const double mean = sum / count;
    EXPECT_NEAR(mean, 127.5, 1.0) << m;
    EXPECT_LT(std::sqrt(sum2 / count - mean * mean), 8.0) << m;
  }
}

// Nearest filtering, reductions up to twofold and enlargements are the
// resample kernel's alone.
TEST(ResizePicture, OtherwiseTheKernelSamplesThePictureItself) {
  Script script;
  const Ref<Allocation> pic = testPicture(300, 200);
  struct Case {
    PictureSize to;
    int32_t filter;
  };
  for (const Case& c :
       {Case{{40, 30}, FILTER_NEAREST}, Case{{150, 100}, FILTER_LINEAR},
        Case{{151, 199}, FILTER_LINEAR}, Case{{640, 101}, FILTER_LINEAR},
        Case{{700, 450}, FILTER_LINEAR}}) {
    ResizeOptions o;
    o.filter = c.filter;
    const Ref<Allocation> direct =
        resize(script, pic, c.to.width, c.to.height, o);
    const Ref<Allocation> r =
        resizePicture(script, pic, c.to, {c.filter, WRAP_CLAMP});
    EXPECT_TRUE(samePixels(*r, *direct)) << c.to.width << "x" << c.to.height;
  }
  // Beyond twofold the bilinear result is another.
  EXPECT_FALSE(samePixels(*resizePicture(script, pic, {100, 66}),
                          *resize(script, pic, 100, 66, ResizeOptions{})));
}

// testPicture(), with alpha running through every level when transparent.
Ref<Allocation> bandTestPicture(int32_t w, int32_t h, bool transparent) {
  const Ref<Allocation> in = testPicture(w, h);
  for (int32_t y = 0; y < h && transparent; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      in->at(x, y)[3] = static_cast<uint8_t>((x + 3 * y) % 256);
    }
  }
  return in;
}

// Apply's bands: every band height from one row to the whole picture, on
// one thread and several, in place or not, opaque or transparent, with the
// default style or one with grain and halation, gives the bytes of the
// picture in one band.
TEST(Bands, AnyHeightAndThreadCountGiveTheWholePicturesBytes) {
  Script script;
  for (const auto& [w, h, style, transparent] :
       {std::tuple{97, 61, "classic", false},
        std::tuple{97, 61, "classic", true},
        std::tuple{700, 300, "classic", false},
        std::tuple{700, 300, "classic", true},
        std::tuple{700, 300, "night", false},
        std::tuple{97, 61, "night", true}}) {
    Settings s;  // the defaults: every stage at work
    s.style = style;
    {
      const Ref<Allocation> in = bandTestPicture(w, h, transparent);
      const Ref<Allocation> whole = Allocation::create(Element::pixel(), w, h);
      apply(script, *in, *whole, s, StyleBook::builtin(), {.threads = 1},
            {.rows = h, .stages = {}});
      for (const int32_t rows : {1, 2, 7, h / 2 + 1, h - 1, 0}) {
        for (const int threads : {1, 4}) {
          const LaunchOptions launch{.threads = threads, .maxSpanColumns = 0};
          const Ref<Allocation> out =
              Allocation::create(Element::pixel(), w, h);
          apply(script, *in, *out, s, StyleBook::builtin(), launch,
                {.rows = rows, .stages = {}});
          ASSERT_TRUE(samePixels(*out, *whole))
              << w << "x" << h << " " << style
              << (transparent ? " transparent" : "") << ", bands of " << rows
              << ", " << threads << " threads";
          if (rows % 2 == 0) continue;  // in place: half the heights
          const Ref<Allocation> same = copyOf(*in);
          apply(script, *same, s, StyleBook::builtin(), launch,
                {.rows = rows, .stages = {}});
          ASSERT_TRUE(samePixels(*same, *whole))
              << "in place, bands of " << rows << ", " << threads;
        }
      }
    }
  }
}

// The look with a row sink, in place, with rows from a source into band
// buffers, and with those rows stored back where the source read them: the
// sink gets apply()'s bytes, every row once, in order, for every band
// height and thread count.
TEST(Bands, RowsFromASourceToASinkGiveApplysBytes) {
  Script script;
  for (const auto& [w, h, style, transparent] :
       {std::tuple{97, 61, "classic", true}, std::tuple{700, 300, "night", false},
        std::tuple{700, 300, "classic", true}}) {
    Settings s;
    s.style = style;
    const Ref<Allocation> in = bandTestPicture(w, h, transparent);
    const Ref<Allocation> whole = Allocation::create(Element::pixel(), w, h);
    apply(script, *in, *whole, s, StyleBook::builtin(), {.threads = 1});
    const size_t row = 4 * static_cast<size_t>(w);
    // The sink's rows, checked to come in order.
    std::vector<uint8_t> got;
    int32_t nextRow = 0;
    const auto sink = [&](const uint8_t* rows, size_t stride, int32_t y0,
                          int32_t count) {
      EXPECT_EQ(y0, nextRow);
      nextRow = y0 + count;
      for (int32_t i = 0; i < count; ++i) {
        got.insert(got.end(), rows + i * stride, rows + i * stride + row);
      }
    };
    const std::vector<uint8_t> expected = [&] {
      std::vector<uint8_t> v;
      sink(whole->at(0, 0), static_cast<size_t>(whole->stride()), 0, h);
      v.swap(got);
      nextRow = 0;
      return v;
    }();
    for (const int32_t rows : {1, 7, h / 2 + 1, 0}) {
      for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << " " << style << ", bands of " << rows
                     << ", " << threads << " threads");
        const LaunchOptions launch{.threads = threads, .maxSpanColumns = 0};
        const BandOptions bands{.rows = rows, .stages = {}};
        const Ref<Allocation> same = copyOf(*in);
        applyRows(script, reducePicture(*same, threads), same.get(),
                  {.source = {}, .sink = sink, .store = {}}, s,
                  StyleBook::builtin(),
                  launch, bands);
        EXPECT_EQ(nextRow, h);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(samePixels(*same, *whole));
        got.clear();
        nextRow = 0;

        // A first pass over the rows in chunks of 5, then a second into the
        // bands; the source is asked for the rows in order.
        PictureReducer reducer(w, h, true);
        for (int32_t y = 0; y < h; y += 5) {
          reducer.add(in->at(0, y), static_cast<size_t>(in->stride()),
                      std::min(5, h - y));
        }
        int32_t nextSourced = 0;
        const auto source = [&](uint8_t* dst, size_t stride, int32_t y0,
                                int32_t count) {
          EXPECT_EQ(y0, nextSourced);
          nextSourced = y0 + count;
          for (int32_t i = 0; i < count; ++i) {
            std::memcpy(dst + i * stride, in->at(0, y0 + i), row);
          }
        };
        const PictureReductions reduced = reducer.finish();
        applyRows(script, reduced, nullptr,
                  {.source = source, .sink = sink, .store = {}}, s,
                  StyleBook::builtin(), launch, bands);
        EXPECT_EQ(nextSourced, h);
        EXPECT_EQ(got, expected);
        got.clear();
        nextRow = 0;

        // The same source, each band's graded rows stored in a picture of
        // their own by the worker that graded them, whence the sink takes
        // them.
        const Ref<Allocation> kept = Allocation::create(Element::pixel(), w, h);
        std::atomic<int32_t> stored{0};
        nextSourced = 0;
        const auto store = [&](const uint8_t* graded, size_t stride,
                               int32_t y0, int32_t count) {
          stored += count;
          for (int32_t i = 0; i < count; ++i) {
            std::memcpy(kept->at(0, y0 + i), graded + i * stride, row);
          }
        };
        const auto keptSink = [&](const uint8_t* none, size_t stride,
                                  int32_t y0, int32_t count) {
          EXPECT_EQ(none, nullptr);
          EXPECT_EQ(stride, 0u);
          sink(kept->at(0, y0), static_cast<size_t>(kept->stride()), y0,
               count);
        };
        applyRows(script, reduced, nullptr,
                  {.source = source, .sink = keptSink, .store = store}, s,
                  StyleBook::builtin(), launch, bands);
        EXPECT_EQ(nextSourced, h);
        EXPECT_EQ(stored.load(), h);
        EXPECT_EQ(got, expected);
        got.clear();
        nextRow = 0;
      }
    }
  }
}

// A source, sink or store that throws stops the bands; the error comes out.
TEST(Bands, ASourceOrSinkThatThrowsStopsTheLook) {
  Script script;
  const Ref<Allocation> in = testPicture(60, 40);
  const PictureReductions reduced = reducePicture(*in, 1);
  enum class Thrower { kSource, kSink, kStore };
  for (const Thrower thrower : {Thrower::kSource, Thrower::kSink,
                                Thrower::kStore}) {
    int32_t sunk = 0;
    RowFlow flow;
    flow.source = [&](uint8_t* dst, size_t stride, int32_t y0, int32_t count) {
      if (thrower == Thrower::kSource && y0 >= 20) {
        throw Error("source: damaged");
      }
      for (int32_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * stride, in->at(0, y0 + i), 240);
      }
    };
    flow.sink = [&](const uint8_t*, size_t, int32_t y0, int32_t count) {
      if (thrower == Thrower::kSink && y0 >= 20) throw Error("sink: full");
      sunk = y0 + count;
    };
    if (thrower == Thrower::kStore) {
      flow.store = [&](const uint8_t*, size_t, int32_t y0, int32_t) {
        if (y0 >= 20) throw Error("store: full");
      };
    }
    EXPECT_THROW(applyRows(script, reduced, nullptr, flow, Settings(),
                           StyleBook::builtin(), {.threads = 4},
                           {.rows = 4, .stages = {}}),
                 Error);
    EXPECT_LE(sunk, 20);
  }
  // A reader that said no alpha, then a transparent picture; reductions of
  // another size; no rows at all.
  const Ref<Allocation> clear = testPicture(60, 40, 128);
  PictureReducer reducer(60, 40, false);
  reducer.add(clear->at(0, 0), static_cast<size_t>(clear->stride()), 40);
  EXPECT_THROW(reducer.finish(), Error);
  const Ref<Allocation> other = testPicture(61, 40);
  EXPECT_THROW(applyRows(script, reduced, other.get(), {}, Settings()), Error);
  EXPECT_THROW(applyRows(script, reduced, nullptr, {}, Settings()), Error);
}

// A band stage sees every row once, after film_base and before the input's
// alpha comes back; bands may run at once on several workers.
TEST(Bands, StagesRunOnEveryBandAfterFilmBase) {
  Script script;
  const Settings s;
  const Ref<Allocation> in = testPicture(90, 50, 200);
  const Ref<Allocation> plain = Allocation::create(Element::pixel(), 90, 50);
  apply(script, *in, *plain, s);
  for (const int32_t rows : {1, 6, 50}) {
    std::vector<std::pair<int32_t, int32_t>> seen;
    std::mutex seenMutex;
    BandOptions bands{.rows = rows, .stages = {}};
    bands.stages.push_back([&](Script&, const Band& b) {
      {
        const std::lock_guard<std::mutex> l(seenMutex);
        seen.emplace_back(b.y0, b.y1);
      }
      EXPECT_EQ(b.launch.threads, 1);  // a worker's own thread
      for (int32_t y = b.y0; y < b.y1; ++y) {
        for (int32_t x = 0; x < b.picture.width(); ++x) {
          uint8_t* p = b.picture.at(x, y);
          EXPECT_EQ(p[3], 255);  // film_base's alpha, not yet the input's
          p[0] = static_cast<uint8_t>(255 - p[0]);
          p[3] = 9;
        }
      }
    });
    bands.stages.push_back([&](Script&, const Band& b) {
      EXPECT_EQ(b.picture.at(0, b.y0)[3], 9);  // the first stage ran first
    });
    const Ref<Allocation> out = Allocation::create(Element::pixel(), 90, 50);
    apply(script, *in, *out, s, StyleBook::builtin(), {}, bands);
    std::sort(seen.begin(), seen.end());
    int32_t next = 0;
    for (const auto& [y0, y1] : seen) {
      EXPECT_EQ(y0, next);
      EXPECT_EQ(y1, std::min(50, y0 + rows));
      next = y1;
    }
    EXPECT_EQ(next, 50);
    for (int32_t y = 0; y < 50; ++y) {
      for (int32_t x = 0; x < 90; ++x) {
        ASSERT_EQ(out->at(x, y)[0], 255 - plain->at(x, y)[0]);
        ASSERT_EQ(out->at(x, y)[1], plain->at(x, y)[1]);
        ASSERT_EQ(out->at(x, y)[3], 200);  // the input's alpha came back
      }
    }
  }
}

Image16 smallImage(int32_t w, int32_t h, uint32_t seed) {
  Image16 img{w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h * 4)};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255 << 8);
  for (uint16_t& v : img.data) v = static_cast<uint16_t>(level(rng));
  return img;
}

// Rows of an enlargement, in bands of any height and in any order, and
// with the scalar blend or the SIMD one, are those of the whole picture.
TEST(Enlargement, RowsDependOnlyOnTheirY) {
  const Image16 small = smallImage(37, 23, 3);
  const Enlargement e(small, 301, 199);
  const size_t stride = 4 * 301;
  std::vector<uint8_t> whole(stride * 199);
  Enlargement::Scratch scratch;
  e.rows(0, 199, whole.data(), stride, scratch);
  for (const int32_t band : {1, 2, 9, 100}) {
    for (const bool scalar : {false, true}) {
      script::forceScalar(scalar);
      std::vector<uint8_t> out(whole.size());
      Enlargement::Scratch fresh;
      // Bands from the bottom up.
      for (int32_t y1 = 199; y1 > 0; y1 -= band) {
        const int32_t y0 = std::max(0, y1 - band);
        e.rows(y0, y1, out.data() + y0 * stride, stride, fresh);
      }
      EXPECT_EQ(out, whole) << band << (scalar ? " scalar" : "");
    }
  }
  script::forceScalar(false);
}

// A band's rows come from the small rows sourceRows names and no others
// (the look skips a band whose rows are dark): with every other small row
// changed, the band's bytes stay; with an end row changed, some change.
// Enlarging, shrinking and keeping the height, bands of 1 to the whole.
TEST(Enlargement, SourceRowsAreTheRowsABandReads) {
  for (const auto& [sh, h] : {std::pair{23, 199}, std::pair{50, 20},
                              std::pair{7, 7}, std::pair{1, 5}}) {
    const Image16 small = smallImage(13, sh, 4);
    const Enlargement e(small, 40, h);
    const size_t stride = 4 * 40;
    for (const int32_t band : {1, 3, 16, h}) {
      for (int32_t y0 = 0; y0 < h; y0 += band) {
        const int32_t y1 = std::min(h, y0 + band);
        int32_t first = 0, last = 0;
        e.sourceRows(y0, y1, &first, &last);
        ASSERT_LE(0, first);
        ASSERT_LE(first, last);
        ASSERT_LT(last, sh);
        std::vector<uint8_t> want(stride * (y1 - y0)), got(want.size());
        Enlargement::Scratch scratch;
        e.rows(y0, y1, want.data(), stride, scratch);
        Image16 other = small;
        for (int32_t y = 0; y < sh; ++y) {
          if (y >= first && y <= last) continue;
          for (int32_t i = 0; i < 4 * 13; ++i) {
            other.row(y)[i] = static_cast<uint16_t>(65280 - other.row(y)[i]);
          }
        }
        Enlargement::Scratch fresh;
        Enlargement(other, 40, h).rows(y0, y1, got.data(), stride, fresh);
        EXPECT_EQ(got, want) << sh << " -> " << h << ", rows " << y0;
        // Each end row is read: every value in it pushed to the far end
        // changes the band.
        for (const int32_t y : {first, last}) {
          Image16 pushed = small;
          for (int32_t i = 0; i < 4 * 13; ++i) {
            pushed.row(y)[i] = small.row(y)[i] < 32768 ? 65280 : 0;
          }
          Enlargement::Scratch again;
          Enlargement(pushed, 40, h).rows(y0, y1, got.data(), stride, again);
          EXPECT_NE(got, want) << sh << " -> " << h << ", row " << y;
        }
      }
    }
  }
}

// Pixel centres line up: two pixels 0 and 255 enlarged to four sample the
// small image at -1/4 (clamped), 1/4, 3/4 and 5/4 (clamped); an image at
// its own size comes out as its values rounded; a constant stays itself.
TEST(Enlargement, CentresLineUpAndValuesAreKept) {
  struct Case {
    std::vector<uint16_t> row;  // one channel of a one-row image, 8.8
    int32_t width;
    std::vector<int> want;  // that channel of the enlarged row
  };
  for (const Case& c : {
           Case{{0, 255 << 8}, 4, {0, 64, 191, 255}},
           Case{{0, 255 << 8}, 2, {0, 255}},
           Case{{100 << 8, 100 << 8, 100 << 8},
                8,
                {100, 100, 100, 100, 100, 100, 100, 100}},
           Case{{(9 << 8) + 127, (9 << 8) + 128, 77}, 3, {9, 10, 0}},
           Case{{50 << 8}, 5, {50, 50, 50, 50, 50}},
       }) {
    Image16 small{static_cast<int32_t>(c.row.size()), 1, {}};
    for (const uint16_t v : c.row)
      small.data.insert(small.data.end(), {v, v, v, 255 << 8});
    const Enlargement e(small, c.width, 3);
    std::vector<uint8_t> out(4 * static_cast<size_t>(c.width) * 3);
    Enlargement::Scratch scratch;
    e.rows(0, 3, out.data(), 4 * static_cast<size_t>(c.width), scratch);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const uint8_t* p =
            out.data() + 4 * (static_cast<size_t>(y) * c.width + x);
        EXPECT_NEAR(p[0], c.want[static_cast<size_t>(x)], 1)
            << x << " of " << c.width;
        EXPECT_EQ(p[0], p[2]);
        EXPECT_EQ(p[3], 255);
      }
    }
  }
}

}  // namespace
}  // namespace filmlook::look
