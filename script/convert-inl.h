// The conversions output bytes depend on, written once: the scalar rules
// (namespace filmlook::script) and, beside each, its vector twin for every
// Highway target (namespace filmlook::script::HWY_NAMESPACE). Every rule is
// defined for every float, NaN and infinities included (a plain C++ cast of
// an out-of-range float is undefined), and each vector twin gives, lane by
// lane, the bit pattern of its scalar rule:
//
// - truncation goes through ToInt, which gives the same saturation and NaN
//   results on every target (x86's cvttps gives 0x80000000 for NaN and for
//   both overflows; other targets saturate or are undefined), or through
//   TruncateInRange where the lanes are known to lie in range;
// - clamps are comparisons and selects, so a NaN passes them (hn::Min and
//   hn::Max treat NaN differently on different targets); on x86 the bare
//   maxps / minps, whose NaN rule is exact, stand in for them;
// - every product and sum is one hn::Mul or hn::Add, never MulAdd (fused on
//   FMA targets); int32 and uint32 convert to float rounded to nearest as
//   the scalar casts do.
//
// Kernels include script/convert.h for the scalar rules; a Highway body
// includes this file after hwy/highway.h, inside each foreach_target.h pass,
// for both. tests/convert_simd_test.cc compares the twins on every target.

// --- The scalar rules -------------------------------------------------------
#ifndef FILMLOOK_SCRIPT_CONVERT_SCALAR_
#define FILMLOOK_SCRIPT_CONVERT_SCALAR_

#include <bit>
#include <cstdint>

namespace filmlook::script {

// K: the single-precision value nearest to 1/255 (bits 0x3B808081). A byte s
// becomes the unit value s x K, by multiplication.
inline constexpr float kUnit = std::bit_cast<float>(0x3B808081u);

// Truncates toward zero; NaN gives 0; values at or above 2^31 give
// 2^31 - 1, values at or below -2^31 give -2^31.
inline int32_t toInt(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// Converts a value on the 0 to 255 scale: t < 0 gives 0, t > 255 gives 255,
// otherwise t truncated (7.9 gives 7); NaN gives 0.
inline uint8_t levelFloatToByte(float t) {
  if (t < 0.0f) return 0;
  if (t > 255.0f) return 255;
  if (!(t == t)) return 0;
  return static_cast<uint8_t>(static_cast<int32_t>(t));
}

// Packs a unit value c into a byte: t = c x 255, then t + 0.5, each rounded;
// then levelFloatToByte(t): t < 0 gives 0, t > 255 gives 255, otherwise t
// truncated; NaN gives 0.
inline uint8_t unitFloatToByte(float c) {
  float t = c * 255.0f;
  t = t + 0.5f;
  return levelFloatToByte(t);
}

// Clamp to [0, 1] by comparisons: below 0 gives 0, otherwise above 1 gives
// 1; a NaN (and -0) passes unchanged.
inline float clampUnit(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

// Column and row indices convert to float as unsigned 32-bit values.
inline float indexToFloat(uint32_t i) { return static_cast<float>(i); }

}  // namespace filmlook::script

#endif  // FILMLOOK_SCRIPT_CONVERT_SCALAR_

// --- Their vector twins, once per Highway target ----------------------------
#if defined(HWY_HIGHWAY_INCLUDED)
#if defined(FILMLOOK_SCRIPT_CONVERT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef FILMLOOK_SCRIPT_CONVERT_INL_H_
#undef FILMLOOK_SCRIPT_CONVERT_INL_H_
#else
#define FILMLOOK_SCRIPT_CONVERT_INL_H_
#endif

HWY_BEFORE_NAMESPACE();
namespace filmlook::script::HWY_NAMESPACE {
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

// toInt per lane: truncation toward zero; v >= 2^31 gives INT32_MAX,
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

// clampUnit per lane: below 0 gives 0, otherwise above 1 gives 1; a NaN
// (and -0) passes unchanged.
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

// levelFloatToByte per lane, as int32 0 .. 255: t < 0 and NaN give 0,
// t > 255 gives 255, otherwise t truncated.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> LevelFloatToLevel(DF df, VF t) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  // max(t, 0) is t > 0 ? t : 0, which sends NaN to 0; then min(t, 255).
  t = X86Min(X86Max(t, hn::Zero(df)), hn::Set(df, 255.0f));
#else
  t = hn::IfThenElseZero(hn::Ge(t, hn::Zero(df)), t);  // < 0 and NaN: 0
  t = hn::IfThenElse(hn::Gt(t, hn::Set(df, 255.0f)), hn::Set(df, 255.0f), t);
#endif
  return TruncateInRange(df, t);  // t in [0, 255]
}

// unitFloatToByte per lane, as int32 0 .. 255: t = c * 255, then t + 0.5,
// each rounded, then LevelFloatToLevel(t).
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> UnitFloatToLevel(DF df, VF c) {
  VF t = hn::Mul(c, hn::Set(df, 255.0f));
  t = hn::Add(t, hn::Set(df, 0.5f));
  return LevelFloatToLevel(df, t);
}

// indexToFloat per lane: x as an unsigned 32-bit value, rounded to nearest
// as the scalar conversion: hi x 65536 and lo are exact, their sum is
// rounded once.
template <class DF, class VU = hn::Vec<hn::RebindToUnsigned<DF>>>
HWY_INLINE hn::Vec<DF> IndexToFloat(DF df, VU x) {
  const hn::RebindToSigned<DF> di;
  const hn::RebindToUnsigned<DF> du;
  const auto hi = hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<16>(x)));
  const auto lo =
      hn::ConvertTo(df, hn::BitCast(di, hn::And(x, hn::Set(du, 0xFFFFu))));
  return hn::Add(hn::Mul(hi, hn::Set(df, 65536.0f)), lo);
}

}  // namespace filmlook::script::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard toggled per target
#endif  // HWY_HIGHWAY_INCLUDED
