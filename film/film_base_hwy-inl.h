// Vector forms of film_base's scalar operations (film/film_base.h), for
// every Highway target. Each function gives, lane by lane, the bit pattern
// of its scalar twin for every input, NaN, infinities and subnormals
// included: every product, sum and difference is one hn::Mul, hn::Add or
// hn::Sub, in the scalar grouping (never MulAdd, which is fused on FMA
// targets), and the conversions and clamps are the module's own
// (script/convert-inl.h).
//
// Include after hwy/highway.h, inside a foreach_target.h pass.
#if defined(FILMLOOK_FILM_BASE_HWY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef FILMLOOK_FILM_BASE_HWY_INL_H_
#undef FILMLOOK_FILM_BASE_HWY_INL_H_
#else
#define FILMLOOK_FILM_BASE_HWY_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "film/film_constants.h"
#include "script/convert-inl.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::film::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The module's conversions, as film_base's operations use them.
using script::HWY_NAMESPACE::ClampUnit;
using script::HWY_NAMESPACE::ToInt;
using script::HWY_NAMESPACE::TruncateInRange;
using script::HWY_NAMESPACE::UnitFloatToLevel;

// approxLog2 per lane: e = the biased exponent field - 127, r = the mantissa
// with exponent 0 (1 <= r < 2), z = r - 1.5 (exact), then
//   s = 0.4054651 + z * 0.6666667
//   s += z2 * -0.22222222;            s += (z * 0.09876543) * z2
//   s += z2 * (z2 * -0.049382716);    s += z2 * ((z * 0.026337449) * z2)
//   s += z2 * (z2 * (z2 * -0.014631916))
// and the result float(e) + s * 1.442695. Sign ignored; finite for all d.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF ApproxLog2(DF df, VF d) {
  const hn::RebindToUnsigned<DF> du;
  const hn::RebindToSigned<DF> di;
  const auto bits = hn::BitCast(du, d);
  const auto field = hn::And(hn::ShiftRight<23>(bits), hn::Set(du, 0xFFu));
  const auto e = hn::Sub(hn::BitCast(di, field), hn::Set(di, 127));
  const VF r = hn::BitCast(df, hn::Or(hn::And(bits, hn::Set(du, 0x007FFFFFu)),
                                      hn::Set(du, 0x3F800000u)));
  const VF z = hn::Sub(r, hn::Set(df, 1.5f));
  const VF z2 = hn::Mul(z, z);
  VF s = hn::Add(hn::Set(df, k::kLog0), hn::Mul(z, hn::Set(df, k::kLog1)));
  s = hn::Add(s, hn::Mul(z2, hn::Set(df, k::kLog2)));
  s = hn::Add(s, hn::Mul(hn::Mul(z, hn::Set(df, k::kLog3)), z2));
  s = hn::Add(s, hn::Mul(z2, hn::Mul(z2, hn::Set(df, k::kLog4))));
  s = hn::Add(s, hn::Mul(z2, hn::Mul(hn::Mul(z, hn::Set(df, k::kLog5)), z2)));
  s = hn::Add(s, hn::Mul(z2, hn::Mul(z2, hn::Mul(z2, hn::Set(df, k::kLog6)))));
  return hn::Add(hn::ConvertTo(df, e), hn::Mul(s, hn::Set(df, k::kInvLn2)));
}

// approxExp2's series and power of two for exponents e and n (see below);
// kLowN: whether n may lie below -127.
template <bool kLowN, class DF, class VF = hn::Vec<DF>, class VI>
HWY_INLINE VF Exp2WithN(DF df, VF e, VI n) {
  const hn::RebindToSigned<DF> di;
  const VF f = hn::Sub(e, hn::ConvertTo(df, n));
  const VF t = hn::Mul(f, hn::Set(df, k::kExpScale));
  const VF t2 = hn::Mul(t, t);
  const VF t3 = hn::Mul(t, t2);
  const VF t4 = hn::Mul(t2, t2);
  VF w = hn::Add(t, hn::Set(df, 1.0f));
  w = hn::Add(w, hn::Mul(t2, hn::Set(df, 0.5f)));
  w = hn::Add(w, hn::Mul(t3, hn::Set(df, k::kExp3)));
  w = hn::Add(w, hn::Mul(t4, hn::Set(df, k::kExp4)));
  // n + 127 may wrap only where n > 128, whose lanes take 255 instead.
  auto biased = hn::Add(n, hn::Set(di, 127));
  if (kLowN) biased = hn::IfThenZeroElse(hn::Lt(n, hn::Set(di, -127)), biased);
  biased =
      hn::IfThenElse(hn::Gt(n, hn::Set(di, 128)), hn::Set(di, 255), biased);
  const VF pow2n = hn::BitCast(df, hn::ShiftLeft<23>(biased));
  return hn::Mul(pow2n, w);
}

// approxExp2 per lane, for every e: i = toInt(e); n = i - 1 when
// INT32_MIN < i < 0, else i; f = e - float(n); t = f * 0.694, t2 = t * t,
// t3 = t * t2, t4 = t2 * t2;
//   w = ((t + 1 + t2 * 0.5) + t3 * 0.166666) + t4 * 0.0416666
// and the result 2^n * w, 2^n built as the bit pattern (n + 127) << 23 with
// the field held to 0 (n < -127) and 255 (n > 128) as the scalar does.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF ApproxExp2(DF df, VF e) {
  const hn::RebindToSigned<DF> di;
  const auto i = ToInt(df, e);
  const auto lower =
      hn::And(hn::Lt(i, hn::Zero(di)), hn::Gt(i, hn::Set(di, INT32_MIN)));
  return Exp2WithN<true>(df, e, hn::Add(i, hn::VecFromMask(di, lower)));
}

// approxExp2 for e in [-125, 2^31): the same bits with less work, as there
// toInt(e) is a plain truncation, i - 1 cannot overflow and n >= -126.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF ApproxExp2AtLeastFloor(DF df, VF e) {
  const auto i = TruncateInRange(df, e);
  return Exp2WithN<false>(df, e,
                          hn::Add(i, hn::ShiftRight<31>(i)));  // -1 where i < 0
}

// approxPow's exponent per lane: E = approxLog2(d) * 1.35, raised to -125
// unless greater. approxLog2 is below 129 for every d, so E lies in
// [-125, 175).
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF PowExponent(DF df, VF d) {
  const VF floor = hn::Set(df, k::kPowFloor);
  const VF e = hn::Mul(ApproxLog2(df, d), hn::Set(df, k::kPowExponent));
  return hn::IfThenElse(hn::Gt(e, floor), e, floor);
}

// approxPow per lane: approxExp2 of PowExponent(d).
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF ApproxPow(DF df, VF d) {
  return ApproxExp2AtLeastFloor(df, PowExponent(df, d));
}

// Bytes 0, 1 and 2 of Pixels held one per uint32 lane (byte 0 lowest: the
// lanes are little-endian on every Highway target) as unit values s * K.
// Byte k is taken in place, as s * 2^(8k), and scaled by K * 2^(-8k): both
// factors are exact powers-of-two multiples of s and K, so the one rounded
// product has the bits of float(s) * K.
template <class DF, class VU, class VF = hn::Vec<DF>>
HWY_INLINE void UnitRgb(DF df, VU px, VF& r, VF& g, VF& b) {
  const hn::RebindToUnsigned<DF> du;
  const hn::RebindToSigned<DF> di;
  const auto field = [&](uint32_t mask) {
    return hn::ConvertTo(df, hn::BitCast(di, hn::And(px, hn::Set(du, mask))));
  };
  r = hn::Mul(field(0x000000FFu), hn::Set(df, script::kUnit));
  g = hn::Mul(field(0x0000FF00u), hn::Set(df, script::kUnit * 0x1p-8f));
  b = hn::Mul(field(0x00FF0000u), hn::Set(df, script::kUnit * 0x1p-16f));
}

}  // namespace filmlook::film::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard toggled per target
