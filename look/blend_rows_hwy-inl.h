// blendRows (look/blend_rows.h) over vectors of 16-bit lanes, compiled once
// per Highway target: d = b - a; m = MulFixedPoint15(d, weight), which is
// (d x weight x 2 + 2^15) >> 16, the reference's (d x weight + 2^14) >> 15;
// out = DemoteTo(u8, (a + m + 64) >> 7). No lane leaves 16 bits and the
// demotion never saturates, so every target gives the reference's bytes.
// The elements past the last whole vector take the reference itself.
//
// ExpandRow gathers whole texels as 64-bit lanes (src[first[x]] and
// src[second[x]]), views them as 16-bit lanes (channel c of a texel is its
// lane c on a little-endian target) and computes p + MulFixedPoint15(q - p,
// weights) per lane: the reference's arithmetic.
#if defined(FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_
#undef FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_
#else
#define FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "look/blend_rows.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::look::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void BlendRows(const int16_t* HWY_RESTRICT a,
                      const int16_t* HWY_RESTRICT b, int16_t weight, size_t n,
                      uint8_t* HWY_RESTRICT out) {
  const hn::ScalableTag<int16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const size_t lanes = hn::Lanes(d16);
  const auto w = hn::Set(d16, weight);
  const auto half = hn::Set(d16, int16_t{64});
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto va = hn::LoadU(d16, a + i);
    const auto m = hn::MulFixedPoint15(hn::Sub(hn::LoadU(d16, b + i), va), w);
    const auto v = hn::ShiftRight<7>(hn::Add(hn::Add(va, m), half));
    hn::StoreU(hn::DemoteTo(d8, v), d8, out + i);
  }
  blendRows(a + i, b + i, weight, n - i, out + i);
}

inline void ExpandRow(const Texel* HWY_RESTRICT src,
                      const int32_t* HWY_RESTRICT first,
                      const int32_t* HWY_RESTRICT second,
                      const int16_t* HWY_RESTRICT weights, size_t width,
                      int16_t* HWY_RESTRICT out) {
#if HWY_TARGET == HWY_SCALAR
  // Vectors of one lane: a texel does not split into 16-bit lanes.
  expandRow(src, first, second, weights, width, out);
#else
  if constexpr (std::endian::native != std::endian::little) {
    expandRow(src, first, second, weights, width, out);
    return;
  }
  const hn::ScalableTag<int64_t> d64;
  const hn::Rebind<int32_t, decltype(d64)> d32;
  const hn::Repartition<int16_t, decltype(d64)> d16;
  const size_t lanes = hn::Lanes(d64);
  const auto* base = reinterpret_cast<const int64_t*>(src);
  size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    const auto i = hn::PromoteTo(d64, hn::LoadU(d32, first + x));
    const auto j = hn::PromoteTo(d64, hn::LoadU(d32, second + x));
    const auto p = hn::BitCast(d16, hn::GatherIndex(d64, base, i));
    const auto q = hn::BitCast(d16, hn::GatherIndex(d64, base, j));
    const auto w = hn::LoadU(d16, weights + 4 * x);
    hn::StoreU(hn::Add(p, hn::MulFixedPoint15(hn::Sub(q, p), w)), d16,
               out + 4 * x);
  }
  expandRow(src, first + x, second + x, weights + 4 * x, width - x,
            out + 4 * x);
#endif
}

}  // namespace filmlook::look::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
