// blendRows (look/blend_rows.h) over vectors of 16-bit lanes, compiled once
// per Highway target: d = b - a; m = MulFixedPoint15(d, weight), which is
// (d x weight x 2 + 2^15) >> 16, the reference's (d x weight + 2^14) >> 15;
// out = DemoteTo(u8, (a + m + 64) >> 7). No lane leaves 16 bits and the
// demotion never saturates, so every target gives the reference's bytes.
// The elements past the last whole vector take the reference itself.
#if defined(FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_
#undef FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_
#else
#define FILMLOOK_LOOK_BLEND_ROWS_HWY_INL_H_
#endif

#include <hwy/highway.h>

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

}  // namespace filmlook::look::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
