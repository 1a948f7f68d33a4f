// film_base over vectors of N elements, one element per lane, compiled once
// per Highway target. Per element (x, y), in this order, every step rounded
// to single precision by itself:
//
//   tx = float(x) * overWm1 - 0.5      ty = float(y) * overHm1 - 0.5
//   a = fac1 * ty   b = fac0 * tx      d = a * a + b * b
//   p = approxPow(d)                   (film_base_hwy-inl.h)
//   q = clamp01(d * 7)   sm = (q * q) * (3 + q * -2)   keep = 1 - bs * sm
//   per channel: u = byte * K
//     mix = ua * (1 - blend) + ub * blend
//     c1 = ui * keep + (mix * bs) * sm
//   lum = ((c1R + c1G) + c1B) * 0.33333334   base = lum - sat * lum
//   c2 = clamp01(base + sat * c1)
//   h = (1 + p * -4.2) * 1.15          g = (1 - vs) + h * vs
//   level = unitFloatToByte(c2 * g)
//   out = (curve[2 levelR].byte0, curve[2 levelG].byte1,
//          curve[2 levelB].byte2, 255)
//
// The terms that depend on y or on the parameters alone (ty, a * a, 1 - blend,
// 1 - vs) are computed once per span by the same scalar operations. A span
// whose length is not a multiple of N ends with one vector over copies of
// its last elements, so every element takes the same path.
//
// Schedule: a span is cut into blocks of up to kBlockVectors vectors, and a
// block runs as five loops over its vectors (position and exponent; gain;
// blend; levels; tone curve) with the terms in between kept in BlockTerms.
// One vector's chain through approxPow is some 40 dependent operations, and
// a loop over whole elements kept the core's reorder window full of one
// chain. Measured on a 15-core AMD EPYC (Zen 3, AVX2) VM, 4000 x 3000, one
// thread: one loop 107 ms; three loops 67 ms; five loops 45 ms; with the
// tone curve by byte shuffles instead of byte loads and 16-vector blocks,
// 43 ms (about 280 megapixels/s; the scalar reference takes 555 ms).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "film/film_base_hwy.cc"
#include "film/film_base_hwy.h"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "film/film_base.h"
#include "film/film_base_hwy-inl.h"
#include "film/film_constants.h"
#include "runtime/allocation.h"
#include "script/convert-inl.h"

#ifndef FILMLOOK_FILM_BASE_HWY_SPAN_
#define FILMLOOK_FILM_BASE_HWY_SPAN_
namespace filmlook::film {
namespace {

// What one span needs besides its pixels, taken once from the parameters.
struct SpanTerms {
  float overWm1;
  float fac0;
  float aa;  // (fac1 * ty)^2 of the span's row
  float blurStrength;
  float blurBlend;
  float blurBlendInv;  // 1 - blurBlend
  float saturation;
  float vignetteStrength;
  float vignetteInv;  // 1 - vignetteStrength
  const uint8_t* curve;
  // When hasTone, the tone curve per channel: tone[c][v] = byte c of curve
  // texel 2v, for lookups by byte shuffles.
  bool hasTone;
  HWY_ALIGN uint8_t tone[3][256];
};

// Copying the curve into SpanTerms::tone (768 byte moves) pays for itself
// only over spans of a few hundred columns; shorter ones load the curve's
// bytes one by one.
constexpr size_t kToneColumns = 256;

SpanTerms spanTerms(const FilmBaseParams& p, uint32_t y, bool withTone) {
  SpanTerms s;
  s.overWm1 = p.overWm1;
  s.fac0 = p.vignetteStretchFac0;
  const float ty = script::indexToFloat(y) * p.overHm1 - 0.5f;
  const float a = p.vignetteStretchFac1 * ty;
  s.aa = a * a;
  s.blurStrength = p.blurStrength;
  s.blurBlend = p.blurBlend;
  s.blurBlendInv = 1.0f - p.blurBlend;
  s.saturation = p.saturation;
  s.vignetteStrength = p.vignetteStrength;
  s.vignetteInv = 1.0f - p.vignetteStrength;
  s.curve = p.curveLookupTexture->data();
  s.hasTone = withTone;
  if (s.hasTone) {
    for (int v = 0; v < 256; ++v) {
      for (int c = 0; c < 3; ++c) s.tone[c][v] = s.curve[8 * v + c];
    }
  }
  return s;
}

// Texel (x, y) of a blur image, y a picture row it holds:
// data + (y - firstRow) * stride + 4 * x.
const uint8_t* blurTexel(const Allocation* a, uint32_t x, uint32_t y) {
  const size_t row = static_cast<size_t>(y) -
                     static_cast<size_t>(static_cast<uint32_t>(a->firstRow()));
  return a->data() + row * static_cast<size_t>(a->stride()) +
         4 * static_cast<size_t>(x);
}

}  // namespace
}  // namespace filmlook::film
#endif  // FILMLOOK_FILM_BASE_HWY_SPAN_

HWY_BEFORE_NAMESPACE();
namespace filmlook::film::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;

// Whether this target looks the tone curve up by 16-byte shuffles (the
// portable targets load its bytes one by one).
#undef FILMLOOK_TONE_SHUFFLES
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
#define FILMLOOK_TONE_SHUFFLES 0
#else
#define FILMLOOK_TONE_SHUFFLES 1
#endif

// N Pixels, any alignment, one per uint32 lane (byte 0 lowest).
HWY_INLINE hn::Vec<DU> LoadPixels(const uint8_t* p) {
#if HWY_TARGET == HWY_SCALAR
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return hn::Set(DU(), v);
#else
  const hn::Repartition<uint8_t, DU> d8;
  return hn::BitCast(DU(), hn::LoadU(d8, p));
#endif
}

// Vectors per block (see the schedule above); 8 took 3 % longer, 4 took 6 %.
constexpr size_t kBlockVectors = 16;
constexpr size_t kBlockLanes = kBlockVectors * hn::MaxLanes(DF());

// Per-element terms of a block.
struct BlockTerms {
  HWY_ALIGN float g[kBlockLanes];            // vignette gain
  HWY_ALIGN float sm[kBlockLanes];           // blur weight
  HWY_ALIGN float keep[kBlockLanes];         // 1 - blurStrength * sm
  HWY_ALIGN float c1[3][kBlockLanes];        // blended R, G, B
  HWY_ALIGN uint32_t level[3][kBlockLanes];  // packed R, G, B, 0 .. 255
};

// The position terms of N elements from column x < 2^31 - N + 1, lanes at
// `at`, but for g, which holds approxPow's exponent E until Gain.
HWY_INLINE void Position(const SpanTerms& s, uint32_t x, BlockTerms& t,
                         size_t at) {
  const DF df;
  const DU du;
  const DI di;
  // Columns below 2^31 convert as signed values exactly as the unsigned
  // values they are. (Padding lanes of a span's last vector may wrap; they
  // are not written.)
  const auto cols = hn::Add(hn::Iota(du, 0), hn::Set(du, x));
  const auto tx = hn::Sub(
      hn::Mul(hn::ConvertTo(df, hn::BitCast(di, cols)), hn::Set(df, s.overWm1)),
      hn::Set(df, 0.5f));
  const auto b = hn::Mul(hn::Set(df, s.fac0), tx);
  const auto d = hn::Add(hn::Set(df, s.aa), hn::Mul(b, b));
  hn::Store(PowExponent(df, d), df, t.g + at);

  const auto q = ClampUnit(df, hn::Mul(d, hn::Set(df, 7.0f)));
  const auto sm =
      hn::Mul(hn::Mul(q, q),
              hn::Add(hn::Set(df, 3.0f), hn::Mul(q, hn::Set(df, -2.0f))));
  hn::Store(sm, df, t.sm + at);
  hn::Store(
      hn::Sub(hn::Set(df, 1.0f), hn::Mul(hn::Set(df, s.blurStrength), sm)), df,
      t.keep + at);
}

// The vignette gain g of N elements from their exponent E in t.g at `at`.
HWY_INLINE void Gain(const SpanTerms& s, BlockTerms& t, size_t at) {
  const DF df;
  const auto p = ApproxExp2AtLeastFloor(df, hn::Load(df, t.g + at));
  auto h = hn::Add(hn::Set(df, 1.0f), hn::Mul(p, hn::Set(df, k::kGainSlope)));
  h = hn::Mul(h, hn::Set(df, k::kGainCentre));
  hn::Store(hn::Add(hn::Set(df, s.vignetteInv),
                    hn::Mul(h, hn::Set(df, s.vignetteStrength))),
            df, t.g + at);
}

// The blended colour c1 of N elements from four bytes each of `in`, `blur1`
// and `blur2` (any alignment) and their blur weights, lanes at `at`.
HWY_INLINE void Blend(const SpanTerms& s, BlockTerms& t, size_t at,
                      const uint8_t* in, const uint8_t* blur1,
                      const uint8_t* blur2) {
  const DF df;
  hn::Vec<DF> ui[3], ua[3], ub[3];
  UnitRgb(df, LoadPixels(in), ui[0], ui[1], ui[2]);
  UnitRgb(df, LoadPixels(blur1), ua[0], ua[1], ua[2]);
  UnitRgb(df, LoadPixels(blur2), ub[0], ub[1], ub[2]);

  const auto bs = hn::Set(df, s.blurStrength);
  const auto sm = hn::Load(df, t.sm + at);
  const auto keep = hn::Load(df, t.keep + at);
  const auto blend = hn::Set(df, s.blurBlend);
  const auto blendInv = hn::Set(df, s.blurBlendInv);
  for (int c = 0; c < 3; ++c) {
    const auto mix = hn::Add(hn::Mul(ua[c], blendInv), hn::Mul(ub[c], blend));
    hn::Store(hn::Add(hn::Mul(ui[c], keep), hn::Mul(hn::Mul(mix, bs), sm)), df,
              t.c1[c] + at);
  }
}

// The packed levels of N elements from their c1 and g, lanes at `at`:
// saturation, gain and packing.
HWY_INLINE void Levels(const SpanTerms& s, BlockTerms& t, size_t at) {
  const DF df;
  const DU du;
  hn::Vec<DF> c1[3];
  for (int c = 0; c < 3; ++c) c1[c] = hn::Load(df, t.c1[c] + at);
  const auto sat = hn::Set(df, s.saturation);
  const auto lum =
      hn::Mul(hn::Add(hn::Add(c1[0], c1[1]), c1[2]), hn::Set(df, k::kThird));
  const auto base = hn::Sub(lum, hn::Mul(sat, lum));
  const auto g = hn::Load(df, t.g + at);
  for (int c = 0; c < 3; ++c) {
    const auto c2 = ClampUnit(df, hn::Add(base, hn::Mul(sat, c1[c])));
    hn::Store(hn::BitCast(du, UnitFloatToLevel(df, hn::Mul(c2, g))), du,
              t.level[c] + at);
  }
}

#if FILMLOOK_TONE_SHUFFLES
// table[v] for each byte v of `v`, table 256 bytes: the 16 rows of 16
// bytes are each looked up by the low nibble, and the four bits of the high
// nibble, moved to each byte's sign bit, pick among the rows in a tree.
template <class D8>
HWY_INLINE hn::Vec<D8> LookUp256(D8 d8, const uint8_t* table, hn::Vec<D8> v) {
  const hn::RebindToSigned<D8> di8;
  const hn::Repartition<uint16_t, D8> d16;
  const auto lo = hn::And(v, hn::Set(d8, 0x0F));
  // Bit 4 + k of each byte as its sign bit (a 16-bit shift moves each byte's
  // own bits into its sign bit; what crosses in from below does not reach it).
  auto bit4 = hn::BitCast(di8, hn::ShiftLeft<3>(hn::BitCast(d16, v)));
  auto bit5 = hn::BitCast(di8, hn::ShiftLeft<2>(hn::BitCast(d16, v)));
  auto bit6 = hn::BitCast(di8, hn::ShiftLeft<1>(hn::BitCast(d16, v)));
  auto bit7 = hn::BitCast(di8, v);
#if HWY_TARGET == HWY_SSSE3
  // Without blendv, IfNegativeThenElse selects by every bit of a lane.
  bit4 = hn::BroadcastSignBit(bit4);
  bit5 = hn::BroadcastSignBit(bit5);
  bit6 = hn::BroadcastSignBit(bit6);
  bit7 = hn::BroadcastSignBit(bit7);
#endif
  hn::Vec<decltype(di8)> rows[8];
  for (int j = 0; j < 8; ++j) {
    const auto even =
        hn::TableLookupBytes(hn::LoadDup128(d8, table + 32 * j), lo);
    const auto odd =
        hn::TableLookupBytes(hn::LoadDup128(d8, table + 32 * j + 16), lo);
    rows[j] = hn::IfNegativeThenElse(bit4, hn::BitCast(di8, odd),
                                     hn::BitCast(di8, even));
  }
  for (int j = 0; j < 4; ++j) {
    rows[j] = hn::IfNegativeThenElse(bit5, rows[2 * j + 1], rows[2 * j]);
  }
  for (int j = 0; j < 2; ++j) {
    rows[j] = hn::IfNegativeThenElse(bit6, rows[2 * j + 1], rows[2 * j]);
  }
  return hn::BitCast(d8, hn::IfNegativeThenElse(bit7, rows[1], rows[0]));
}

// The output Pixels of 4N elements whose levels are at `at`: each channel's
// levels of four vectors packed into the bytes of one (byte k of lane i:
// element at + k N + i), looked up by LookUp256, and unpacked.
HWY_INLINE void ToneFour(const SpanTerms& s, const BlockTerms& t, size_t at,
                         uint8_t* out) {
  const DU du;
  const hn::Repartition<uint8_t, DU> d8;
  const size_t n = hn::Lanes(du);
  hn::Vec<DU> tone[3];
  for (int c = 0; c < 3; ++c) {
    const uint32_t* lv = t.level[c] + at;
    const auto packed =
        hn::Or(hn::Or(hn::Load(du, lv), hn::ShiftLeft<8>(hn::Load(du, lv + n))),
               hn::Or(hn::ShiftLeft<16>(hn::Load(du, lv + 2 * n)),
                      hn::ShiftLeft<24>(hn::Load(du, lv + 3 * n))));
    tone[c] =
        hn::BitCast(du, LookUp256(d8, s.tone[c], hn::BitCast(d8, packed)));
  }
  // Byte k of each lane goes to the Pixel of element at + k N + i.
  const auto alpha = hn::Set(du, 0xFF000000u);
  const auto m0 = hn::Set(du, 0x000000FFu);
  const auto m1 = hn::Set(du, 0x0000FF00u);
  const auto m2 = hn::Set(du, 0x00FF0000u);
  const auto r = tone[0], g = tone[1], b = tone[2];
  const hn::Vec<DU> px[4] = {
      hn::Or(hn::Or(hn::And(r, m0), hn::And(hn::ShiftLeft<8>(g), m1)),
             hn::Or(hn::And(hn::ShiftLeft<16>(b), m2), alpha)),
      hn::Or(hn::Or(hn::And(hn::ShiftRight<8>(r), m0), hn::And(g, m1)),
             hn::Or(hn::And(hn::ShiftLeft<8>(b), m2), alpha)),
      hn::Or(hn::Or(hn::And(hn::ShiftRight<16>(r), m0),
                    hn::And(hn::ShiftRight<8>(g), m1)),
             hn::Or(hn::And(b, m2), alpha)),
      hn::Or(hn::Or(hn::ShiftRight<24>(r), hn::And(hn::ShiftRight<16>(g), m1)),
             hn::Or(hn::And(hn::ShiftRight<8>(b), m2), alpha)),
  };
  for (size_t k = 0; k < 4; ++k) {
    hn::StoreU(hn::BitCast(d8, px[k]), d8, out + 4 * k * n);
  }
}
#endif

// `vectors` (1 .. kBlockVectors) times N elements from column x, of which
// the first `count` are written to `out`. Every element is read before any is
// written, so `out` may be `in`.
HWY_INLINE void Block(const SpanTerms& s, uint32_t x, size_t vectors,
                      size_t count, const uint8_t* in, const uint8_t* blur1,
                      const uint8_t* blur2, uint8_t* out) {
  const size_t n = hn::Lanes(DF());
  BlockTerms t;
  for (size_t v = 0; v < vectors; ++v) {
    Position(s, x + static_cast<uint32_t>(v * n), t, v * n);
  }
  for (size_t v = 0; v < vectors; ++v) Gain(s, t, v * n);
  for (size_t v = 0; v < vectors; ++v) {
    const size_t at = v * n;
    Blend(s, t, at, in + 4 * at, blur1 + 4 * at, blur2 + 4 * at);
  }
  for (size_t v = 0; v < vectors; ++v) Levels(s, t, v * n);
  // Level v of channel c is byte c of curve texel 2v (byte offset 8v + c):
  // by byte shuffles four vectors at a time where the span has the tone
  // tables, otherwise by byte loads. (Three AVX2 gathers per vector took
  // 40 % of the kernel's time on Zen 3.)
  size_t i = 0;
#if FILMLOOK_TONE_SHUFFLES
  if (s.hasTone) {
    for (; i + 4 * n <= count; i += 4 * n) ToneFour(s, t, i, out + 4 * i);
  }
#endif
  const uint8_t* curve = s.curve;
  for (; i < count; ++i) {
    const uint32_t r = curve[8 * size_t{t.level[0][i]} + 0];
    const uint32_t g = curve[8 * size_t{t.level[1][i]} + 1];
    const uint32_t b = curve[8 * size_t{t.level[2][i]} + 2];
    const uint32_t px = r | g << 8 | b << 16 | 0xFF000000u;  // little-endian
    std::memcpy(out + 4 * i, &px, 4);
  }
}

void FilmBaseRow(const FilmBaseParams& p, const RowLaunch* launch, int32_t x1,
                 int32_t x2) {
  if (x1 >= x2) return;
  // Columns from 2^31 up (negative x1) never come from a launch; the
  // reference takes them, converting them as unsigned values.
  if (x1 < 0) {
    film_base_row(p, launch, x1, x2);
    return;
  }
  const uint32_t x0 = static_cast<uint32_t>(x1);
  const size_t count = static_cast<uint32_t>(x2) - x0;
  const SpanTerms s =
      spanTerms(p, launch->y, FILMLOOK_TONE_SHUFFLES && count >= kToneColumns);
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  const uint8_t* blur1 = blurTexel(p.blurLookupTexture1, x0, launch->y);
  const uint8_t* blur2 = blurTexel(p.blurLookupTexture2, x0, launch->y);

  const size_t n = hn::Lanes(DU());
  size_t i = 0;
  while (count - i >= n) {
    const size_t vectors = HWY_MIN((count - i) / n, kBlockVectors);
    Block(s, x0 + static_cast<uint32_t>(i), vectors, vectors * n, in + 4 * i,
          blur1 + 4 * i, blur2 + 4 * i, out + 4 * i);
    i += vectors * n;
  }
  if (i == count) return;
  // The last count - i < N elements, read through copies padded with zero
  // bytes. Their columns are below x2 + N, within 2^31 + N: the padded
  // lanes' positions may wrap but are not written.
  const size_t bytes = 4 * (count - i);
  HWY_ALIGN uint8_t tin[4 * hn::MaxLanes(DU())] = {};
  HWY_ALIGN uint8_t tb1[4 * hn::MaxLanes(DU())] = {};
  HWY_ALIGN uint8_t tb2[4 * hn::MaxLanes(DU())] = {};
  std::memcpy(tin, in + 4 * i, bytes);
  std::memcpy(tb1, blur1 + 4 * i, bytes);
  std::memcpy(tb2, blur2 + 4 * i, bytes);
  Block(s, x0 + static_cast<uint32_t>(i), 1, count - i, tin, tb1, tb2,
        out + 4 * i);
}

}  // namespace filmlook::film::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::film {

HWY_EXPORT(FilmBaseRow);

void film_base_row_simd(const FilmBaseParams& p, const RowLaunch* launch,
                        int32_t x1, int32_t x2) {
  HWY_DYNAMIC_DISPATCH(FilmBaseRow)(p, launch, x1, x2);
}

}  // namespace filmlook::film
#endif  // HWY_ONCE
