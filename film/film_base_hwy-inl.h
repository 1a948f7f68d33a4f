// Vector forms of film_base's scalar operations (film/film_base.h,
// script/convert.h), for every Highway target. Each function gives, lane by
// lane, the bit pattern of its scalar twin for every input, NaN, infinities
// and subnormals included:
//
// - every product, sum and difference is one hn::Mul, hn::Add or hn::Sub,
//   in the scalar grouping (never MulAdd, which is fused on FMA targets);
// - clamps are a comparison and a select, so a NaN passes them (hn::Min and
//   hn::Max treat NaN differently on different targets);
// - float to int32 goes through ToInt, which gives the module's truncation,
//   saturation and NaN rules on every target (x86's cvttps gives 0x80000000
//   for NaN and for both overflows; other targets saturate or are undefined),
//   or through TruncateInRange where the lanes are known to be in range;
// - int32 and uint32 to float round to nearest as the scalar casts do.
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
#include "script/convert.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::film::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Truncation toward zero of lanes known to lie in (-2^31, 2^31), NaN
// excluded: there every target's conversion is exact, and on x86 the bare
// instruction skips hn::ConvertTo's fix-up of overflowed lanes.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> TruncateInRange(DF df, VF v) {
  const hn::RebindToSigned<DF> di;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  (void)df;
  if constexpr (sizeof(v.raw) == 16) {
    return hn::Vec<hn::RebindToSigned<DF>>{_mm_cvttps_epi32(v.raw)};
#if HWY_TARGET <= HWY_AVX2
  } else if constexpr (sizeof(v.raw) == 32) {
    return hn::Vec<hn::RebindToSigned<DF>>{_mm256_cvttps_epi32(v.raw)};
#endif
#if HWY_TARGET <= HWY_AVX3
  } else if constexpr (sizeof(v.raw) == 64) {
    return hn::Vec<hn::RebindToSigned<DF>>{_mm512_cvttps_epi32(v.raw)};
#endif
  } else {
    return hn::ConvertTo(di, v);
  }
#else
  (void)df;
  return hn::ConvertTo(di, v);
#endif
}

// script::toInt per lane: truncation toward zero; v >= 2^31 gives INT32_MAX,
// v <= -2^31 gives INT32_MIN, NaN gives 0. Only in-range values reach the
// hardware conversion, so no target's out-of-range behaviour shows.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> ToInt(DF df, VF v) {
  const hn::RebindToSigned<DF> di;
  const VF limit = hn::Set(df, 2147483648.0f);     // 2^31
  const auto inRange = hn::Lt(hn::Abs(v), limit);  // false for NaN
  auto i = TruncateInRange(df, hn::IfThenElseZero(inRange, v));
  i = hn::IfThenElse(hn::RebindMask(di, hn::Ge(v, limit)),
                     hn::Set(di, INT32_MAX), i);
  i = hn::IfThenElse(hn::RebindMask(di, hn::Le(v, hn::Set(df, -2147483648.0f))),
                     hn::Set(di, INT32_MIN), i);
  return i;
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
// x86's maxps(a, b) (kMax) or minps(a, b): a > b ? a : b or a < b ? a : b in
// each lane, exactly; so the second operand whenever either is NaN.
template <bool kMax, class VF>
HWY_INLINE VF X86MaxOrMin(VF a, VF b) {
  if constexpr (sizeof(a.raw) == 16) {
    return VF{kMax ? _mm_max_ps(a.raw, b.raw) : _mm_min_ps(a.raw, b.raw)};
#if HWY_TARGET <= HWY_AVX2
  } else if constexpr (sizeof(a.raw) == 32) {
    return VF{kMax ? _mm256_max_ps(a.raw, b.raw) : _mm256_min_ps(a.raw, b.raw)};
#endif
#if HWY_TARGET <= HWY_AVX3
  } else if constexpr (sizeof(a.raw) == 64) {
    return VF{kMax ? _mm512_max_ps(a.raw, b.raw) : _mm512_min_ps(a.raw, b.raw)};
#endif
  } else {
    static_assert(sizeof(a.raw) == 0, "no maxps or minps for this vector");
  }
}
template <class VF>
HWY_INLINE VF X86Max(VF a, VF b) {
  return X86MaxOrMin<true>(a, b);
}
template <class VF>
HWY_INLINE VF X86Min(VF a, VF b) {
  return X86MaxOrMin<false>(a, b);
}
#endif

// Clamp to [0, 1] by comparisons: below 0 gives 0, otherwise above 1 gives
// 1; a NaN passes unchanged.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF ClampUnit(DF df, VF v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  // max(0, v) is 0 > v ? 0 : v and min(1, m) is 1 < m ? 1 : m: with the
  // bound first, a NaN (and -0) comes back as it went in.
  return X86Min(hn::Set(df, 1.0f), X86Max(hn::Zero(df), v));
#else
  v = hn::IfThenZeroElse(hn::Lt(v, hn::Zero(df)), v);
  return hn::IfThenElse(hn::Gt(v, hn::Set(df, 1.0f)), hn::Set(df, 1.0f), v);
#endif
}

// script::unitFloatToByte per lane, as int32 0 .. 255: t = c * 255, then
// t + 0.5, each rounded; t < 0 and NaN give 0, t > 255 gives 255, otherwise
// t truncated.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> UnitFloatToLevel(DF df, VF c) {
  VF t = hn::Mul(c, hn::Set(df, 255.0f));
  t = hn::Add(t, hn::Set(df, 0.5f));
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  // max(t, 0) is t > 0 ? t : 0, which sends NaN to 0; then min(t, 255).
  t = X86Min(X86Max(t, hn::Zero(df)), hn::Set(df, 255.0f));
#else
  t = hn::IfThenElseZero(hn::Ge(t, hn::Zero(df)), t);  // < 0 and NaN: 0
  t = hn::IfThenElse(hn::Gt(t, hn::Set(df, 255.0f)), hn::Set(df, 255.0f), t);
#endif
  return TruncateInRange(df, t);  // t in [0, 255]
}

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
