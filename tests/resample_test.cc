// The resample kernel (row function and packing), its launch check through
// Script, and the host-side resize helper.
#include "resample/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "host/resize.h"
#include "host/script.h"
#include "runtime/allocation.h"
#include "runtime/error.h"
#include "runtime/sampler.h"
#include "script/convert.h"

namespace filmlook {
namespace {

using ::testing::HasSubstr;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Pixels of row y of `a`.
std::vector<Pixel> rowOf(const Allocation& a, int32_t y = 0) {
  // Takes a row of 4-byte pixels: the copy is width x sizeof(Pixel) bytes, so an allocation of
  // smaller elements would be read past its row.
  std::vector<Pixel> p(static_cast<size_t>(a.width()));
  std::memcpy(p.data(), a.at(0, y), p.size() * sizeof(Pixel));
  return p;
}

// Packs the rows top to bottom without any stride padding, so two images of one size compare equal
// whenever their texels do, however their rows are laid out in memory.
std::vector<uint8_t> bytesOf(const Allocation& a) {
  std::vector<uint8_t> b;
  for (int32_t y = 0; y < a.rows(); ++y) {
    const uint8_t* p = a.at(0, y);
    b.insert(b.end(), p, p + static_cast<size_t>(a.width()) * a.elementSize());
  }
  return b;
}

void fill(Allocation& a, uint8_t value) {
  // Sets the texels row by row and leaves any padding between rows alone. Tests use it to give
  // memory a known value, so that a later write, or a read that should not happen, shows up.
  for (int32_t y = 0; y < a.rows(); ++y) {
    std::memset(a.at(0, y), value,
                static_cast<size_t>(a.width()) * a.elementSize());
  }
}

// The 4 x 1 RGBA source of the worked example: red 0, 100, 200, 255, green
// and blue 0, alpha 255.
Ref<Allocation> redRamp() {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 4, 1);
  const Pixel p[4] = {
      {0, 0, 0, 255}, {100, 0, 0, 255}, {200, 0, 0, 255}, {255, 0, 0, 255}};
  std::memcpy(a->data(), p, sizeof p);
  return a;
}

// A width x height RGBA source of pseudo-random bytes (fixed seed).
Ref<Allocation> noise(int32_t width, int32_t height, uint32_t seed) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), width, height);
  // The generator runs on from row to row and padding takes no values from it, so width, height
  // and seed alone fix the picture. The cast keeps the low 8 bits of each draw.
  std::mt19937 gen(seed);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = a->at(0, y);
    for (int32_t i = 0; i < width * 4; ++i) p[i] = static_cast<uint8_t>(gen());
  }
  return a;
}

// Gives both filter arguments of the sampler the same value, so a test need not care which of the
// two the kernel reads.
Ref<Sampler> makeSampler(int32_t filter, int32_t wrapS,
                         int32_t wrapT = WRAP_CLAMP) {
  return Sampler::create(filter, filter, wrapS, wrapT);
}

// Red bytes of the worked example's 7-element row, overWm1 = 1/6.
struct WorkedRow {
  int32_t filter, wrapS;
  uint8_t red[7];
};
// Column x samples u = x/6. Linear filtering works at 4u - 0.5: x = 1 gives 0.167, so 0.167 x 100
// = 17; x = 4 gives 2.167, so 200 + 0.167 x 55 = 209. At x = 0 the position is -0.5, half on
// column -1: clamping reads 0, repeating reads 255 (mean 128), and mirroring reads column 1, hence
// 50. Nearest takes floor(4u), which reaches 4 at x = 6 and is then wrapped. The linear clamping
// row must stay first, because the tests without a sampler compare against entry 0.
const WorkedRow kWorkedRows[] = {
    {FILTER_LINEAR, WRAP_CLAMP, {0, 17, 83, 150, 209, 246, 255}},
    {FILTER_LINEAR, WRAP_REPEAT, {128, 17, 83, 150, 209, 246, 128}},
    {FILTER_LINEAR, WRAP_MIRRORED_REPEAT, {50, 17, 83, 150, 209, 246, 255}},
    {FILTER_NEAREST, WRAP_CLAMP, {0, 0, 100, 200, 200, 255, 255}},
    {FILTER_NEAREST, WRAP_REPEAT, {0, 0, 100, 200, 200, 255, 0}},
    {FILTER_NEAREST, WRAP_MIRRORED_REPEAT, {0, 0, 100, 200, 200, 255, 255}},
};

void expectWorkedRow(const std::vector<Pixel>& got, const uint8_t (&red)[7],
                     const char* what) {
  // A fatal check, since the loop below indexes seven pixels. It ends this helper alone; the
  // calling test carries on.
  ASSERT_EQ(got.size(), 7u) << what;
  for (size_t x = 0; x < 7; ++x) {
    EXPECT_EQ(got[x], (Pixel{red[x], 0, 0, 255})) << what << ", x " << x;
  }
}

// --- Packing --------------------------------------------------------------

TEST(UnitFloatToByte, Values) {
  // The scale is 255 with rounding to nearest: 0.5 x 255 = 127.5 becomes 128 and 0.99 x 255 =
  // 252.45 becomes 252. Values outside 0 .. 1 saturate, infinities included, and NaN packs to 0,
  // which other tests rely on to notice a NaN position.
  const struct {
    float c;
    uint8_t want;
  } cases[] = {{0.5f, 128}, {0.99f, 252}, {1.0f, 255}, {1.01f, 255},
               {0.0f, 0},   {-0.01f, 0},  {kNaN, 0},   {kInf, 255},
               {-kInf, 0},  {-0.0f, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(script::unitFloatToByte(c.c), c.want) << "c " << c.c;
  }
}

// --- The row function over the module's variables ---------------------------

// The parameters the row function reads, set by KernelBinding.
resample::ResampleParams gKernel{};

// Sets the four parameters the kernel reads for one test, without a Script,
// and puts back what they held.
class KernelBinding {
 public:
  KernelBinding(const Ref<Allocation>& src, const Ref<Sampler>& smp,
                float overW, float overH)
      : src_(src), smp_(smp), saved_(gKernel) {
    // The parameters hold plain pointers, so they are taken from the members rather than the
    // arguments: a temporary such as redRamp() then lives as long as the binding. A null Ref gives
    // a null pointer, meaning no source or no sampler.
    gKernel = {src_.get(), smp_.get(), overW, overH};
  }
  // Runs before the members release their references, so gKernel stops pointing at the source and
  // sampler while both still exist. Nested bindings unwind in reverse order, each to the values it
  // found.
  ~KernelBinding() { gKernel = saved_; }
  // A copy would put the saved parameters back a second time, possibly over a later binding.
  KernelBinding(const KernelBinding&) = delete;
  KernelBinding& operator=(const KernelBinding&) = delete;

 private:
  Ref<Allocation> src_;
  Ref<Sampler> smp_;
  resample::ResampleParams saved_;
};

// Four different bytes, so a write of a single channel or of a uniform colour such as transparent
// black cannot pass for an untouched pixel.
const Pixel kSentinel{0xA5, 0x5A, 0xC3, 0x3C};

// Runs the row function for columns x1 .. x2 - 1 of row y into a buffer of
// n elements framed by a sentinel on each side; checks the sentinels.
std::vector<Pixel> runRow(uint32_t y, int32_t x1, int32_t x2, size_t n) {
  // The launch's output pointer is the place of column x1, not of column 0, so the buffer needs
  // room for the span alone. n must be at least x2 - x1; it may be larger, as in the empty-span
  // test, where the surplus element shows whether anything was written.
  std::vector<Pixel> buf(n + 2, kSentinel);
  const RowLaunch launch{nullptr, &buf[1], y};
  resample::resample_row(gKernel, &launch, x1, x2);
  EXPECT_EQ(buf.front(), kSentinel) << "wrote before the span";
  EXPECT_EQ(buf.back(), kSentinel) << "wrote past the span";
  return {buf.begin() + 1, buf.end() - 1};
}

TEST(ResampleRow, WorkedExample) {
  const Ref<Allocation> src = redRamp();
  for (const WorkedRow& r : kWorkedRows) {
    // The source has a single row. At v = 0 linear filtering puts half its weight on row -1, which
    // every wrap mode has to fold back onto that row, so wrapT must not change the bytes.
    for (int32_t wrapT : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
      KernelBinding bind(src, makeSampler(r.filter, r.wrapS, wrapT),
                         1.0f / 6.0f, 0.0f);
      expectWorkedRow(runRow(0, 0, 7, 7), r.red, "kernel");
    }
  }
  // A missing sampler must behave as linear filtering with clamping, the first entry of the table.
  KernelBinding bind(src, nullptr, 1.0f / 6.0f, 0.0f);
  expectWorkedRow(runRow(0, 0, 7, 7), kWorkedRows[0].red, "no sampler");
}

TEST(ResampleRow, EmptySpansWriteNothing) {
  KernelBinding bind(redRamp(), nullptr, 0.25f, 0.25f);
  // Besides equal ends, the spans run backwards. The last is the hard one: the minimum less the
  // maximum is -(2^32 - 1), which wraps to 1 in 32 bits, so a length taken by wrapping subtraction
  // would let one pixel be written.
  const struct {
    int32_t x1, x2;
  } spans[] = {{0, 0},
               {3, 3},
               {5, 2},
               {-1, -5},
               {std::numeric_limits<int32_t>::max(),
                std::numeric_limits<int32_t>::min()}};
  for (const auto& s : spans) {
    const std::vector<Pixel> got = runRow(0, s.x1, s.x2, 1);
    EXPECT_EQ(got[0], kSentinel) << "span " << s.x1 << " .. " << s.x2;
  }
}

TEST(ResampleRow, SpanStartsAtItsFirstColumn) {
  KernelBinding bind(noise(9, 7, 1), makeSampler(FILTER_LINEAR, WRAP_REPEAT),
                     1.0f / 11.0f, 1.0f / 6.0f);
  // Row 4 lies between source rows (4/6 x 7 - 0.5 = 4.17), so both filter directions take part.
  // Columns 3 to 8 run alone must equal the same columns of the full row: positions follow the
  // column number, while output begins at the start of the buffer.
  const std::vector<Pixel> full = runRow(4, 0, 12, 12);
  const std::vector<Pixel> part = runRow(4, 3, 9, 6);
  EXPECT_EQ(part, std::vector<Pixel>(full.begin() + 3, full.begin() + 9));
}

TEST(ResampleRow, ColumnsConvertAsUnsigned) {
  // Column -1 is 2^32 - 1 and -2 is 2^32 - 2: both become 2^32 as floats,
  // so with overWm1 = 2^-32 they sample u = 1, the last column (255).
  // Read as signed they would sample just left of u = 0 (red 0).
  KernelBinding bind(redRamp(), makeSampler(FILTER_NEAREST, WRAP_CLAMP),
                     std::bit_cast<float>(0x2F800000u), 0.0f);
  // Floats just below 2^32 are 256 apart, which is why both columns round up to it. Then u x 4 =
  // 4, one past the last column, and clamping brings it back to 3.
  const std::vector<Pixel> got = runRow(0, -2, 0, 2);
  EXPECT_EQ(got[0], (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(got[1], (Pixel{255, 0, 0, 255}));
}

TEST(ResampleRow, UnusableSources) {
  // Has texture usage and a known type, so the kind is the one thing the kernel cannot use. The
  // 0x77 fill, here and below, would show in the result if texels were read after all.
  const Ref<Allocation> kind12 = Allocation::create(
      Element{4, true, TYPE_UNSIGNED_8, 12}, 3, 2, USAGE_TEXTURE);
  fill(*kind12, 0x77);
  const Ref<Allocation> notTexture =
      Allocation::create(Element::pixel(), 3, 2, USAGE_SCRIPT);
  fill(*notTexture, 0x77);
  const struct {
    const char* what;
    Ref<Allocation> src;
    Ref<Sampler> smp;
    // The results differ by path: an unknown kind gives opaque black under nearest filtering but
    // transparent black under linear filtering, and a missing sampler follows the linear path. A
    // missing source or one without texture usage gives transparent black.
    Pixel want;
  } cases[] = {
      {"no source, no sampler", nullptr, nullptr, {0, 0, 0, 0}},
      {"no source, nearest",
       nullptr,
       makeSampler(FILTER_NEAREST, WRAP_REPEAT),
       {0, 0, 0, 0}},
      {"no texture usage",
       notTexture,
       makeSampler(FILTER_NEAREST, WRAP_CLAMP),
       {0, 0, 0, 0}},
      {"kind 12, nearest",
       kind12,
       makeSampler(FILTER_NEAREST, WRAP_CLAMP),
       {0, 0, 0, 255}},
      {"kind 12, linear",
       kind12,
       makeSampler(FILTER_LINEAR, WRAP_CLAMP),
       {0, 0, 0, 0}},
      {"kind 12, no sampler", kind12, nullptr, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    KernelBinding bind(c.src, c.smp, 0.5f, 0.5f);
    // With a scale of 0.5, row 9 samples v = 4.5 and column 3 samples u = 1.5, so the result must
    // also hold for positions outside the source.
    for (uint32_t y : {0u, 1u, 9u}) {
      for (const Pixel& p : runRow(y, 0, 4, 4)) EXPECT_EQ(p, c.want) << c.what;
    }
  }
}

// --- Launches through Script -------------------------------------------------

TEST(ResampleLaunch, WorkedExampleWithNoSamplerBound) {
  Script script;
  auto lock = script.lock();
  const Ref<Allocation> out = Allocation::create(Element::pixel(), 7, 1);
  script.set(var::overWm1, 1.0f / 6.0f);
  script.set(var::overHm1, 0.0f);
  script.set(var::gResampleSource, redRamp());
  // Cleared explicitly, so the test does not depend on what the variable held before. The launch
  // must then match the linear clamping row, as the direct call does.
  script.clear(var::sampler);
  script.launch(kSlotResample, nullptr, out.get());
  expectWorkedRow(rowOf(*out), kWorkedRows[0].red, "no sampler");
  script.clear(var::gResampleSource);
}

TEST(ResampleLaunch, NoSourceGivesTransparentBlack) {
  Script script;
  auto lock = script.lock();
  const Ref<Allocation> out = Allocation::create(Element::pixel(), 5, 3);
  // A non-zero fill, so the 60 zero bytes expected below must have been written by the launch. A
  // missing source is not an error at this level, unlike in resize.
  fill(*out, 0x55);
  script.clear(var::gResampleSource);
  script.set(var::sampler, makeSampler(FILTER_NEAREST, WRAP_REPEAT));
  script.set(var::overWm1, 0.25f);
  script.set(var::overHm1, 0.5f);
  script.launch(kSlotResample, nullptr, out.get());
  EXPECT_EQ(bytesOf(*out), std::vector<uint8_t>(5 * 3 * 4, 0));
  script.clear(var::sampler);
}

TEST(ResampleLaunch, RefusesAnOutputOfOtherElements) {
  Script script;
  auto lock = script.lock();
  script.set(var::gResampleSource, redRamp());
  // Size alone must not decide: two of these elements, 8-bit RGB and RGBA with the 565 type, are
  // four bytes like a pixel and still have to be refused for their kind or type.
  const Element refused[] = {
      Element::texel(KIND_L, TYPE_UNSIGNED_8),
      Element::texel(KIND_RGB, TYPE_UNSIGNED_565),
      Element::texel(KIND_RGB, TYPE_UNSIGNED_8),
      Element{4, true, TYPE_UNSIGNED_565, KIND_RGBA},
      Element::undescribed(8),
  };
  for (const Element& e : refused) {
    const Ref<Allocation> out = Allocation::create(e, 4, 2);
    fill(*out, 0x55);
    try {
      script.launch(kSlotResample, nullptr, out.get());
      ADD_FAILURE() << "launched over " << e.size << "-byte elements";
    } catch (const Error& err) {
      EXPECT_THAT(err.what(), HasSubstr("resample"));
      EXPECT_THAT(err.what(), HasSubstr("output"));
    }
    // The fill must survive in all 4 x 2 elements, which shows that the check comes before any row
    // is processed.
    EXPECT_EQ(bytesOf(*out), std::vector<uint8_t>(4 * 2 * e.size, 0x55))
        << "a row function ran";
  }
  script.clear(var::gResampleSource);
}

TEST(ResampleLaunch, RefusesAnOutputThatIsTheSource) {
  Script script;
  auto lock = script.lock();
  const Ref<Allocation> img = redRamp();
  script.set(var::gResampleSource, img);
  try {
    // Sampling reads source texels at arbitrary columns and rows, so writing into the same memory
    // would feed finished output back into later samples. The refusal has to name the variable at
    // fault and leave the picture as it was.
    script.launch(kSlotResample, nullptr, img.get());
    ADD_FAILURE() << "launched over its own source";
  } catch (const Error& err) {
    EXPECT_THAT(err.what(), HasSubstr("gResampleSource"));
  }
  EXPECT_EQ(rowOf(*img)[3], (Pixel{255, 0, 0, 255}));
  script.clear(var::gResampleSource);
}

TEST(ResampleLaunch, OneThreadAndManyGiveTheSameBytes) {
  Script script;
  const Ref<Allocation> sources[] = {noise(331, 257, 7), noise(64, 3, 8)};
  for (const Ref<Allocation>& src : sources) {
    for (int32_t filter : {FILTER_NEAREST, FILTER_LINEAR}) {
      for (int32_t wrap : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
        // Built afresh for every combination, so the 7-column limit set at the end does not carry
        // over into the next single-threaded reference.
        ResizeOptions opt;
        opt.filter = filter;
        opt.wrapS = wrap;
        opt.wrapT = wrap;
        opt.launch.threads = 1;
        const std::vector<uint8_t> one =
            bytesOf(*resize(script, src, 1021, 643, opt));
        opt.launch.threads = 0;
        EXPECT_EQ(bytesOf(*resize(script, src, 1021, 643, opt)), one)
            << "all threads, filter " << filter << ", wrap " << wrap;
        opt.launch.threads = 3;
        // 1021 columns split into spans of at most 7 cannot divide evenly (145 x 7 = 1015), so
        // short spans and starts at many different columns are exercised.
        opt.launch.maxSpanColumns = 7;
        EXPECT_EQ(bytesOf(*resize(script, src, 1021, 643, opt)), one)
            << "3 threads, 7-column spans, filter " << filter << ", wrap "
            << wrap;
      }
    }
  }
}

TEST(ResampleLaunch, BandByBandGivesTheBytesOfTheWholeLaunch) {
  // Each band is written into a window of the band's rows alone, and into
  // the same rows of a full-size output by a launch of that row range; both
  // give the whole launch's bytes, for bands of one row up to the whole.
  const int32_t w = 173, h = 97;
  Script script;
  script.set(var::gResampleSource, noise(61, 43, 9));
  script.set(var::sampler, makeSampler(FILTER_LINEAR, WRAP_MIRRORED_REPEAT));
  script.set(var::overWm1, 1.0f / static_cast<float>(w - 1));
  // The scale comes from the full height and stays fixed for all the bands: a band must sample v =
  // y/96 for picture row y, not for its own row count.
  script.set(var::overHm1, 1.0f / static_cast<float>(h - 1));
  const Ref<Allocation> whole = Allocation::create(Element::pixel(), w, h);
  script.launch(kSlotResample, nullptr, whole.get());
  const std::vector<uint8_t> want = bytesOf(*whole);
  for (const int32_t band : {1, 2, 7, 32, h - 1, h}) {
    std::vector<uint8_t> windows;
    const Ref<Allocation> ranged = Allocation::create(Element::pixel(), w, h);
    for (int32_t y0 = 0; y0 < h; y0 += band) {
      // The last band may be short: 97 rows in bands of 32 leave a single row, in bands of 7 they
      // leave six.
      const int32_t y1 = std::min(h, y0 + band);
      // The second argument is the picture row that the window's first row stands for; without it
      // every band would repeat the top of the picture.
      const Ref<Allocation> rows = Allocation::window(
          Allocation::create(Element::pixel(), w, y1 - y0), y0);
      script.launch(kSlotResample, nullptr, rows.get(), {.threads = 3});
      const std::vector<uint8_t> b = bytesOf(*rows);
      // Bands are appended from top to bottom, so the packed bytes line up with those of the whole
      // picture.
      windows.insert(windows.end(), b.begin(), b.end());
      script.launch(kSlotResample, nullptr, ranged.get(),
                    {.threads = 2, .rows = RowRange{y0, y1}});
    }
    EXPECT_EQ(windows, want) << "bands of " << band << " rows in windows";
    EXPECT_EQ(bytesOf(*ranged), want) << "bands of " << band << " rows";
  }
}

TEST(ResampleLaunch, RefusesASourceThatIsAWindow) {
  Script script;
  // Four rows starting at picture row 10, hence "10 to 13" in the message: the last row named is
  // inclusive.
  script.set(var::gResampleSource, Allocation::window(noise(8, 4, 3), 10));
  const Ref<Allocation> out = Allocation::create(Element::pixel(), 4, 4);
  try {
    script.launch(kSlotResample, nullptr, out.get());
    ADD_FAILURE() << "launched";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "resample: gResampleSource is a window of picture rows 10 to "
                 "13; sampling reads a whole picture");
  }
}

// --- The resize helper -------------------------------------------------------

TEST(Resize, WorkedExample) {
  Script script;
  const Ref<Allocation> src = redRamp();
  for (const WorkedRow& r : kWorkedRows) {
    ResizeOptions opt;
    opt.filter = r.filter;
    opt.wrapS = r.wrapS;
    // No scale is given here: resize has to derive 1/(7 - 1) from the width itself to reproduce
    // the table, and to cope with an output of one row.
    const Ref<Allocation> out = resize(script, src, 7, 1, opt);
    EXPECT_EQ(out->width(), 7);
    EXPECT_EQ(out->height(), 1);
    EXPECT_TRUE(isPixelElement(out->element()));
    expectWorkedRow(rowOf(*out), r.red, "resize");
  }
}

TEST(Resize, IntoAGivenOutput) {
  Script script;
  // 2 x 2 to 3 x 3 with linear clamping: corners keep their texels, the
  // centre is the mean of all four, the edge midpoints the mean of two.
  Ref<Allocation> src = Allocation::create(Element::pixel(), 2, 2);
  const Pixel in[2][2] = {{{0, 40, 200, 255}, {100, 40, 0, 255}},
                          {{200, 240, 100, 255}, {100, 240, 0, 255}}};
  for (int y = 0; y < 2; ++y) std::memcpy(src->at(0, y), in[y], sizeof in[y]);
  const Ref<Allocation> out = Allocation::create(Element::pixel(), 3, 3);
  // With no options the helper filters linearly and clamps. Output column 1 of 3 has u = 0.5, so
  // its position is 0.5 x 2 - 0.5 = 0.5, an even blend; columns 0 and 2 fall on -0.5 and 1.5,
  // where clamping makes both neighbours the same texel.
  resize(script, src, *out);
  EXPECT_EQ(rowOf(*out, 0)[0], in[0][0]);
  EXPECT_EQ(rowOf(*out, 0)[2], in[0][1]);
  EXPECT_EQ(rowOf(*out, 2)[0], in[1][0]);
  EXPECT_EQ(rowOf(*out, 2)[2], in[1][1]);
  EXPECT_EQ(rowOf(*out, 0)[1], (Pixel{50, 40, 100, 255}));
  // Red (0 + 100 + 200 + 100) / 4 = 100, green (40 + 40 + 240 + 240) / 4 = 140, blue (200 + 0 +
  // 100 + 0) / 4 = 75.
  EXPECT_EQ(rowOf(*out, 1)[1], (Pixel{100, 140, 75, 255}));
}

// The usual scale 1/(size - 1) divides by zero for a size of 1, and column 0 times infinity is
// NaN. The helper must avoid that, which is checked by comparing against larger outputs whose
// first column or row has an ordinary scale.
TEST(Resize, OneColumnOrRowSamplesTheFirstEdge) {
  Script script;
  const Ref<Allocation> src = noise(5, 4, 3);
  // Every byte at least 1, so a NaN position (packed to 0) would show.
  for (int32_t y = 0; y < 4; ++y) {
    uint8_t* p = src->at(0, y);
    for (int i = 0; i < 5 * 4; ++i) p[i] = static_cast<uint8_t>(p[i] | 1);
  }
  for (int32_t filter : {FILTER_NEAREST, FILTER_LINEAR}) {
    for (int32_t wrap : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
      ResizeOptions opt;
      opt.filter = filter;
      opt.wrapS = wrap;
      opt.wrapT = wrap;
      // Column 0 and row 0 sample u = 0 and v = 0 whatever the size.
      const Ref<Allocation> column = resize(script, src, 1, 6, opt);
      // The height matches that of the one-column output, so the rows sample the same v and column
      // 0 must agree exactly.
      const Ref<Allocation> wide = resize(script, src, 3, 6, opt);
      for (int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(rowOf(*column, y)[0], rowOf(*wide, y)[0])
            << "filter " << filter << ", wrap " << wrap << ", y " << y;
      }
      const Ref<Allocation> row = resize(script, src, 7, 1, opt);
      const Ref<Allocation> tall = resize(script, src, 7, 2, opt);
      EXPECT_EQ(rowOf(*row), rowOf(*tall, 0))
          << "filter " << filter << ", wrap " << wrap;
      const Pixel one = rowOf(*resize(script, src, 1, 1, opt))[0];
      EXPECT_EQ(one, rowOf(*wide, 0)[0]);
      // A blend of bytes that are all at least 1 is at least 1 too, so a zero channel could not
      // have come from the source.
      EXPECT_TRUE(one.r != 0 && one.g != 0 && one.b != 0 && one.a != 0)
          << "filter " << filter << ", wrap " << wrap;
    }
  }
  // With clamping, the first texel itself.
  Pixel first;
  std::memcpy(&first, src->at(0, 0), sizeof first);
  // At u = v = 0 clamping turns all four neighbours into texel (0, 0), so the linear blend returns
  // it unchanged.
  EXPECT_EQ(rowOf(*resize(script, src, 1, 1))[0], first);
}

TEST(Resize, PutsTheVariablesBack) {
  Script script;
  auto lock = script.lock();
  const Ref<Allocation> boundSource = noise(2, 2, 5);
  const Ref<Sampler> boundSampler = makeSampler(FILTER_NEAREST, WRAP_REPEAT);
  script.set(var::gResampleSource, boundSource);
  script.set(var::sampler, boundSampler);
  script.set(var::overWm1, 0.125f);
  script.set(var::overHm1, 0.375f);
  // Compares the references by address, so an equal copy would not do. Both scales are exact in
  // binary and can be compared with ==.
  const auto expectUnchanged = [&](const char* when) {
    EXPECT_EQ(std::get<Ref<Allocation>>(script.get(var::gResampleSource)).get(),
              boundSource.get())
        << when;
    EXPECT_EQ(std::get<Ref<Sampler>>(script.get(var::sampler)).get(),
              boundSampler.get())
        << when;
    EXPECT_EQ(std::get<float>(script.get(var::overWm1)), 0.125f) << when;
    EXPECT_EQ(std::get<float>(script.get(var::overHm1)), 0.375f) << when;
  };
  resize(script, redRamp(), 9, 4);
  expectUnchanged("after a resize");
  const Ref<Allocation> bad =
      Allocation::create(Element::texel(KIND_L, TYPE_UNSIGNED_8), 3, 3);
  // The one-byte output makes resize throw, so the variables must be intact on the error path as
  // well as after a normal return.
  EXPECT_THROW(resize(script, redRamp(), *bad), Error);
  expectUnchanged("after a refused resize");
  // Empty variables are a state to be put back too: after the call neither may still hold the
  // source or sampler that the resize used.
  script.clear(var::gResampleSource);
  script.clear(var::sampler);
  resize(script, redRamp(), 3, 3);
  EXPECT_FALSE(std::get<Ref<Allocation>>(script.get(var::gResampleSource)));
  EXPECT_FALSE(std::get<Ref<Sampler>>(script.get(var::sampler)));
}

TEST(Resize, Refusals) {
  Script script;
  const Ref<Allocation> ok = redRamp();
  // The helper is stricter than the kernel: a missing source, one without texture usage or one of
  // an unknown kind merely gives black in a direct kernel run, but is an error here. Each message
  // must contain "resize", so a refusal by the launch itself, which speaks of "resample", does not
  // count.
  const struct {
    const char* what;
    Ref<Allocation> src;
    int32_t width, height;
    const char* message;
  } cases[] = {
      {"null source", nullptr, 4, 4, "source"},
      {"width 0", ok, 0, 4, "0 x 4"},
      {"height 0", ok, 4, 0, "4 x 0"},
      {"negative width", ok, -3, 4, "-3 x 4"},
      {"negative height", ok, 4, -1, "4 x -1"},
      {"no texture usage",
       Allocation::create(Element::pixel(), 2, 2, USAGE_SCRIPT), 4, 4,
       "USAGE_TEXTURE"},
      {"no element description",
       Allocation::create(Element::undescribed(4), 2, 2), 4, 4, "element"},
      {"kind 0", Allocation::create(Element::byte(), 2, 2), 4, 4, "kind 0"},
      {"kind 12",
       Allocation::create(Element{4, true, TYPE_UNSIGNED_8, 12}, 2, 2), 4, 4,
       "kind 12"},
      {"data type 5", Allocation::create(Element{1, true, 5, KIND_L}, 2, 2), 4,
       4, "type 5"},
  };
  for (const auto& c : cases) {
    try {
      resize(script, c.src, c.width, c.height);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("resize")) << c.what;
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
  EXPECT_THROW(resize(script, ok, *ok), Error) << "output is the source";
  // Two rows starting at picture row 3, hence "3 to 4" in the message. To fill part of an output
  // through resize, a caller passes the whole output and a row range, as the next test does.
  const Ref<Allocation> band =
      Allocation::window(Allocation::create(Element::pixel(), 4, 2), 3);
  try {
    resize(script, ok, *band);
    ADD_FAILURE() << "a window output accepted";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("resize: the output is a window of picture rows 3 to 4"));
  }
}

TEST(Resize, ABandOfTheOutputIsThoseRowsOfTheWholeResize) {
  Script script;
  const Ref<Allocation> src = noise(37, 29, 5);
  const Ref<Allocation> whole = resize(script, src, 53, 41);
  const Ref<Allocation> banded = Allocation::create(Element::pixel(), 53, 41);
  for (int32_t y0 = 0; y0 < 41; y0 += 9) {
    ResizeOptions opt;
    // Steps of 9 over 41 rows end with the short band 36 .. 41. The range limits which rows are
    // written; the vertical scale must still come from the output's full 41 rows, or the bands
    // would not join up into the whole resize.
    opt.launch.rows = RowRange{y0, std::min(41, y0 + 9)};
    resize(script, src, *banded, opt);
  }
  EXPECT_EQ(bytesOf(*banded), bytesOf(*whole));
}

}  // namespace
}  // namespace filmlook
