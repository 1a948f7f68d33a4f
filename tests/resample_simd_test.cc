// The SIMD resample row function against the scalar reference, byte for
// byte, on every Highway target this CPU supports: every source kind and
// type, every sampler setting, positions from raw bit patterns, span widths
// and starts around the vector and chunk sizes, axes of 2^31 - 1 texels, and
// whole launches on one thread and on many.
#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/resize.h"
#include "host/script.h"
#include "resample/resample.h"
#include "resample/resample_hwy.h"
#include "runtime/allocation.h"
#include "runtime/sampler.h"
#include "runtime/types.h"
#include "script/simd.h"
#include "script/module.h"

namespace filmlook {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Widest float vector of any x86 target: 16 lanes, four pixels.
constexpr int32_t kLanes = 16;

constexpr uint8_t kSentinel = 0xA7;
constexpr size_t kGuard = 64;

// Runs `row` over columns x1 .. x2 - 1 of row y into a buffer whose span
// starts `skew` bytes past a 64-byte boundary, framed by sentinel bytes.
// Returns the span's bytes; a sentinel that changed fails the test.
// The parameters the row functions read: the module's own, built from the
// variables of the Script a test bound them through.
resample::ResampleParams gBound{};

using ResampleRow = void (*)(const resample::ResampleParams&, const RowLaunch*,
                             int32_t, int32_t);

std::vector<uint8_t> runSpan(ResampleRow row, uint32_t y, int32_t x1,
                             int32_t x2, size_t skew) {
  const size_t n = x1 < x2 ? 4 * static_cast<size_t>(int64_t{x2} - x1) : 0;
  std::vector<uint8_t> buf(n + 2 * kGuard + 64, kSentinel);
  uint8_t* base =
      buf.data() + (64 - reinterpret_cast<uintptr_t>(buf.data()) % 64);
  uint8_t* out = base + kGuard + skew;
  const RowLaunch launch{nullptr, out, y};
  row(gBound, &launch, x1, x2);
  for (uint8_t* p = buf.data(); p < out; ++p) {
    if (*p != kSentinel) {
      ADD_FAILURE() << "wrote " << (out - p) << " bytes before the span";
      break;
    }
  }
  for (uint8_t* p = out + n; p < buf.data() + buf.size(); ++p) {
    if (*p != kSentinel) {
      ADD_FAILURE() << "wrote " << (p - out - n) << " bytes past the span";
      break;
    }
  }
  return {out, out + n};
}

std::string bitsText(float f) {
  std::ostringstream os;
  os << f << " (0x" << std::hex << std::bit_cast<uint32_t>(f) << ")";
  return os.str();
}

// The first differing pixel of SIMD against scalar, or success.
::testing::AssertionResult sameSpan(uint32_t y, int32_t x1, int32_t x2,
                                    size_t skew = 0) {
  const std::vector<uint8_t> want =
      runSpan(&resample::resample_row, y, x1, x2, 0);
  const std::vector<uint8_t> got =
      runSpan(&resample::resample_row_simd, y, x1, x2, skew);
  for (size_t i = 0; i < want.size(); i += 4) {
    if (std::memcmp(&want[i], &got[i], 4) != 0) {
      return ::testing::AssertionFailure()
             << "x " << x1 + static_cast<int64_t>(i / 4) << " of span " << x1
             << " .. " << x2 << ", y " << y << ": SIMD (" << +got[i] << ", "
             << +got[i + 1] << ", " << +got[i + 2] << ", " << +got[i + 3]
             << "), scalar (" << +want[i] << ", " << +want[i + 1] << ", "
             << +want[i + 2] << ", " << +want[i + 3] << "); overWm1 "
             << bitsText(gBound.overWm1) << ", overHm1 "
             << bitsText(gBound.overHm1);
    }
  }
  return ::testing::AssertionSuccess();
}

// A source over exactly the bytes it needs (rows `stride` bytes apart, 0:
// packed), filled with random bytes: a read outside it is a heap overflow
// under ASan.
Ref<Allocation> randomSource(const Element& e, int32_t width, int32_t height,
                             uint32_t seed, uint32_t usage = USAGE_TEXTURE,
                             int64_t stride = 0) {
  if (stride == 0) stride = int64_t{width} * e.size;
  const int64_t rows = height == 0 ? 1 : height;
  auto bytes = std::make_unique<std::vector<uint8_t>>(
      static_cast<size_t>((rows - 1) * stride + int64_t{width} * e.size));
  std::mt19937 gen(seed);
  for (uint8_t& b : *bytes) b = static_cast<uint8_t>(gen());
  std::vector<uint8_t>* raw = bytes.get();
  Ref<Allocation> a =
      Allocation::wrap(raw->data(), raw->size(), stride, e, width, height,
                       usage, [raw] { delete raw; });
  bytes.release();
  return a;
}

// Every filter and wrap setting, values without a meaning included, and no
// sampler.
std::vector<Ref<Sampler>> everySampler() {
  std::vector<Ref<Sampler>> all{nullptr};
  const int32_t wraps[] = {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT,
                           SAMPLER_VALUE_NONE, 42};
  for (int32_t filter : {FILTER_NEAREST, FILTER_LINEAR, 77}) {
    for (int32_t s : wraps) {
      for (int32_t t : wraps) all.push_back(Sampler::create(filter, 5, s, t));
    }
  }
  return all;
}

// Scales that keep positions inside the source, walk past its edges, or
// make them NaN, infinite, denormal or huge.
std::vector<float> awkwardScales(int32_t outputWidth) {
  const float inside = 1.0f / static_cast<float>(outputWidth - 1);
  return {
      inside,         inside * 2.5f,
      -inside * 1.5f, 0.0f,
      -0.0f,          kNaN,
      kInf,           -kInf,
      1e30f,          -3e9f,
      1e-40f,         std::bit_cast<float>(0x00000001u),
      0.999999f,      std::bit_cast<float>(0x7FA00000u) /* signalling NaN */};
}

// One run of a test per Highway target that this CPU supports. The row
// functions read the parameters of the module's variables, bound here
// through a Script.
class ResampleSimd : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override {
    script_.clear(var::gResampleSource);
    script_.clear(var::sampler);
    gBound = {};
    hwy::SetSupportedTargetsForTest(0);
  }

  // A null source or sampler leaves its variable empty.
  void bind(const Ref<Allocation>& src, const Ref<Sampler>& smp, float overW,
            float overH) {
    if (src.get() == nullptr) {
      script_.clear(var::gResampleSource);
    } else {
      script_.set(var::gResampleSource, src);
    }
    if (smp.get() == nullptr) {
      script_.clear(var::sampler);
    } else {
      script_.set(var::sampler, smp);
    }
    script_.set(var::overWm1, overW);
    script_.set(var::overHm1, overH);
    gBound = script::resampleParams(variablesOf(script_));
  }

  Script script_;
};

std::string targetName(const ::testing::TestParamInfo<int64_t>& info) {
  return hwy::TargetName(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ResampleSimd,
    ::testing::ValuesIn(hwy::SupportedAndGeneratedTargets()), targetName);

TEST_P(ResampleSimd, WorkedExampleRow) {
  // The 4 x 1 ramp of red bytes 0, 100, 200, 255 sampled by 7 columns with
  // overWm1 = 1/6: the red bytes below, green and blue 0, alpha 255.
  const Ref<Allocation> src = Allocation::create(Element::pixel(), 4, 1);
  const uint8_t ramp[16] = {0,   0, 0, 255, 100, 0, 0, 255,
                            200, 0, 0, 255, 255, 0, 0, 255};
  std::memcpy(src->data(), ramp, sizeof ramp);
  const struct {
    int32_t filter, wrap;
    uint8_t red[7];
  } rows[] = {
      {FILTER_LINEAR, WRAP_CLAMP, {0, 17, 83, 150, 209, 246, 255}},
      {FILTER_LINEAR, WRAP_REPEAT, {128, 17, 83, 150, 209, 246, 128}},
      {FILTER_LINEAR, WRAP_MIRRORED_REPEAT, {50, 17, 83, 150, 209, 246, 255}},
      {FILTER_NEAREST, WRAP_CLAMP, {0, 0, 100, 200, 200, 255, 255}},
      {FILTER_NEAREST, WRAP_REPEAT, {0, 0, 100, 200, 200, 255, 0}},
      {FILTER_NEAREST, WRAP_MIRRORED_REPEAT, {0, 0, 100, 200, 200, 255, 255}},
  };
  for (const auto& r : rows) {
    const Ref<Sampler> smp =
        Sampler::create(r.filter, r.filter, r.wrap, WRAP_REPEAT);
    bind(src, smp, 1.0f / 6.0f, 0.0f);
    const std::vector<uint8_t> got =
        runSpan(&resample::resample_row_simd, 0, 0, 7, 0);
    for (int x = 0; x < 7; ++x) {
      const uint8_t want[4] = {r.red[x], 0, 0, 255};
      EXPECT_EQ(std::memcmp(&got[4 * x], want, 4), 0)
          << "filter " << r.filter << ", wrap " << r.wrap << ", x " << x
          << ": red " << +got[4 * x];
    }
  }
}

TEST_P(ResampleSimd, EverySourceDescription) {
  struct Kind {
    int32_t kind, type;
    uint32_t size;
  };
  const Kind kinds[] = {
      {KIND_L, TYPE_UNSIGNED_8, 1},
      {KIND_L, TYPE_UNSIGNED_565, 1},
      {KIND_A, TYPE_UNSIGNED_8, 1},
      {KIND_A, TYPE_UNSIGNED_565, 1},
      {KIND_LA, TYPE_UNSIGNED_8, 2},
      {KIND_LA, TYPE_UNSIGNED_565, 2},
      {KIND_RGB, TYPE_UNSIGNED_8, 4},
      {KIND_RGB, TYPE_UNSIGNED_565, 2},
      {KIND_RGBA, TYPE_UNSIGNED_8, 4},
      {KIND_RGBA, TYPE_UNSIGNED_565, 4},
      {0, TYPE_UNSIGNED_8, 4},
      {12, TYPE_UNSIGNED_8, 4},
      {12, TYPE_UNSIGNED_8, 3},
      {KIND_RGBA, 5, 4},
      {KIND_L, 5, 1},
  };
  std::vector<Ref<Allocation>> sources;
  uint32_t seed = 1;
  for (const Kind& k : kinds) {
    const Element e{k.size, true, k.type, k.kind};
    sources.push_back(randomSource(e, 7, 5, seed++));
    sources.push_back(randomSource(e, 7, 5, seed++, USAGE_SCRIPT));
  }
  sources.push_back(randomSource(Element::undescribed(4), 7, 5, seed++));
  for (const Ref<Sampler>& smp : everySampler()) {
    for (const Ref<Allocation>& src : sources) {
      for (float overW : {1.0f / 10.0f, 0.37f, kNaN}) {
        bind(src, smp, overW, 1.0f / 6.0f);
        for (uint32_t y : {0u, 3u, 6u}) {
          ASSERT_TRUE(sameSpan(y, 0, 11))
              << "kind " << src->dataKind() << ", type " << src->dataType()
              << ", usage " << src->usage() << ", described "
              << src->hasElement();
        }
      }
    }
    bind(nullptr, smp, 0.1f, 0.1f);
    ASSERT_TRUE(sameSpan(2, 0, 11)) << "no source";
  }
}

TEST_P(ResampleSimd, ShapesAndStrides) {
  const Element elements[] = {Element::pixel(),
                              Element::texel(KIND_RGB, TYPE_UNSIGNED_8),
                              Element::texel(KIND_RGB, TYPE_UNSIGNED_565),
                              Element::texel(KIND_L, TYPE_UNSIGNED_8),
                              Element::texel(KIND_A, TYPE_UNSIGNED_8),
                              Element::texel(KIND_LA, TYPE_UNSIGNED_8)};
  const struct {
    int32_t width, height;
    int64_t pad;  // stride beyond the row, in bytes
  } shapes[] = {{1, 0, 0}, {1, 1, 0},  {1, 1, 5},   {2, 1, 0},   {3, 2, 1},
                {5, 7, 3}, {17, 0, 0}, {13, 11, 7}, {64, 3, 64}, {301, 9, 2}};
  uint32_t seed = 100;
  for (const Element& e : elements) {
    for (const auto& sh : shapes) {
      const int64_t stride = int64_t{sh.width} * e.size + sh.pad;
      const Ref<Allocation> src =
          randomSource(e, sh.width, sh.height, seed++, USAGE_TEXTURE, stride);
      for (const Ref<Sampler>& smp : everySampler()) {
        for (float overW : awkwardScales(97)) {
          bind(src, smp, overW, 1.0f / 12.0f);
          for (uint32_t y : {0u, 5u, 12u}) {
            ASSERT_TRUE(sameSpan(y, 0, 97))
                << "kind " << e.kind << ", type " << e.type << ", " << sh.width
                << " x " << sh.height << ", stride " << stride;
          }
        }
      }
    }
  }
}

TEST_P(ResampleSimd, PositionsFromRawBits) {
  const Ref<Allocation> sources[] = {
      randomSource(Element::pixel(), 23, 19, 7),
      randomSource(Element::texel(KIND_RGB, TYPE_UNSIGNED_565), 23, 19, 8),
      randomSource(Element::texel(KIND_LA, TYPE_UNSIGNED_8), 9, 0, 9)};
  std::mt19937 gen(2024);
  std::vector<float> scales;
  for (int i = 0; i < 60; ++i)
    scales.push_back(std::bit_cast<float>(static_cast<uint32_t>(gen())));
  // Exponents near the ones that move a position across texels, and the
  // special values.
  for (int i = 0; i < 60; ++i) {
    const uint32_t bits = (static_cast<uint32_t>(gen()) & 0x807FFFFFu) |
                          ((0x70u + static_cast<uint32_t>(gen()) % 24u) << 23);
    scales.push_back(std::bit_cast<float>(bits));
  }
  for (float f : awkwardScales(40)) scales.push_back(f);
  for (const Ref<Allocation>& src : sources) {
    for (const Ref<Sampler>& smp : everySampler()) {
      for (size_t i = 0; i < scales.size(); ++i) {
        const float overW = scales[i];
        const float overH = scales[(i * 7 + 3) % scales.size()];
        bind(src, smp, overW, overH);
        for (uint32_t y : {0u, 1u, 30u, 0x80000000u, 0xFFFFFFFFu}) {
          ASSERT_TRUE(sameSpan(y, 0, 40)) << "kind " << src->dataKind();
        }
        ASSERT_TRUE(sameSpan(7, -5, 3)) << "negative columns";
        ASSERT_TRUE(sameSpan(7, kMax - 20, kMax)) << "columns near 2^31";
      }
    }
  }
}

TEST_P(ResampleSimd, SpanWidthsStartsAndOutputAlignment) {
  const Ref<Allocation> sources[] = {
      randomSource(Element::pixel(), 37, 29, 11),
      randomSource(Element::texel(KIND_L, TYPE_UNSIGNED_8), 37, 29, 12)};
  for (const Ref<Allocation>& src : sources) {
    for (int32_t filter : {FILTER_NEAREST, FILTER_LINEAR}) {
      for (int32_t wrap : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
        const Ref<Sampler> smp = Sampler::create(filter, filter, wrap, wrap);
        // A 600-column output: spans cross the 128-column chunks.
        bind(src, smp, 1.0f / 599.0f, 1.0f / 40.0f);
        for (int32_t x1 : {0, 1, 2, 3, 5, 126, 127, 128, 129, 250}) {
          for (int32_t w = 0; w <= 3 * kLanes + 1; ++w) {
            ASSERT_TRUE(sameSpan(17, x1, x1 + w, static_cast<size_t>(w % 4)))
                << "filter " << filter << ", wrap " << wrap;
          }
          for (int32_t w : {127, 128, 129, 255, 256, 257, 599 - x1}) {
            ASSERT_TRUE(sameSpan(40, x1, x1 + w, 1))
                << "filter " << filter << ", wrap " << wrap;
          }
        }
        const struct {
          int32_t x1, x2;
        } empty[] = {{5, 5}, {5, 4}, {0, -1}, {kMax, kMin}, {kMin, kMin}};
        for (const auto& e : empty) {
          ASSERT_TRUE(sameSpan(3, e.x1, e.x2, 0)) << "empty span";
        }
      }
    }
  }
}

TEST_P(ResampleSimd, LongSpansAndRepeatedSpans) {
  const Ref<Allocation> sources[] = {
      randomSource(Element::pixel(), 97, 5, 31),
      randomSource(Element::texel(KIND_LA, TYPE_UNSIGNED_8), 97, 5, 32)};
  for (const Ref<Allocation>& src : sources) {
    for (int32_t filter : {FILTER_NEAREST, FILTER_LINEAR}) {
      for (int32_t wrap : {WRAP_CLAMP, WRAP_REPEAT}) {
        const Ref<Sampler> smp = Sampler::create(filter, filter, wrap, wrap);
        bind(src, smp, 1.0f / 20000.0f, 0.25f);
        // Spans longer than any column buffer, and around 2^13.
        for (const auto& span : {std::pair{0, 20001}, std::pair{3, 8195},
                                 std::pair{8191, 16390}, std::pair{0, 8192}}) {
          ASSERT_TRUE(sameSpan(2, span.first, span.second, 0))
              << "filter " << filter << ", wrap " << wrap;
        }
        // The same columns on other rows, then after a change of scale or
        // of source: nothing carries over but what the columns determine.
        ASSERT_TRUE(sameSpan(0, 5, 300, 0));
        ASSERT_TRUE(sameSpan(3, 5, 300, 0));
        script_.set(var::overWm1, std::nextafter(1.0f / 20000.0f, 1.0f));
        gBound = script::resampleParams(variablesOf(script_));
        ASSERT_TRUE(sameSpan(3, 5, 300, 0));
        script_.set(var::gResampleSource,
                    sources[0].get() == src.get() ? sources[1] : sources[0]);
        gBound = script::resampleParams(variablesOf(script_));
        ASSERT_TRUE(sameSpan(3, 5, 300, 0));
      }
    }
  }
}

// Outputs about half as wide as the source: most groups of columns read
// texels i + 2j and i + 2j + 1 of both rows, which the SIMD body takes from
// whole vectors of texels; the groups at the edges, where the position has
// drifted by a texel or where a wrap mode folds the columns, do not.
TEST_P(ResampleSimd, HalvedWidths) {
  const Element elements[] = {Element::pixel(),
                              Element::texel(KIND_RGB, TYPE_UNSIGNED_8),
                              Element{4, true, TYPE_UNSIGNED_565, KIND_RGBA}};
  // 1024 -> 513: u x 1024 is exactly 2x; 16400 -> 8201: a row longer than
  // one column table.
  const struct {
    int32_t source, output;
  } widths[] = {{1200, 600}, {1201, 600}, {1199, 600},  {4000, 2000},
                {1024, 513}, {640, 321},  {16400, 8201}};
  uint32_t seed = 300;
  for (const Element& e : elements) {
    for (const auto& w : widths) {
      const Ref<Allocation> src = randomSource(e, w.source, 7, seed++);
      for (int32_t wrap : {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
        const Ref<Sampler> smp =
            Sampler::create(FILTER_LINEAR, FILTER_LINEAR, wrap, wrap);
        bind(src, smp, 1.0f / static_cast<float>(w.output - 1), 1.0f / 3.0f);
        for (uint32_t y : {0u, 1u, 2u, 3u}) {
          ASSERT_TRUE(sameSpan(y, 0, w.output, y))
              << "kind " << e.kind << ", type " << e.type << ", " << w.source
              << " -> " << w.output << " columns, wrap " << wrap;
        }
        for (int32_t x1 : {1, 3, 8, 17, 126, 301}) {
          for (int32_t n = 0; n <= 3 * kLanes + 1; ++n) {
            ASSERT_TRUE(sameSpan(2, x1, x1 + n, static_cast<size_t>(n % 4)))
                << "kind " << e.kind << ", " << w.source << " -> " << w.output
                << " columns, wrap " << wrap;
          }
        }
      }
    }
  }
}

// 2^31 - 1 bytes of zero pages that end at an inaccessible page (so a read
// past them faults), with a few bytes set near both ends; null when the
// address range cannot be had. The pages stay mapped for the process.
uint8_t* hugeBytes() {
  static uint8_t* const bytes = []() -> uint8_t* {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = static_cast<size_t>(kMax);
    const size_t body = (size + page - 1) / page * page;
    void* p = mmap(nullptr, body + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* base = static_cast<uint8_t*>(p);
    if (mprotect(base + body, page, PROT_NONE) != 0) return nullptr;
    uint8_t* data = base + (body - size);
    for (size_t i = 0; i < 64; ++i) {
      data[i] = static_cast<uint8_t>(3 * i + 1);
      data[size - 1 - i] = static_cast<uint8_t>(250 - 3 * i);
    }
    return data;
  }();
  return bytes;
}

TEST_P(ResampleSimd, AxesNearTheInt32Limit) {
  uint8_t* const mem = hugeBytes();
  if (mem == nullptr) GTEST_SKIP() << "no 2 GiB address range";
  const size_t size = static_cast<size_t>(kMax);
  const Element l8 = Element::texel(KIND_L, TYPE_UNSIGNED_8);
  const Element rgba = Element::pixel();
  // Rows of 2^31 - 1 one-byte texels and of 2^29 - 1 four-byte texels, and
  // a column of 2^31 - 1 rows: i0 + 1 and j0 + 1 wrap to -2^31 at the end.
  const Ref<Allocation> sources[] = {
      Allocation::wrap(mem, size, kMax, l8, kMax, 0, USAGE_TEXTURE),
      Allocation::wrap(mem + 3, size - 3, (int64_t{1} << 31) - 4, rgba,
                       (1 << 29) - 1, 0, USAGE_TEXTURE),
      Allocation::wrap(mem, size, 1, l8, 1, kMax, USAGE_TEXTURE)};
  const float scales[] = {1.0f / 40.0f,
                          1.0f,
                          0.9999999f,
                          -1.0f / 40.0f,
                          std::bit_cast<float>(0x30000000u),
                          2.0f,
                          kNaN};
  for (const Ref<Allocation>& src : sources) {
    for (const Ref<Sampler>& smp : everySampler()) {
      for (float overW : scales) {
        for (float overH : scales) {
          bind(src, smp, overW, overH);
          for (uint32_t y : {0u, 1u, 40u}) {
            ASSERT_TRUE(sameSpan(y, 0, 41))
                << src->width() << " x " << src->height();
          }
          ASSERT_TRUE(sameSpan(3, kMax - 9, kMax))
              << src->width() << " x " << src->height();
        }
      }
    }
  }
}

// Row by row equality of two images of the same shape; names the first row
// and column that differ.
::testing::AssertionResult sameImage(const Allocation& got,
                                     const Allocation& want) {
  const size_t rowBytes = static_cast<size_t>(want.width()) * 4;
  for (int32_t y = 0; y < want.rows(); ++y) {
    const uint8_t* g = got.at(0, y);
    const uint8_t* w = want.at(0, y);
    if (std::memcmp(g, w, rowBytes) == 0) continue;
    size_t i = 0;
    while (g[i] == w[i]) ++i;
    return ::testing::AssertionFailure()
           << "row " << y << ", column " << i / 4 << ", byte " << i % 4 << ": "
           << +g[i] << " against the scalar " << +w[i];
  }
  return ::testing::AssertionSuccess();
}

// Puts back the process-wide choice of the scalar path.
class ScalarChoice {
 public:
  ScalarChoice() : was_(script::scalarForced()) {}
  ~ScalarChoice() { script::forceScalar(was_); }
  ScalarChoice(const ScalarChoice&) = delete;
  ScalarChoice& operator=(const ScalarChoice&) = delete;

 private:
  bool was_;
};

TEST_P(ResampleSimd, LaunchesOnOneThreadAndManyMatchTheScalarLaunch) {
  Script script;
  ScalarChoice keep;
  const Ref<Allocation> sources[] = {
      randomSource(Element::pixel(), 613, 411, 21),
      randomSource(Element::texel(KIND_RGB, TYPE_UNSIGNED_565), 613, 411, 22),
      randomSource(Element::texel(KIND_L, TYPE_UNSIGNED_8), 613, 411, 23)};
  // Enlarged, reduced, and halved (most groups of columns take their texels
  // as whole vectors).
  const struct {
    int32_t width, height;
  } sizes[] = {{1201, 797}, {301, 205}, {307, 206}};
  for (const Ref<Allocation>& src : sources) {
    for (const auto& size : sizes) {
      for (int32_t filter : {FILTER_NEAREST, FILTER_LINEAR}) {
        for (int32_t wrap : {WRAP_CLAMP, WRAP_MIRRORED_REPEAT}) {
          ResizeOptions opt;
          opt.filter = filter;
          opt.wrapS = wrap;
          opt.wrapT = WRAP_REPEAT;
          script::forceScalar(true);
          opt.launch.threads = 1;
          const Ref<Allocation> scalar =
              resize(script, src, size.width, size.height, opt);
          script::forceScalar(false);
          const char* what = script::simdTargetName();
          EXPECT_TRUE(sameImage(
              *resize(script, src, size.width, size.height, opt), *scalar))
              << what << ", 1 thread, filter " << filter << ", wrap " << wrap;
          opt.launch.threads = 0;
          EXPECT_TRUE(sameImage(
              *resize(script, src, size.width, size.height, opt), *scalar))
              << what << ", all threads, filter " << filter << ", wrap "
              << wrap;
          opt.launch.threads = 4;
          opt.launch.maxSpanColumns = 61;
          EXPECT_TRUE(sameImage(
              *resize(script, src, size.width, size.height, opt), *scalar))
              << what << ", 4 threads, 61-column spans, filter " << filter
              << ", wrap " << wrap;
        }
      }
    }
  }
}

}  // namespace
}  // namespace filmlook
