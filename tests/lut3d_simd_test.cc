// lut3d's vector body against its scalar reference, byte for byte, on every
// Highway target compiled in and supported by this CPU: random tables of
// every int16 value (the extremes included) at sizes 2 to 256, random and
// edge pixels, span lengths 0 to 3N + 1 from every start 0 .. N, misaligned
// buffers with a sentinel past the span, in place, and whole frames in
// bands and spans on several threads.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lut3d_simd_test.cc"
#include <gtest/gtest.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "lut3d/lut3d.h"
#include "lut3d/lut3d_hwy.h"
#include "support/bytes.h"
#include "support/row_kernels.h"

#ifndef FILMLOOK_LUT3D_SIMD_TEST_HELPERS_
#define FILMLOOK_LUT3D_SIMD_TEST_HELPERS_
namespace filmlook {
namespace {

// A table of `size` whose entries are mostly near the unit range and
// otherwise anywhere in int16, the extremes included.
std::vector<lut3d::Entry> randomTable(int32_t size, std::mt19937& rng) {
  const size_t n = static_cast<size_t>(size);
  std::vector<lut3d::Entry> t(n * n * n);
  auto value = [&]() -> int16_t {
    switch (rng() % 8) {
      case 0:
        return static_cast<int16_t>(rng());
      case 1:
        return rng() % 2 ? int16_t{32767} : int16_t{-32768};
      default:
        return static_cast<int16_t>(static_cast<int32_t>(rng() % 5000) - 400);
    }
  };
  for (lut3d::Entry& e : t) e = {value(), value(), value(), 0};
  return t;
}

// Pixels with every kind of byte: random, 0, 255 and the bytes on the
// lattice's cell edges.
void fillPixels(uint8_t* p, size_t count, int32_t size, std::mt19937& rng) {
  for (size_t i = 0; i < 4 * count; ++i) {
    switch (rng() % 4) {
      case 0:
        p[i] = rng() % 2 ? 255 : 0;
        break;
      case 1: {  // a lattice point's byte, or one beside it
        const uint32_t k = rng() % static_cast<uint32_t>(size);
        const int32_t v = static_cast<int32_t>(k * 255 / (size - 1)) +
                          static_cast<int32_t>(rng() % 3) - 1;
        p[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        break;
      }
      default:
        p[i] = static_cast<uint8_t>(rng());
    }
  }
  // Greys, where several rems tie.
  for (size_t i = 0; i + 1 < count; i += 5) {
    p[4 * i + 1] = p[4 * i + 2] = p[4 * i];
  }
}

// randomTable(size) of seed `size`, made once for every target (the 256
// table has 16.7 M entries).
const std::vector<lut3d::Entry>& sharedTable(int32_t size) {
  static std::vector<lut3d::Entry> tables[lut3d::kMaxSize + 1];
  std::vector<lut3d::Entry>& table = tables[size];
  if (table.empty()) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    table = randomTable(size, rng);
  }
  return table;
}

using test::firstDifference;

}  // namespace
}  // namespace filmlook
#endif  // FILMLOOK_LUT3D_SIMD_TEST_HELPERS_

HWY_BEFORE_NAMESPACE();
namespace filmlook::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

void TestSpansMatchScalar() {
  const size_t n = hn::Lanes(hn::ScalableTag<int32_t>());
  const size_t maxCount = 3 * n + 1;
  const size_t rowPixels = maxCount + n + 1;
  std::set<uint32_t> inputs, outputs;
  for (const int32_t size : {2, 3, 5, 17, 33, 64, 65, 256}) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    const std::vector<lut3d::Entry>& table = sharedTable(size);
    const lut3d::Params p{table.data(), size};
    for (size_t misalign = 0; misalign < 4; ++misalign) {
      std::vector<uint8_t> in(4 * rowPixels + misalign);
      fillPixels(in.data() + misalign, rowPixels, size, rng);
      for (size_t x = 0; x <= n; ++x) {
        for (size_t count = 0; count <= maxCount; ++count) {
          std::vector<uint8_t> want(4 * rowPixels + 8 + misalign, 0xA5);
          std::vector<uint8_t> got(want);
          const uint8_t* src = in.data() + misalign + 4 * x;
          const int32_t x1 = static_cast<int32_t>(x);
          const int32_t x2 = static_cast<int32_t>(x + count);
          const RowLaunch lw{src, want.data() + misalign + 4 * x, 0};
          const RowLaunch lg{src, got.data() + misalign + 4 * x, 0};
          lut3d::lut3d_row(p, &lw, x1, x2);
          lut3d::lut3d_row_simd(p, &lg, x1, x2);
          const long at = firstDifference(want, got);
          ASSERT_EQ(at, -1)
              << "size " << size << ", span " << x << " + " << count
              << ", misalign " << misalign << ", byte " << at;
          for (size_t i = 0; i < count; ++i) {
            uint32_t px;
            std::memcpy(&px, want.data() + misalign + 4 * (x + i), 4);
            outputs.insert(px);
            std::memcpy(&px, in.data() + misalign + 4 * (x + i), 4);
            inputs.insert(px);
          }
        }
      }
    }
  }
  // The outputs vary about as much as the inputs: the comparisons are not
  // of a few constant values.
  EXPECT_GT(outputs.size(), inputs.size() / 2);
}

// Long spans and in place: a row of 1000 elements through the vector body
// over its own memory equals the reference's output.
void TestInPlaceMatchesScalar() {
  std::mt19937 rng(5);
  for (const int32_t size : {4, 33}) {
    const std::vector<lut3d::Entry> table = randomTable(size, rng);
    const lut3d::Params p{table.data(), size};
    std::vector<uint8_t> row(4 * 1000);
    fillPixels(row.data(), 1000, size, rng);
    std::vector<uint8_t> want(row.size());
    const RowLaunch lw{row.data(), want.data(), 0};
    const RowLaunch lg{row.data(), row.data(), 0};
    lut3d::lut3d_row(p, &lw, 0, 1000);
    lut3d::lut3d_row_simd(p, &lg, 0, 1000);
    ASSERT_EQ(firstDifference(want, row), -1) << "size " << size;
  }
}

// A frame run by the scalar reference on one thread, against the vector
// body over bands of rows and spans of columns on 1, 3 and all threads.
void TestFramesMatchAcrossThreadsAndBands() {
  const int32_t w = 333, h = 260;
  std::mt19937 rng(21);
  std::vector<uint8_t> picture(4 * static_cast<size_t>(w) * h);
  fillPixels(picture.data(), static_cast<size_t>(w) * h, 33, rng);
  const std::vector<lut3d::Entry>& table = sharedTable(33);
  const lut3d::Params p{table.data(), 33};
  std::vector<uint8_t> want(picture.size());
  test::runFrame([&](const RowLaunch* l, int32_t a,
                     int32_t b) { lut3d::lut3d_row(p, l, a, b); },
                 picture.data(), want.data(), w, h, {1, 0, 0});
  for (const test::FrameDivision d :
       {test::FrameDivision{1, 0, 0}, test::FrameDivision{0, 0, 0},
        test::FrameDivision{3, 61, 17}, test::FrameDivision{0, 7, 13}}) {
    std::vector<uint8_t> got(picture);
    test::runFrame([&](const RowLaunch* l, int32_t a,
                       int32_t b) { lut3d::lut3d_row_simd(p, l, a, b); },
                   got.data(), got.data(), w, h, d);
    ASSERT_EQ(firstDifference(want, got), -1)
        << "threads " << d.threads << ", spans " << d.spanColumns << ", bands "
        << d.bandRows;
  }
}

}  // namespace
}  // namespace filmlook::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook {
namespace {

HWY_BEFORE_TEST(Lut3dSimd);
HWY_EXPORT_AND_TEST_P(Lut3dSimd, TestSpansMatchScalar);
HWY_EXPORT_AND_TEST_P(Lut3dSimd, TestInPlaceMatchesScalar);
HWY_EXPORT_AND_TEST_P(Lut3dSimd, TestFramesMatchAcrossThreadsAndBands);

}  // namespace
}  // namespace filmlook
#endif  // HWY_ONCE
