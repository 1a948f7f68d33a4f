// createLookupTable: the table it builds, its spans, its launch check, and a
// film_base run over a table it built.

#include "curve/create_lookup_table.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "host/script.h"

namespace filmlook {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr Pixel kSentinel{0xA5, 0x5A, 0xC3, 0x3C};
// Texels of the table beyond the 512 a full build writes, to catch strays.
constexpr int32_t kTableTexels = 520;

// ---------------------------------------------------------------------------
// Allocation helpers.

Ref<Allocation> bytes(int32_t width, int32_t height = 0) {
  return Allocation::create(Element::byte(), width, height);
}

Ref<Allocation> pixels(int32_t width, int32_t height = 0) {
  return Allocation::create(Element::pixel(), width, height);
}

Pixel& texel(const Allocation& a, int32_t x, int32_t y = 0) {
  return *reinterpret_cast<Pixel*>(a.at(x, y));
}

// Fills every row with the bytes of kSentinel, whatever the element size.
void fillSentinel(const Allocation& a) {
  const uint8_t pattern[4] = {kSentinel.r, kSentinel.g, kSentinel.b,
                              kSentinel.a};
  const size_t rowBytes = static_cast<size_t>(a.width()) * a.elementSize();
  for (int32_t y = 0; y < a.rows(); ++y) {
    for (size_t i = 0; i < rowBytes; ++i) a.at(0, y)[i] = pattern[i % 4];
  }
}

std::vector<uint8_t> snapshot(const Allocation* a) {
  if (a == nullptr) return {};
  return std::vector<uint8_t>(a->data(), a->data() + a->byteSize());
}

// Deterministic noise for inputs that must not matter.
struct Lcg {
  uint32_t s;
  uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  }
};

std::string show(Pixel p) {
  return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " +
         std::to_string(p.b) + ", " + std::to_string(p.a) + ")";
}

// ---------------------------------------------------------------------------
// A set of source tables and variables for one build.

struct Sources {
  Ref<Allocation> brightness;
  Ref<Allocation> curve;  // curveSourceDef
  Ref<Allocation> blend;  // blendStyleMem
  Ref<Allocation> table;  // curveLookupTexture
  int32_t brightnessY = 0;
  int32_t styleMemY = 0;
  float fac = 0.0f;
  float inv = 1.0f;
};

// The defaults of the cases below: column x of the brightness row holds x,
// texel 2v of curveSourceDef is (v, v, v, 255), of blendStyleMem
// (255 - v, 255 - v, 255 - v, 255).
uint8_t identity(int x) { return static_cast<uint8_t>(x); }
uint8_t reversed(int x) { return static_cast<uint8_t>(255 - x); }
Pixel rising(int v) {
  const auto b = static_cast<uint8_t>(v);
  return {b, b, b, 255};
}
Pixel falling(int v) {
  const auto b = static_cast<uint8_t>(255 - v);
  return {b, b, b, 255};
}
Pixel grey(int v) {
  const auto b = static_cast<uint8_t>(v);
  return {b, b, b, 0};
}

// The kernel's parameters for `s`, for direct row-function calls, reading
// the mapping in place. `s` keeps the allocations alive.
class DirectBinding {
 public:
  explicit DirectBinding(const Sources& s)
      : p{s.brightness.get(), s.curve.get(), s.blend.get(), s.table.get(),
          s.styleMemY,        s.brightnessY, s.fac,         s.inv,
          nullptr,            {}} {
    p.levels = curve::brightnessRow(p);
  }
  DirectBinding(const DirectBinding&) = delete;
  DirectBinding& operator=(const DirectBinding&) = delete;

  curve::CreateLookupTableParams p;
};

// ---------------------------------------------------------------------------
// The table for each case, run through the row function over 256 levels.

struct TableCase {
  const char* name;
  float fac;  // blendStyleFac
  float inv;  // blendStyleFacInv
  uint8_t (*brightness)(int x);
  Pixel (*curve)(int v);     // texel 2v of curveSourceDef
  Pixel (*blend)(int v);     // texel 2v of blendStyleMem
  Pixel (*expected)(int t);  // texel t of the table, 0 <= t < 512
};

// Where the style curves and the mapping stand.
enum class Layout {
  kOneRow,  // one-dimensional tables, both row indices 0
  kRows,    // three-row tables: styles in row 1 (row 0 all zero, row 2
            // other curves), the mapping in row 2 of brightnessSource
};

// Byte A of the even style texels and all of the odd ones: as the case
// gives them (odd texels zero) or noise.
enum class Filler { kClean, kNoise };

Sources makeCaseSources(const TableCase& c, Layout layout, Filler filler) {
  Sources s;
  const int32_t height = layout == Layout::kOneRow ? 0 : 3;
  s.brightness = bytes(256, height);
  s.curve = pixels(511, height);
  s.blend = pixels(511, height);
  s.table = pixels(kTableTexels);
  fillSentinel(*s.table);
  s.brightnessY = layout == Layout::kOneRow ? 0 : 2;
  s.styleMemY = layout == Layout::kOneRow ? 0 : 1;
  s.fac = c.fac;
  s.inv = c.inv;

  Lcg noise{0x1234567u};
  for (int32_t y = 0; y < s.brightness->rows(); ++y) {
    for (int x = 0; x < 256; ++x) {
      *s.brightness->at(x, y) =
          y == s.brightnessY ? c.brightness(x) : noise.next();
    }
  }
  for (int32_t y = 0; y < s.curve->rows(); ++y) {
    for (int v = 0; v < 256; ++v) {
      Pixel pc{0, 0, 0, 0};
      Pixel pb{0, 0, 0, 0};
      if (y == s.styleMemY) {
        pc = c.curve(v);
        pb = c.blend(v);
      } else if (y > s.styleMemY) {
        pc = {noise.next(), noise.next(), noise.next(), noise.next()};
        pb = {noise.next(), noise.next(), noise.next(), noise.next()};
      }
      if (filler == Filler::kNoise) {
        pc.a = noise.next();
        pb.a = noise.next();
      }
      texel(*s.curve, 2 * v, y) = pc;
      texel(*s.blend, 2 * v, y) = pb;
      if (2 * v + 1 < 511 && filler == Filler::kNoise) {
        texel(*s.curve, 2 * v + 1, y) = {noise.next(), noise.next(),
                                         noise.next(), noise.next()};
        texel(*s.blend, 2 * v + 1, y) = {noise.next(), noise.next(),
                                         noise.next(), noise.next()};
      }
    }
  }
  return s;
}

const TableCase kTableCases[] = {
    // Texels 2x and 2x + 1 are (x, x, x, 0): the half-step x + 0.5
    // truncates.
    {"CurveSourceAlone", 0.0f, 1.0f, identity, rising, falling,
     [](int t) { return grey(t / 2); }},
    // Texel 2x is 255 - x, the half-step 254.5 - x truncates to 254 - x;
    // level 255 pairs with itself: 0.
    {"BlendStyleAlone", 1.0f, 0.0f, identity, rising, falling,
     [](int t) {
       const int x = t / 2;
       if (t % 2 == 0) return grey(255 - x);
       return grey(x <= 254 ? 254 - x : 0);
     }},
    // 0.5 (255 - v) + 0.5 v = 127.5 everywhere.
    {"EvenCrossFade", 0.5f, 0.5f, identity, rising, falling,
     [](int) { return grey(127); }},
    // 2 (255 - x) saturates up to x = 127; the half-step is 509 - 2x.
    {"WeightTwo", 2.0f, 0.0f, identity, rising, falling,
     [](int t) {
       const int x = t / 2;
       if (x <= 127) return grey(255);
       if (t % 2 == 0) return grey(510 - 2 * x);
       return grey(x <= 254 ? 509 - 2 * x : 0);
     }},
    {"NegativeWeight", -1.0f, 0.0f, identity, rising, falling,
     [](int) { return grey(0); }},
    {"NaNBlendStyleFac", kNaN, 1.0f, identity, rising, falling,
     [](int) { return grey(0); }},
    {"NaNBlendStyleFacInv", 0.0f, kNaN, identity, rising, falling,
     [](int) { return grey(0); }},
    // inf x (255 - v) is inf, clamped to 255, except at v = 255 where
    // inf x 0 is NaN: levels 254 (its half-step) and 255 read it.
    {"InfiniteWeight", kInf, 0.0f, identity, rising, falling,
     [](int t) { return grey(t >= 509 ? 0 : 255); }},
    // The half-step goes to the mapped level of x + 1, here 254 - x.
    {"ReversedBrightness", 0.0f, 1.0f, reversed, rising, falling,
     [](int t) {
       const int x = t / 2;
       if (t % 2 == 0) return grey(255 - x);
       return grey(x <= 254 ? 254 - x : 0);
     }},
    // fac 0.3, inv 0.7 over 13: v is exactly 13, but ((13 + 9.1) + 3.9)
    // rounds to just below 26, so the half-step truncates to 12.
    {"HalfStepSumOrder", 0.3f, 0.7f, [](int) { return uint8_t{13}; },
     [](int v) {
       return v == 13 ? Pixel{13, 13, 13, 255} : Pixel{200, 200, 200, 255};
     },
     [](int v) {
       return v == 13 ? Pixel{13, 13, 13, 255} : Pixel{90, 90, 90, 255};
     },
     [](int t) { return grey(t % 2 == 0 ? 13 : 12); }},
    // fac 0.1, inv 0.9 over 3: v rounds to just below 3 and truncates to
    // 2, while the half-step comes out exactly 3.
    {"LevelValueTruncates", 0.1f, 0.9f, [](int) { return uint8_t{3}; },
     [](int v) {
       return v == 3 ? Pixel{3, 3, 3, 255} : Pixel{200, 200, 200, 255};
     },
     [](int v) {
       return v == 3 ? Pixel{3, 3, 3, 255} : Pixel{90, 90, 90, 255};
     },
     [](int t) { return grey(t % 2 == 0 ? 2 : 3); }},
    // Each channel reads its own byte of the style texel; A is written 0.
    {"ChannelRouting", 0.0f, 1.0f, identity,
     [](int v) {
       return Pixel{static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), 7,
                    200};
     },
     falling,
     [](int t) {
       const int x = t / 2;
       if (t % 2 == 0) {
         return Pixel{static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x), 7,
                      0};
       }
       return Pixel{static_cast<uint8_t>(x),
                    static_cast<uint8_t>(x <= 254 ? 254 - x : 0), 7, 0};
     }},
    // The same for blendStyleMem, weighted alone.
    {"BlendChannelRouting", 1.0f, 0.0f, identity, rising,
     [](int v) {
       return Pixel{static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v), 50,
                    9};
     },
     [](int t) {
       const int x = t / 2;
       if (t % 2 == 0) {
         return Pixel{static_cast<uint8_t>(255 - x), static_cast<uint8_t>(x),
                      50, 0};
       }
       return Pixel{static_cast<uint8_t>(x <= 254 ? 254 - x : 0),
                    static_cast<uint8_t>(x), 50, 0};
     }},
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

const TableCase& tableCase(std::string_view name) {
  for (const TableCase& c : kTableCases) {
    if (name == c.name) return c;
  }
  throw std::logic_error("no table case " + std::string(name));
}

class LookupTableCaseTest
    : public ::testing::TestWithParam<std::tuple<TableCase, Layout, Filler>> {};

TEST_P(LookupTableCaseTest, BuildsExpectedTexels) {
  const auto& [c, layout, filler] = GetParam();
  const Sources s = makeCaseSources(c, layout, filler);
  {
    const DirectBinding bind(s);
    curve::createLookupTable_row(bind.p, nullptr, 0, 256);
  }
  for (int t = 0; t < 512; ++t) {
    const Pixel want = c.expected(t);
    const Pixel got = texel(*s.table, t);
    ASSERT_EQ(got, want) << "texel " << t << ": got " << show(got) << ", want "
                         << show(want);
  }
  for (int t = 512; t < kTableTexels; ++t) {
    ASSERT_EQ(texel(*s.table, t), kSentinel) << "texel " << t;
  }
}

std::string caseName(
    const ::testing::TestParamInfo<LookupTableCaseTest::ParamType>& p) {
  const auto& [c, layout, filler] = p.param;
  return std::string(c.name) +
         (layout == Layout::kOneRow ? "_OneRow" : "_StyleRow1") +
         (filler == Filler::kClean ? "_Clean" : "_NoisyAlphaAndOdd");
}

INSTANTIATE_TEST_SUITE_P(
    CreateLookupTable, LookupTableCaseTest,
    ::testing::Combine(::testing::ValuesIn(kTableCases),
                       ::testing::Values(Layout::kOneRow, Layout::kRows),
                       ::testing::Values(Filler::kClean, Filler::kNoise)),
    caseName);

TEST(CreateLookupTableTest, HalfStepOfLevel100ReadsTexels200And202) {
  // Channel routing: (100.5, 154.5, 7) truncates to (100, 154, 7).
  const Sources s = makeCaseSources(tableCase("ChannelRouting"),
                                    Layout::kOneRow, Filler::kClean);
  const DirectBinding bind(s);
  curve::createLookupTable(bind.p, 100);
  EXPECT_EQ(texel(*s.table, 201), (Pixel{100, 154, 7, 0}));
  EXPECT_EQ(texel(*s.table, 200), (Pixel{100, 155, 7, 0}));
  EXPECT_EQ(texel(*s.table, 199), kSentinel);
  EXPECT_EQ(texel(*s.table, 202), kSentinel);
}

// ---------------------------------------------------------------------------
// Spans.

Sources curveSourceAlone() {
  return makeCaseSources(tableCase("CurveSourceAlone"), Layout::kOneRow,
                         Filler::kClean);
}

TEST(CreateLookupTableTest, EmptySpanWritesNothing) {
  const Sources s = curveSourceAlone();
  const std::vector<uint8_t> before = snapshot(s.table.get());
  const DirectBinding bind(s);
  const std::pair<int32_t, int32_t> spans[] = {
      {0, 0},
      {5, 5},
      {10, 3},
      {256, 0},
      {0, -1},
      {255, 255},
      {-1, -1},
      {std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::min()}};
  for (const auto& [x1, x2] : spans) {
    curve::createLookupTable_row(bind.p, nullptr, x1, x2);
    ASSERT_EQ(snapshot(s.table.get()), before) << "span " << x1 << ".." << x2;
  }
}

TEST(CreateLookupTableTest, SpanWritesOnlyItsOwnTexels) {
  const Sources s = curveSourceAlone();
  const DirectBinding bind(s);
  // The row function takes no field of the block: these point nowhere.
  const RowLaunch launch{nullptr, nullptr, 12345};
  curve::createLookupTable_row(bind.p, &launch, 250, 256);
  for (int t = 0; t < kTableTexels; ++t) {
    const Pixel want = t >= 500 && t < 512 ? grey(t / 2) : kSentinel;
    ASSERT_EQ(texel(*s.table, t), want) << "texel " << t;
  }
}

TEST(CreateLookupTableTest, SpanDivisionAndOrderDoNotChangeTheTable) {
  // Random sources and a fractional cross-fade, so every level differs.
  Sources s = curveSourceAlone();
  Lcg noise{0xBEEFu};
  for (int x = 0; x < 256; ++x) *s.brightness->at(x, 0) = noise.next();
  for (int t = 0; t < 511; ++t) {
    texel(*s.curve, t) = {noise.next(), noise.next(), noise.next(),
                          noise.next()};
    texel(*s.blend, t) = {noise.next(), noise.next(), noise.next(),
                          noise.next()};
  }
  s.fac = 0.3f;
  s.inv = 0.7f;
  const DirectBinding bind(s);
  curve::createLookupTable_row(bind.p, nullptr, 0, 256);
  const std::vector<uint8_t> whole = snapshot(s.table.get());

  for (const int32_t width : {1, 2, 3, 7, 64, 255}) {
    fillSentinel(*s.table);
    // Spans of `width` levels, last span first.
    for (int32_t end = 256; end > 0; end -= width) {
      curve::createLookupTable_row(bind.p, nullptr, end - width > 0 ? end - width : 0,
                                   end);
    }
    ASSERT_EQ(snapshot(s.table.get()), whole) << "spans of " << width;
  }
}

TEST(CreateLookupTableTest, LevelsFrom255PairWithThemselves) {
  // 300 levels over a 300-column mapping; column 256 holds 0, so a level
  // 255 that read its next column would give a half-step of 127.
  Sources s = curveSourceAlone();
  s.brightness = bytes(300);
  s.table = pixels(600 + 8);
  fillSentinel(*s.table);
  const auto mapped = [](int x) {
    return static_cast<uint8_t>(x < 256 ? x : (x * 7) % 256);
  };
  for (int x = 0; x < 300; ++x) *s.brightness->at(x, 0) = mapped(x);
  ASSERT_EQ(mapped(256), 0);
  const DirectBinding bind(s);
  curve::createLookupTable_row(bind.p, nullptr, 0, 300);
  for (int x = 0; x < 300; ++x) {
    ASSERT_EQ(texel(*s.table, 2 * x), grey(mapped(x))) << "level " << x;
    // Up to 254 the half-step lies between x and x + 1; from 255 on the
    // level's own value, which (b + b) x 0.5 reproduces exactly.
    ASSERT_EQ(texel(*s.table, 2 * x + 1), grey(mapped(x))) << "level " << x;
  }
  for (int t = 600; t < 608; ++t) ASSERT_EQ(texel(*s.table, t), kSentinel);
}

// ---------------------------------------------------------------------------
// Through the public Script API.

// Everything a slot-1 launch needs, before it is bound.
struct Launch {
  Sources s;
  Ref<Allocation> input;  // its elements are never read
};

Launch defaultLaunch(int32_t levels = 256) {
  Launch l;
  l.s = curveSourceAlone();
  l.input = bytes(levels);
  return l;
}

void bind(Script& script, const Launch& l) {
  script.set(var::brightnessSource, l.s.brightness);
  script.set(var::curveSourceDef, l.s.curve);
  script.set(var::blendStyleMem, l.s.blend);
  script.set(var::curveLookupTexture, l.s.table);
  script.set(var::brightnessY, l.s.brightnessY);
  script.set(var::styleMemY, l.s.styleMemY);
  script.set(var::blendStyleFac, l.s.fac);
  script.set(var::blendStyleFacInv, l.s.inv);
}

TEST(CreateLookupTableScriptTest, OneThreadAndManyGiveTheSameTable) {
  // Wide enough for the launcher to hand spans to the pool: 2^17 levels,
  // those from 255 on pairing with themselves.
  constexpr int32_t kLevels = 1 << 17;
  Script script;
  Launch l = defaultLaunch(kLevels);
  l.s.brightness = bytes(kLevels);
  l.s.table = pixels(2 * kLevels);
  Lcg noise{0xC0FFEEu};
  for (int32_t x = 0; x < kLevels; ++x)
    *l.s.brightness->at(x, 0) = noise.next();
  for (int t = 0; t < 511; ++t) {
    texel(*l.s.curve, t) = {noise.next(), noise.next(), noise.next(), 0};
    texel(*l.s.blend, t) = {noise.next(), noise.next(), noise.next(), 0};
  }
  l.s.fac = 0.62f;
  l.s.inv = 0.41f;
  bind(script, l);

  fillSentinel(*l.s.table);
  script.launch(kSlotCreateLookupTable, l.input.get(), nullptr,
                {.threads = 1, .maxSpanColumns = 0});
  const std::vector<uint8_t> serial = snapshot(l.s.table.get());
  for (int32_t t = 0; t < 2 * kLevels; ++t) {
    ASSERT_EQ(texel(*l.s.table, t).a, 0) << "texel " << t << " not written";
  }

  for (const int32_t span : {0, 1, 5, 4096}) {
    fillSentinel(*l.s.table);
    script.launch(kSlotCreateLookupTable, l.input.get(), nullptr,
                  {.threads = 0, .maxSpanColumns = span});
    EXPECT_EQ(snapshot(l.s.table.get()), serial)
        << Script::hardwareThreads() << " threads, spans of " << span;
  }
}

TEST(CreateLookupTableScriptTest, LaunchOf128LevelsLeavesTheUpperHalf) {
  Script script;
  const Launch l = defaultLaunch(128);
  bind(script, l);
  script.launch(kSlotCreateLookupTable, l.input.get(), nullptr);
  for (int t = 0; t < 256; ++t) {
    ASSERT_EQ(texel(*l.s.table, t), grey(t / 2)) << "texel " << t;
  }
  // The half-step of level 127 reads brightness column 128: 127.5.
  EXPECT_EQ(texel(*l.s.table, 255), grey(127));
  for (int t = 256; t < kTableTexels; ++t) {
    ASSERT_EQ(texel(*l.s.table, t), kSentinel) << "texel " << t;
  }
}

// A launch the check must refuse: what to change and what the message
// must name.
struct Refusal {
  const char* name;
  std::function<void(Launch&)> change;
  std::vector<std::string> mentions;
};

// Copies row 0 of `from` into a new allocation of the same element and
// `height`, keeping `from`'s width unless `width` is given.
Ref<Allocation> reshaped(const Ref<Allocation>& from, int32_t height,
                         int32_t width = 0) {
  Ref<Allocation> to = Allocation::create(
      from->element(), width > 0 ? width : from->width(), height);
  const int32_t w = std::min(to->width(), from->width());
  for (int32_t y = 0; y < to->rows(); ++y) {
    std::memcpy(to->at(0, y), from->at(0, 0),
                static_cast<size_t>(w) * from->elementSize());
  }
  return to;
}

// A launch of `levels` levels over a brightness row of `columns` bytes and
// a table of `texels` texels.
void resize(Launch& l, int32_t levels, int32_t columns, int32_t texels) {
  l.input = bytes(levels);
  l.s.brightness = reshaped(l.s.brightness, 0, columns);
  l.s.table = pixels(texels);
}

// Style rows of `texels` texels and a five-level launch over a mapping of
// 10 everywhere; columns 0 to 5 are the ones it reads.
void fiveLevelsOverShortStyles(Launch& l, int32_t texels) {
  resize(l, 5, 256, kTableTexels);
  std::memset(l.s.brightness->data(), 10, 256);
  l.s.curve = reshaped(l.s.curve, 0, texels);
  l.s.blend = reshaped(l.s.blend, 0, texels);
}

const Refusal kRefusals[] = {
    {"EmptyBrightnessSource",
     [](Launch& l) { l.s.brightness = nullptr; },
     {"brightnessSource", "empty"}},
    {"EmptyCurveSourceDef",
     [](Launch& l) { l.s.curve = nullptr; },
     {"curveSourceDef", "empty"}},
    {"EmptyBlendStyleMem",
     [](Launch& l) { l.s.blend = nullptr; },
     {"blendStyleMem", "empty"}},
    {"EmptyCurveLookupTexture",
     [](Launch& l) { l.s.table = nullptr; },
     {"curveLookupTexture", "empty"}},
    {"NegativeBrightnessY",
     [](Launch& l) { l.s.brightnessY = -1; },
     {"brightnessY", "-1"}},
    {"BrightnessYPastOneDimensional",
     [](Launch& l) { l.s.brightnessY = 1; },
     {"brightnessY", "brightnessSource"}},
    {"BrightnessYPastLastRow",
     [](Launch& l) {
       l.s.brightness = reshaped(l.s.brightness, 3);
       l.s.brightnessY = 3;
     },
     {"brightnessY", "brightnessSource"}},
    {"NegativeStyleMemY",
     [](Launch& l) { l.s.styleMemY = -1; },
     {"styleMemY", "-1"}},
    {"StyleMemYPastCurveSourceDef",
     [](Launch& l) {
       l.s.blend = reshaped(l.s.blend, 2);
       l.s.styleMemY = 1;
     },
     {"styleMemY", "curveSourceDef"}},
    {"StyleMemYPastBlendStyleMem",
     [](Launch& l) {
       l.s.curve = reshaped(l.s.curve, 2);
       l.s.styleMemY = 1;
     },
     {"styleMemY", "blendStyleMem"}},
    {"BrightnessRowOf255",
     [](Launch& l) { l.s.brightness = reshaped(l.s.brightness, 0, 255); },
     {"brightnessSource", "255"}},
    {"BrightnessRowBelow256ForFewLevels",
     [](Launch& l) { resize(l, 100, 200, kTableTexels); },
     {"brightnessSource", "256"}},
    {"BrightnessRowBelowWideLaunch",
     [](Launch& l) { resize(l, 300, 299, 600); },
     {"brightnessSource", "300"}},
    {"CurveSourceDefLacksTexel510",
     [](Launch& l) { l.s.curve = reshaped(l.s.curve, 0, 510); },
     {"curveSourceDef", "510"}},
    {"BlendStyleMemLacksTexel510",
     [](Launch& l) { l.s.blend = reshaped(l.s.blend, 0, 510); },
     {"blendStyleMem", "510"}},
    {"StyleRowLacksLevelOfNextColumn",
     [](Launch& l) {
       // Level 4 reads column 5 as its next column.
       fiveLevelsOverShortStyles(l, 21);
       *l.s.brightness->at(5, 0) = 200;
     },
     {"curveSourceDef", "400"}},
    {"CurveTableOf511Texels",
     [](Launch& l) { l.s.table = pixels(511); },
     {"curveLookupTexture", "511"}},
    {"CurveTableBelowWideLaunch",
     [](Launch& l) { resize(l, 300, 300, 599); },
     {"curveLookupTexture", "599"}},
    {"LaunchOfTwoRows", [](Launch& l) { l.input = bytes(256, 2); }, {"2 rows"}},
    {"BrightnessOfPixels",
     [](Launch& l) { l.s.brightness = pixels(256); },
     {"brightnessSource", "4-byte elements"}},
    {"CurveSourceDefOfBytes",
     [](Launch& l) { l.s.curve = bytes(511); },
     {"curveSourceDef", "1-byte elements"}},
    {"BlendStyleMemOfTwoByteTexels",
     [](Launch& l) {
       l.s.blend =
           Allocation::create(Element::texel(KIND_LA, TYPE_UNSIGNED_8), 511, 0);
     },
     {"blendStyleMem", "2-byte elements"}},
    {"CurveTableOfBytes",
     [](Launch& l) { l.s.table = bytes(2048); },
     {"curveLookupTexture", "1-byte elements"}},
    {"CurveTableIsCurveSourceDef",
     [](Launch& l) {
       l.s.curve = reshaped(l.s.curve, 0, 512);
       l.s.table = l.s.curve;
     },
     {"curveLookupTexture", "curveSourceDef"}},
    {"CurveTableInsideBlendStyleMemRow",
     [](Launch& l) {
       // A second allocation over the bytes of the blend row in use.
       Ref<Allocation> big = pixels(1024);
       l.s.blend =
           Allocation::wrap(big->data(), big->byteSize(), big->stride(),
                            Element::pixel(), 1024, 0, USAGE_SCRIPT, [big] {});
       l.s.table =
           Allocation::wrap(big->at(256, 0), 512 * 4, 512 * 4, Element::pixel(),
                            512, 0, USAGE_SCRIPT, [big] {});
     },
     {"curveLookupTexture", "blendStyleMem"}},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class LookupTableRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(LookupTableRefusalTest, RefusesNamingTheCulpritAndWritesNothing) {
  Script script;
  Launch l = defaultLaunch();
  GetParam().change(l);
  if (l.s.table) fillSentinel(*l.s.table);
  const Allocation* all[] = {l.s.brightness.get(), l.s.curve.get(),
                             l.s.blend.get(), l.s.table.get(), l.input.get()};
  std::vector<std::vector<uint8_t>> before;
  for (const Allocation* a : all) before.push_back(snapshot(a));

  bind(script, l);
  try {
    script.launch(kSlotCreateLookupTable, l.input.get(), nullptr);
    FAIL() << "launch was not refused";
  } catch (const Error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    for (const std::string& m : GetParam().mentions) {
      EXPECT_NE(what.find(m), std::string::npos)
          << "message \"" << what << "\" does not mention \"" << m << "\"";
    }
  }
  for (size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(snapshot(all[i]), before[i]) << "allocation " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(CreateLookupTable, LookupTableRefusalTest,
                         ::testing::ValuesIn(kRefusals), [](const auto& p) {
                           return std::string(p.param.name);
                         });

// Launches at the edge of the limits, which the check lets through.
struct Accepted {
  const char* name;
  std::function<void(Launch&)> change;
};

const Accepted kAccepted[] = {
    {"OneDimensionalInput", [](Launch&) {}},
    {"TwoDimensionalInputOfOneRow", [](Launch& l) { l.input = bytes(256, 1); }},
    {"InputOfPixels", [](Launch& l) { l.input = pixels(256); }},
    {"InputOfTwoByteElements",
     [](Launch& l) {
       l.input =
           Allocation::create(Element::texel(KIND_LA, TYPE_UNSIGNED_8), 256, 0);
     }},
    {"InputOfUndescribedElements",
     [](Launch& l) {
       l.input = Allocation::create(Element::undescribed(16), 256, 0);
     }},
    {"CurveTableOfExactly512", [](Launch& l) { l.s.table = pixels(512); }},
    {"LastRowsOfTwoDimensionalTables",
     [](Launch& l) {
       l.s.brightness = reshaped(l.s.brightness, 4);
       l.s.curve = reshaped(l.s.curve, 2);
       l.s.blend = reshaped(l.s.blend, 2);
       l.s.brightnessY = 3;
       l.s.styleMemY = 1;
     }},
    {"StyleRowsOfExactly2mPlus1",
     [](Launch& l) {
       for (int x = 0; x < 256; ++x) *l.s.brightness->at(x, 0) = 10;
       l.s.curve = reshaped(l.s.curve, 0, 21);
       l.s.blend = reshaped(l.s.blend, 0, 21);
     }},
    {"UnreadColumnsIgnored",
     [](Launch& l) {
       // Column 6 on holds levels the short style rows lack.
       fiveLevelsOverShortStyles(l, 21);
       std::memset(l.s.brightness->at(6, 0), 255, 250);
     }},
    {"WideLaunchOfExactSizes", [](Launch& l) { resize(l, 300, 300, 600); }},
};

void PrintTo(const Accepted& a, std::ostream* os) { *os << a.name; }

class LookupTableAcceptedTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(LookupTableAcceptedTest, BuildsEveryLevel) {
  Script script;
  Launch l = defaultLaunch();
  GetParam().change(l);
  fillSentinel(*l.s.table);
  bind(script, l);
  ASSERT_NO_THROW(
      script.launch(kSlotCreateLookupTable, l.input.get(), nullptr));
  const int32_t levels = l.input->width();
  const uint8_t* row = l.s.brightness->at(0, l.s.brightnessY);
  for (int32_t x = 0; x < levels; ++x) {
    // With curveSourceDef alone texel 2x is the mapped level of x.
    ASSERT_EQ(texel(*l.s.table, 2 * x), grey(row[x])) << "level " << x;
  }
  for (int32_t t = 2 * levels; t < l.s.table->width(); ++t) {
    ASSERT_EQ(texel(*l.s.table, t), kSentinel) << "texel " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(CreateLookupTable, LookupTableAcceptedTest,
                         ::testing::ValuesIn(kAccepted), [](const auto& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------
// A mapping rewritten while launches run.

// `bytes` bytes that end where an inaccessible page begins: a read past them
// faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    map_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(static_cast<uint8_t*>(map_) + page_, page_, PROT_NONE);
    data_ = static_cast<uint8_t*>(map_) + page_ - bytes;
  }
  ~GuardedBytes() { munmap(map_, 2 * page_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t page_ = 0;
  void* map_ = nullptr;
  uint8_t* data_ = nullptr;
};

TEST(CreateLookupTableLaunch, RewrittenMappingDuringLaunchesNeverReadsPastAStyleRow) {
  // Style rows of one texel right before a guard page fit a mapping of
  // level 0 alone. Another thread flips column 200 of the mapping between 0
  // and 255: a launch whose check saw 0 but whose rows read 255 would read
  // texel 510, far into the guard page. Each launch must instead build the
  // table of the levels it checked, or be refused.
  GuardedBytes curveMem(4), blendMem(4);
  const uint8_t curveTexel[4] = {10, 20, 30, 40};
  const uint8_t blendTexel[4] = {50, 60, 70, 80};
  std::memcpy(curveMem.data(), curveTexel, 4);
  std::memcpy(blendMem.data(), blendTexel, 4);
  const auto wrapTexel = [](uint8_t* p) {
    return Allocation::wrap(p, 4, 4, Element::pixel(), 1, 0,
                            USAGE_SCRIPT | USAGE_TEXTURE);
  };
  Launch l = defaultLaunch();
  l.s.curve = wrapTexel(curveMem.data());
  l.s.blend = wrapTexel(blendMem.data());
  std::memset(l.s.brightness->data(), 0, 256);
  l.s.fac = 0.5f;
  l.s.inv = 0.5f;
  Script script;
  bind(script, l);
  // Level 0 of every level: (fac * blend + curve * inv) truncated, and the
  // half step between level 0 and itself the same.
  const Pixel want{30, 40, 50, 0};

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::atomic_ref<uint8_t> column(l.s.brightness->data()[200]);
    for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      column.store(i % 2 == 0 ? 255 : 0, std::memory_order_relaxed);
      for (int spin = 0; spin < 300; ++spin) {
        std::atomic_signal_fence(std::memory_order_seq_cst);  // kept in
      }
    }
  });
  int built = 0, refused = 0, wrong = 0;
  for (int round = 0; round < 3000; ++round) {
    try {
      script.launch(kSlotCreateLookupTable, l.input.get(), nullptr,
                    {.threads = 1});
      ++built;
      for (int t = 0; t < 512; ++t) wrong += texel(*l.s.table, t) == want ? 0 : 1;
    } catch (const Error& e) {
      ++refused;
      if (std::string(e.what()).find("level 255 (brightnessSource column 200") ==
          std::string::npos) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(built + refused, 3000);
  EXPECT_EQ(wrong, 0) << "texels of a built table that are not level 0's";
}

// ---------------------------------------------------------------------------
// film_base over a table that createLookupTable built.

struct FilmImages {
  Ref<Allocation> input;
  Ref<Allocation> blur1;
  Ref<Allocation> blur2;
};

FilmImages filmImages(int32_t width, int32_t height) {
  FilmImages f{pixels(width, height), pixels(width, height),
               pixels(width, height)};
  Lcg noise{0xF11Au};
  for (const Ref<Allocation>* a : {&f.input, &f.blur1, &f.blur2}) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        texel(**a, x, y) = {noise.next(), noise.next(), noise.next(),
                            noise.next()};
      }
    }
  }
  return f;
}

Ref<Allocation> runFilm(Script& script, const FilmImages& f,
                        const Ref<Allocation>& table) {
  script.set(var::curveLookupTexture, table);
  Ref<Allocation> out = pixels(f.input->width(), f.input->height());
  script.launch(kSlotFilmBase, f.input.get(), out.get());
  return out;
}

TEST(CreateLookupTableScriptTest, FilmBaseReadsTheBuiltTable) {
  Script script;
  // Reversed mapping through a routed curveSourceDef, weighted alone: the
  // level value of v is (255 - v, v, 7).
  Launch l = defaultLaunch();
  for (int x = 0; x < 256; ++x) *l.s.brightness->at(x, 0) = reversed(x);
  for (int v = 0; v < 256; ++v) {
    texel(*l.s.curve, 2 * v) = {static_cast<uint8_t>(v),
                                static_cast<uint8_t>(255 - v), 7, 200};
  }
  bind(script, l);
  script.launch(kSlotCreateLookupTable, l.input.get(), nullptr);

  // The same curve written by hand, odd texels and byte A as noise.
  Ref<Allocation> byHand = pixels(512);
  Lcg noise{0x5EEDu};
  for (int v = 0; v < 256; ++v) {
    texel(*byHand, 2 * v) = {static_cast<uint8_t>(255 - v),
                             static_cast<uint8_t>(v), 7, noise.next()};
    texel(*byHand, 2 * v + 1) = {noise.next(), noise.next(), noise.next(),
                                 noise.next()};
  }
  for (int v = 0; v < 256; ++v) {
    const Pixel built = texel(*l.s.table, 2 * v);
    const Pixel hand = texel(*byHand, 2 * v);
    ASSERT_EQ(built, (Pixel{hand.r, hand.g, hand.b, 0})) << "level " << v;
  }

  constexpr int32_t kWidth = 64;
  constexpr int32_t kHeight = 48;
  const FilmImages f = filmImages(kWidth, kHeight);
  script.set(var::blurLookupTexture1, f.blur1);
  script.set(var::blurLookupTexture2, f.blur2);
  script.set(var::overWm1, 1.0f / static_cast<float>(kWidth - 1));
  script.set(var::overHm1, 1.0f / static_cast<float>(kHeight - 1));
  script.set(var::vignetteStretchFac0, 1.25f);
  script.set(var::vignetteStretchFac1, 0.75f);

  // Neutral settings hand every byte to the table unchanged.
  script.set(var::saturation, 1.0f);
  const Ref<Allocation> neutral = runFilm(script, f, l.s.table);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const Pixel in = texel(*f.input, x, y);
      ASSERT_EQ(texel(*neutral, x, y),
                (Pixel{static_cast<uint8_t>(255 - in.r), in.g, 7, 255}))
          << "element (" << x << ", " << y << ")";
    }
  }

  // The full look gives the same bytes over either table.
  script.set(var::blurStrength, 0.75f);
  script.set(var::blurBlend, 0.25f);
  script.set(var::saturation, 1.25f);
  script.set(var::vignetteStrength, 0.75f);
  const std::vector<uint8_t> built =
      snapshot(runFilm(script, f, l.s.table).get());
  const std::vector<uint8_t> hand = snapshot(runFilm(script, f, byHand).get());
  EXPECT_EQ(built, hand);
  EXPECT_NE(built, snapshot(neutral.get()));
}

}  // namespace
}  // namespace filmlook
