// halation over the bytes of a span, one byte a 16-bit lane, compiled once
// per Highway target: for the R, G and B bytes
//
//   out = in + MulHigh((255 - in) * G, A)      (the high half of a 32-bit
//                                               product: >> 16)
//
// (255 - in) * G <= 65025 fits the lane, A <= 256 too, and the sum is at
// most 255, so every step is exact and gives the scalar reference's bytes;
// alpha lanes take a glow of 0. A span's last bytes run through a copy
// padded to a whole vector.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "halation/halation_hwy.cc"
#include "halation/halation_hwy.h"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace filmlook::halation::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<uint16_t>;
using D8 = hn::Rebind<uint8_t, D16>;

// Lanes(D16) bytes of the span; `alpha` marks their alpha lanes, which take
// a glow of 0.
HWY_INLINE void Bytes(const uint8_t* in, const uint8_t* glow,
                      hn::Mask<D16> alpha, hn::Vec<D16> strength,
                      uint8_t* out) {
  const D16 d16;
  const D8 d8;
  const hn::RebindToSigned<D16> di16;
  const auto v = hn::PromoteTo(d16, hn::LoadU(d8, in));
  const auto g = hn::IfThenZeroElse(alpha, hn::PromoteTo(d16, hn::LoadU(d8, glow)));
  const auto product = hn::Mul(hn::Sub(hn::Set(d16, 255), v), g);
  const auto sum = hn::Add(v, hn::MulHigh(product, strength));
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, sum)), d8, out);
}

void HalationRow(const HalationParams& p, const RowLaunch* launch, int32_t x1,
                 int32_t x2) {
  if (x1 >= x2) return;
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  const uint8_t* glow = p.glow +
                        (static_cast<ptrdiff_t>(launch->y) - p.glowFirstRow) * p.glowStride +
                        4 * static_cast<ptrdiff_t>(x1);
  const D16 d16;
  const auto a = hn::Set(d16, static_cast<uint16_t>(p.strength));
  const size_t n = hn::Lanes(d16);
  // The alpha lanes of a vector from byte i: the same for every i when the
  // lane count is a multiple of 4 (every target but HWY_SCALAR's one lane).
  const auto alphaAt = [&](size_t i) {
    return hn::Eq(hn::And(hn::Add(hn::Iota(d16, 0),
                                  hn::Set(d16, static_cast<uint16_t>(i))),
                          hn::Set(d16, 3)),
                  hn::Set(d16, 3));
  };
  const auto alpha = alphaAt(0);
  const size_t bytes = 4 * static_cast<size_t>(x2 - x1);
  size_t i = 0;
  for (; i + n <= bytes; i += n) {
    Bytes(in + i, glow + i, n % 4 == 0 ? alpha : alphaAt(i), a, out + i);
  }
  if (i == bytes) return;
  HWY_ALIGN uint8_t tin[hn::MaxLanes(D16())] = {};
  HWY_ALIGN uint8_t tglow[hn::MaxLanes(D16())] = {};
  HWY_ALIGN uint8_t tout[hn::MaxLanes(D16())];
  std::memcpy(tin, in + i, bytes - i);
  std::memcpy(tglow, glow + i, bytes - i);
  Bytes(tin, tglow, n % 4 == 0 ? alpha : alphaAt(i), a, tout);
  std::memcpy(out + i, tout, bytes - i);
}

}  // namespace filmlook::halation::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::halation {

HWY_EXPORT(HalationRow);

void halation_row_simd(const HalationParams& params, const RowLaunch* launch,
                       int32_t x1, int32_t x2) {
  HWY_DYNAMIC_DISPATCH(HalationRow)(params, launch, x1, x2);
}

}  // namespace filmlook::halation
#endif  // HWY_ONCE
