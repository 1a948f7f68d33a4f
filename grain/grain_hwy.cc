// grain over vectors of N lanes, compiled once per Highway target, in the
// scalar reference's operations and order (grain/grain.h):
//
//   per lattice column i of a chunk, one lane each:
//     column_i = wy_0 * g(i, j0) + wy_1 * g(i, j0 + 1) + ...   (left to right)
//     g = float(int32(lowbias32(i + rowKey_j))) * 2^-31
//   per pixel, one lane each:
//     n = wx_0 * column[first] + wx_1 * column[first + 1] + ...
//     Y = (77 R + 150 G + 29 B + 128) >> 8    u = float(Y) * (1/255)
//     s = a + u * (b + u * c), 0 unless above 0
//     per channel: levelFloatToByte((float(byte) + n_c * s) + 0.5)
//
// Every product and sum is one hn::Mul or hn::Add (never MulAdd), lattice
// columns are fetched by gathers, and a chunk's last pixels run through
// copies padded to a whole vector, so every pixel takes the same path.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grain/grain_hwy.cc"
#include "grain/grain_hwy.h"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "grain/grain.h"
#include "grain/grain_constants.h"

#ifndef FILMLOOK_GRAIN_HWY_ONCE_
#define FILMLOOK_GRAIN_HWY_ONCE_
namespace filmlook::grain {
namespace {

constexpr int32_t kMaxTaps = static_cast<int32_t>(kMaxCellsPerPixel) + 4;
// Pixels per chunk; the lattice columns of a chunk, with room for a whole
// vector past the last.
constexpr int32_t kChunk = 128;
constexpr int32_t kChunkColumns = kChunk * (kMaxTaps - 4) + kMaxTaps + 64;

}  // namespace
}  // namespace filmlook::grain
#endif  // FILMLOOK_GRAIN_HWY_ONCE_

HWY_BEFORE_NAMESPACE();
namespace filmlook::grain::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;

HWY_INLINE VU Lowbias32(VU v) {
  const DU du;
  v = hn::Xor(v, hn::ShiftRight<16>(v));
  v = hn::Mul(v, hn::Set(du, k::kMix1));
  v = hn::Xor(v, hn::ShiftRight<15>(v));
  v = hn::Mul(v, hn::Set(du, k::kMix2));
  return hn::Xor(v, hn::ShiftRight<16>(v));
}

// g(i, j) for the lattice columns `cols` of the row whose key is rowKey.
HWY_INLINE VF Value(VU cols, uint32_t rowKey) {
  const DF df;
  const DI di;
  const VU h = Lowbias32(hn::Add(cols, hn::Set(DU(), rowKey)));
  return hn::Mul(hn::ConvertTo(df, hn::BitCast(di, h)),
                 hn::Set(df, k::kHashScale));
}

// Lattice columns base .. base + count - 1 of one field, rounded up to whole
// vectors, into `out`.
HWY_INLINE void Columns(const uint32_t* rowKeys, const float* wy, int32_t taps,
                        int32_t base, int32_t count, float* out) {
  const DF df;
  const DU du;
  const int32_t n = static_cast<int32_t>(hn::Lanes(df));
  const VU iota = hn::Iota(du, 0);
  for (int32_t i = 0; i < count; i += n) {
    const VU cols =
        hn::Add(iota, hn::Set(du, static_cast<uint32_t>(base + i)));
    VF v = hn::Mul(hn::Set(df, wy[0]), Value(cols, rowKeys[0]));
    for (int32_t t = 1; t < taps; ++t) {
      v = hn::Add(v, hn::Mul(hn::Set(df, wy[t]), Value(cols, rowKeys[t])));
    }
    hn::StoreU(v, df, out + i);
  }
}

// The field's mean over N pixels whose first lattice columns, less the
// chunk's base, are `at`; weight t of lane k at weights[t * stride + k].
HWY_INLINE VF Noise(const float* columns, VI at, const float* weights,
                    size_t stride, int32_t taps) {
  const DF df;
  const DI di;
  VF v = hn::Mul(hn::LoadU(df, weights), hn::GatherIndex(df, columns, at));
  for (int32_t t = 1; t < taps; ++t) {
    const VI idx = hn::Add(at, hn::Set(di, t));
    v = hn::Add(v, hn::Mul(hn::LoadU(df, weights + t * stride),
                           hn::GatherIndex(df, columns, idx)));
  }
  return v;
}

// levelFloatToByte(v) per lane as uint32 0 .. 255: below 0 and NaN give 0,
// above 255 gives 255, otherwise v truncated.
HWY_INLINE VU LevelToByte(VF v) {
  const DF df;
  v = hn::IfThenElseZero(hn::Ge(v, hn::Zero(df)), v);
  v = hn::IfThenElse(hn::Gt(v, hn::Set(df, 255.0f)), hn::Set(df, 255.0f), v);
  return hn::BitCast(DU(), hn::ConvertTo(DI(), v));  // v in [0, 255]
}

// N Pixels, any alignment, one per uint32 lane (byte 0 lowest).
HWY_INLINE VU LoadPixels(const uint8_t* p) {
#if HWY_TARGET == HWY_SCALAR
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return hn::Set(DU(), v);
#else
  const hn::Repartition<uint8_t, DU> d8;
  return hn::BitCast(DU(), hn::LoadU(d8, p));
#endif
}

HWY_INLINE void StorePixels(VU v, uint8_t* p) {
#if HWY_TARGET == HWY_SCALAR
  const uint32_t bits = hn::GetLane(v);
  std::memcpy(p, &bits, sizeof bits);
#else
  const hn::Repartition<uint8_t, DU> d8;
  hn::StoreU(hn::BitCast(d8, v), d8, p);
#endif
}

// N Pixels from `in` to `out` (any alignment) with their noise n[f].
HWY_INLINE void Apply(const GrainParams& p, int fields, const VF* n,
                      const uint8_t* in, uint8_t* out) {
  const DF df;
  const DU du;
  const DI di;
  const VU px = LoadPixels(in);
  const VU m = hn::Set(du, 0xFFu);
  const VU ch[3] = {hn::And(px, m), hn::And(hn::ShiftRight<8>(px), m),
                    hn::And(hn::ShiftRight<16>(px), m)};
  VU luma = hn::Mul(ch[0], hn::Set(du, k::kLumaR));
  luma = hn::Add(luma, hn::Mul(ch[1], hn::Set(du, k::kLumaG)));
  luma = hn::Add(luma, hn::Mul(ch[2], hn::Set(du, k::kLumaB)));
  luma = hn::ShiftRight<8>(hn::Add(luma, hn::Set(du, 128u)));
  const VF u =
      hn::Mul(hn::ConvertTo(df, hn::BitCast(di, luma)), hn::Set(df, k::kInv255));
  VF s = hn::Add(hn::Set(df, p.a),
                 hn::Mul(u, hn::Add(hn::Set(df, p.b),
                                    hn::Mul(u, hn::Set(df, p.c)))));
  s = hn::IfThenElseZero(hn::Gt(s, hn::Zero(df)), s);
  VU result = hn::And(px, hn::Set(du, 0xFF000000u));
  for (int c = 0; c < 3; ++c) {
    const VF nc = fields == 1
                      ? n[0]
                      : hn::Add(hn::Mul(n[0], hn::Set(df, p.mono)),
                                hn::Mul(n[c + 1], hn::Set(df, p.colour)));
    VF v = hn::Add(hn::ConvertTo(df, hn::BitCast(di, ch[c])), hn::Mul(nc, s));
    v = hn::Add(v, hn::Set(df, 0.5f));
    const VU b = LevelToByte(v);
    result = hn::Or(result, c == 0   ? b
                            : c == 1 ? hn::ShiftLeft<8>(b)
                                     : hn::ShiftLeft<16>(b));
  }
  StorePixels(result, out);
}

void GrainRow(const GrainParams& p, const RowLaunch* launch, int32_t x1,
              int32_t x2) {
  if (x1 >= x2) return;
  const DF df;
  const DI di;
  const int32_t n = static_cast<int32_t>(hn::Lanes(df));
  const GrainAxis& cols = p.columns;
  const int32_t taps = cols.taps;
  float wy[kMaxTaps];
  const int32_t j0 =
      axisTaps(p.cellsPerPixel, p.invCellsPerPixel, taps, launch->y, wy);
  const int fields = p.colour == 0.0f ? 1 : 4;
  uint32_t rowKeys[4][kMaxTaps];
  for (int f = 0; f < fields; ++f) {
    for (int32_t t = 0; t < taps; ++t) {
      rowKeys[f][t] = grainRowKey(p.fieldKeys[f], j0 + t);
    }
  }
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  HWY_ALIGN float columns[4][kChunkColumns];
  for (int32_t c0 = x1; c0 < x2; c0 += kChunk) {
    const int32_t c1 = std::min(x2, c0 + kChunk);
    const int32_t base = cols.first[c0];
    const int32_t count = cols.first[c1 - 1] + taps - base;
    for (int f = 0; f < fields; ++f) {
      Columns(rowKeys[f], wy, taps, base, count, columns[f]);
    }
    const size_t stride = static_cast<size_t>(cols.count);
    int32_t x = c0;
    VF noise[4];
    for (; x + n <= c1; x += n) {
      const VI at =
          hn::Sub(hn::LoadU(di, cols.first.data() + x), hn::Set(di, base));
      for (int f = 0; f < fields; ++f) {
        noise[f] = Noise(columns[f], at, cols.weights.data() + x, stride, taps);
      }
      Apply(p, fields, noise, in + 4 * (x - x1), out + 4 * (x - x1));
    }
    if (x == c1) continue;
    // The chunk's last c1 - x < N pixels, through copies padded with the
    // last pixel's first column and zero weights.
    const int32_t rest = c1 - x;
    HWY_ALIGN int32_t first[hn::MaxLanes(di)];
    HWY_ALIGN float weights[kMaxTaps][hn::MaxLanes(df)] = {};
    for (int32_t k = 0; k < n; ++k) {
      first[k] = cols.first[x + std::min(k, rest - 1)];
    }
    for (int32_t t = 0; t < taps; ++t) {
      for (int32_t k = 0; k < rest; ++k) {
        weights[t][k] = cols.weights[t * stride + x + k];
      }
    }
    const VI at = hn::Sub(hn::Load(di, first), hn::Set(di, base));
    for (int f = 0; f < fields; ++f) {
      noise[f] = Noise(columns[f], at, weights[0], hn::MaxLanes(df), taps);
    }
    HWY_ALIGN uint8_t tin[4 * hn::MaxLanes(df)] = {};
    HWY_ALIGN uint8_t tout[4 * hn::MaxLanes(df)];
    std::memcpy(tin, in + 4 * (x - x1), 4 * static_cast<size_t>(rest));
    Apply(p, fields, noise, tin, tout);
    std::memcpy(out + 4 * (x - x1), tout, 4 * static_cast<size_t>(rest));
  }
}

}  // namespace filmlook::grain::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::grain {

HWY_EXPORT(GrainRow);

void grain_row_simd(const GrainParams& params, const RowLaunch* launch,
                    int32_t x1, int32_t x2) {
  HWY_DYNAMIC_DISPATCH(GrainRow)(params, launch, x1, x2);
}

}  // namespace filmlook::grain
#endif  // HWY_ONCE
