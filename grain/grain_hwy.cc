// grain over vectors of N lanes, compiled once per Highway target, in the
// scalar reference's operations and order (grain/grain.h):
//
//   per lattice column i of a chunk, one lane each:
//     column_i = wy_0 * g(i, j0) + wy_1 * g(i, j0 + 1) + ...   (left to right)
//     g = float(int32(lowbias32(i + rowKey_j))) * 2^-31
//   per pixel, one lane each:
//     n = wx_0 * column[first] + wx_1 * column[first + 1] + ...
//     Y = (R + 2 G + B + 2) >> 2
//     S = a + float(Y) * (b + float(Y) * c), 0 unless above 0
//     per channel: d = (toInt(n_c * S) + 128) >> 8, out = clamp(byte + d)
//
// Every product and sum is one hn::Mul or hn::Add (never MulAdd), lattice
// columns are fetched by lane permutations or gathers (the same values),
// and a chunk's last pixels run through
// copies padded to a whole vector, so every pixel takes the same path.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grain/grain_hwy.cc"
#include "grain/grain_hwy.h"

#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "grain/grain.h"
#include "grain/grain_constants.h"
#include "script/convert-inl.h"

#ifndef FILMLOOK_GRAIN_HWY_ONCE_
#define FILMLOOK_GRAIN_HWY_ONCE_
namespace filmlook::grain {
namespace {

constexpr int32_t kMaxTaps = static_cast<int32_t>(kMaxCellsPerPixel) + 4;
// The lattice columns of a chunk of a span, and room for the two whole
// vectors past the last a tap's lane permutations may load. A chunk holds
// as many pixels as its columns allow (at least kMinChunk), so that most
// spans are one chunk: the columns are stored long before the pixels load
// them (a load that straddles stores still in flight waits for them, which
// cost a third of the kernel's time in chunks of 128 pixels).
constexpr int32_t kRoom = 2 * static_cast<int32_t>(HWY_MAX_BYTES / sizeof(float));
constexpr int32_t kMinChunk = 128;
constexpr int32_t kChunkColumns =
    std::max<int32_t>(kMinChunk * (kMaxTaps - 4) + kMaxTaps, 4096) + kRoom;

// Lattice rows a thread hashed last, kept for the pixel rows after, which
// read most of the same ones (a lattice row serves about 3.4 / p pixel
// rows, 8 at p = 0.4). A row's values depend on nothing but its field key,
// its index and the columns, so what is kept changes no byte; it only saves
// the hashing (12 MP on one thread: mono 4.5 -> 4.25 ms, colour 12.7 ->
// 10.1 ms). About 130 KiB a thread that runs grain, freed when it ends.
struct LatticeRows {
  static constexpr int kSlots = 16;  // colour grain: 4 fields x 4 rows
  // Columns a slot holds: a whole span of a 4000-pixel frame at size 1
  // (1604 columns) and more, with a vector past the end.
  static constexpr int32_t kColumns =
      2048 + static_cast<int32_t>(HWY_MAX_BYTES / sizeof(float));
  struct Slot {
    uint32_t fieldKey = 0;
    int32_t j = 0;
    int32_t start = 0;
    int32_t length = -1;  // none held
    uint64_t used = 0;
  };
  Slot slots[kSlots];
  uint64_t clock = 0;
  float values[kSlots][kColumns];
};

// This thread's rows, made on first use; null when there is no memory for
// them (the rows are then hashed for every pixel row).
inline LatticeRows* threadLatticeRows() {
  static thread_local std::unique_ptr<LatticeRows> rows(new (std::nothrow)
                                                            LatticeRows);
  return rows.get();
}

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
using script::HWY_NAMESPACE::TruncateInRange;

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

// The same from rows of g held from lattice column `from` on: rows[t][i] is
// g(from + i, j0 + t); kRows the rows' count, or 0 for `taps` of them.
template <int32_t kRows>
HWY_INLINE void ColumnsHeldOf(const float* const* rows, const float* wy,
                              int32_t taps, int32_t from, int32_t count,
                              float* out) {
  const DF df;
  const int32_t n = static_cast<int32_t>(hn::Lanes(df));
  if constexpr (kRows != 0) {
    // The rows' weights and starts held in registers across the columns.
    VF w[kRows];
    const float* r[kRows];
    for (int32_t t = 0; t < kRows; ++t) {
      w[t] = hn::Set(df, wy[t]);
      r[t] = rows[t] + from;
    }
    for (int32_t i = 0; i < count; i += n) {
      VF v = hn::Mul(w[0], hn::LoadU(df, r[0] + i));
      for (int32_t t = 1; t < kRows; ++t) {
        v = hn::Add(v, hn::Mul(w[t], hn::LoadU(df, r[t] + i)));
      }
      hn::StoreU(v, df, out + i);
    }
    return;
  }
  for (int32_t i = 0; i < count; i += n) {
    VF v = hn::Mul(hn::Set(df, wy[0]), hn::LoadU(df, rows[0] + from + i));
    for (int32_t t = 1; t < taps; ++t) {
      v = hn::Add(v, hn::Mul(hn::Set(df, wy[t]),
                             hn::LoadU(df, rows[t] + from + i)));
    }
    hn::StoreU(v, df, out + i);
  }
}

HWY_INLINE void ColumnsHeld(const float* const* rows, const float* wy,
                            int32_t taps, int32_t from, int32_t count,
                            float* out) {
  if (taps == 3) return ColumnsHeldOf<3>(rows, wy, taps, from, count, out);
  if (taps == 4) return ColumnsHeldOf<4>(rows, wy, taps, from, count, out);
  ColumnsHeldOf<0>(rows, wy, taps, from, count, out);
}

// g(start + i, j) for i in [0, length), rounded up to whole vectors: the
// lattice row held in `cache`, hashed into its least recently used slot when
// none holds those columns.
HWY_INLINE const float* HeldRow(LatticeRows& cache, uint32_t fieldKey,
                                int32_t j, int32_t start, int32_t length) {
  const DF df;
  const DU du;
  const int32_t n = static_cast<int32_t>(hn::Lanes(df));
  ++cache.clock;
  LatticeRows::Slot* oldest = &cache.slots[0];
  for (int k = 0; k < LatticeRows::kSlots; ++k) {
    LatticeRows::Slot& s = cache.slots[k];
    if (s.length >= 0 && s.fieldKey == fieldKey && s.j == j &&
        s.start <= start && start + length <= s.start + s.length) {
      s.used = cache.clock;
      return cache.values[k] + (start - s.start);
    }
    if (s.used < oldest->used) oldest = &s;
  }
  const auto k = static_cast<size_t>(oldest - cache.slots);
  const uint32_t rowKey = grainRowKey(fieldKey, j);
  const VU iota = hn::Iota(du, 0);
  int32_t i = 0;
  for (; i < length; i += n) {
    const VU cols =
        hn::Add(iota, hn::Set(du, static_cast<uint32_t>(start + i)));
    hn::StoreU(Value(cols, rowKey), df, cache.values[k] + i);
  }
  *oldest = {fieldKey, j, start, i, cache.clock};
  return cache.values[k];
}

// The field's mean over N pixels whose first lattice columns, less the
// chunk's base, are `at`; weight t of lane k at weights[t * stride + k].
// Lattice columns by gathers.
template <int32_t kTaps>
HWY_INLINE VF Noise(const float* columns, VI at, const float* weights,
                    size_t stride, int32_t taps) {
  if (kTaps != 0) taps = kTaps;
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

#if HWY_TARGET != HWY_SCALAR
// The same values where every lattice column tap t of the N pixels reads
// lies within kTables N of columns[t], `at` now counted from columns[0]: one
// or two vectors of columns from each tap's start and lane permutations
// instead of gathers (a gather took half the kernel's time on Zen 4).
template <int kTables, int32_t kTaps>
HWY_INLINE VF NoiseNear(const float* columns, VI at, const float* weights,
                        size_t stride, int32_t taps) {
  if (kTaps != 0) taps = kTaps;
  const DF df;
  const DI di;
  const int32_t n = static_cast<int32_t>(hn::Lanes(df));
  const auto low = hn::RebindMask(df, hn::Lt(at, hn::Set(di, n)));
  // With one table every lane of `at` is below N already.
  const auto idx = hn::IndicesFromVec(
      df, kTables == 1 ? at : hn::And(at, hn::Set(di, n - 1)));
  const auto fetch = [&](const float* from) {
    const VF lo = hn::TableLookupLanes(hn::LoadU(df, from), idx);
    if (kTables == 1) return lo;
    return hn::IfThenElse(low, lo,
                          hn::TableLookupLanes(hn::LoadU(df, from + n), idx));
  };
  VF v = hn::Mul(hn::LoadU(df, weights), fetch(columns));
  for (int32_t t = 1; t < taps; ++t) {
    v = hn::Add(v, hn::Mul(hn::LoadU(df, weights + t * stride),
                           fetch(columns + t)));
  }
  return v;
}
#endif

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
// Y = (R + 2 G + B + 2) >> 2 of N Pixels, one per lane. (A template so
// that only the branch of this target's vector is compiled.)
template <class V>
HWY_INLINE V Luma(V px) {
  const DU du;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  // Bytes times 1, 2, 1, 0 summed in pairs into 16 bits (pmaddubsw), the
  // pairs summed into 32 (pmaddwd): R + 2 G + B exactly, in two operations.
  const hn::Repartition<int8_t, DU> d8;
  const hn::Repartition<int16_t, DU> d16;
  const auto weights = hn::BitCast(d8, hn::Set(du, 0x00010201u));
  const auto ones = hn::Set(d16, int16_t{1});
  V sum;
  if constexpr (sizeof(px.raw) == 16) {
    sum = V{_mm_madd_epi16(_mm_maddubs_epi16(px.raw, weights.raw), ones.raw)};
#if HWY_TARGET <= HWY_AVX2
  } else if constexpr (sizeof(px.raw) == 32) {
    sum = V{_mm256_madd_epi16(_mm256_maddubs_epi16(px.raw, weights.raw),
                               ones.raw)};
#endif
#if HWY_TARGET <= HWY_AVX3
  } else if constexpr (sizeof(px.raw) == 64) {
    sum = V{_mm512_madd_epi16(_mm512_maddubs_epi16(px.raw, weights.raw),
                               ones.raw)};
#endif
  } else {
    static_assert(sizeof(px.raw) == 0, "no pmaddubsw for this vector");
  }
  return hn::ShiftRight<2>(hn::Add(sum, hn::Set(du, 2u)));
#else
  // R + B in the low half of each lane, G apart.
  const VU rb = hn::And(px, hn::Set(du, 0x00FF00FFu));
  const VU g = hn::And(hn::ShiftRight<8>(px), hn::Set(du, 0xFFu));
  return hn::ShiftRight<2>(
      hn::Add(hn::And(hn::Add(rb, hn::ShiftRight<16>(rb)), hn::Set(du, 0xFFFFu)),
              hn::Add(hn::ShiftLeft<1>(g), hn::Set(du, 2u))));
#endif
}

// How far the tone response is known to keep every d (see levelsWithin):
// kAnyLevels, |d| <= 254 (kByteLevels: mono grain needs no clamp of d) or
// -128 <= d <= 127 (kSignedByteLevels: d is its own low byte as int8).
enum Levels { kAnyLevels, kByteLevels, kSignedByteLevels };

template <int fields, Levels kLevels>
HWY_INLINE void Apply(const GrainParams& p, const VF* n, const uint8_t* in,
                      uint8_t* out) {
  const DF df;
  const DU du;
  const DI di;
  const VU px = LoadPixels(in);
  const VU m = hn::Set(du, 0xFFu);
  const VU g = hn::And(hn::ShiftRight<8>(px), m);
  const VF y = hn::ConvertTo(df, hn::BitCast(di, Luma(px)));
  VF s = hn::Add(hn::Set(df, p.a),
                 hn::Mul(y, hn::Add(hn::Set(df, p.b),
                                    hn::Mul(y, hn::Set(df, p.c)))));
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  s = script::HWY_NAMESPACE::X86Max(s, hn::Zero(df));  // s > 0 ? s : 0
#else
  s = hn::IfThenElseZero(hn::Gt(s, hn::Zero(df)), s);
#endif
  // The grain in whole levels; |n * S| < 2^27 (checkGrain).
  // toInt(n_c * S) + 128, whose bits from 8 up are the level.
  const auto biased = [&](VF nc) {
    return hn::Add(TruncateInRange(df, hn::Mul(nc, s)), hn::Set(di, 128));
  };
  const auto levels = [&](VF nc) { return hn::ShiftRight<8>(biased(nc)); };
#if HWY_TARGET != HWY_SCALAR
  if constexpr (fields == 1 && kLevels == kSignedByteLevels) {
    // One grain for R, G and B as an int8: clamp(byte + d) is byte - 128
    // plus d saturating to int8, plus 128 (both an exclusive or with 0x80).
    // d = (q + 128) >> 8 is byte 1 of q + 128, put in bytes 0 to 2 of the
    // lane, alpha's byte taking 0 (and so kept).
    const hn::Repartition<uint8_t, DU> d8;
    const hn::Repartition<int8_t, DU> ds8;
    const VI q = biased(n[0]);
    alignas(16) static constexpr uint8_t kSpread1[16] = {
        1, 1, 1, 0x80, 5, 5, 5, 0x80, 9, 9, 9, 0x80, 13, 13, 13, 0x80};
    const auto d = hn::TableLookupBytesOr0(hn::BitCast(d8, q),
                                           hn::LoadDup128(d8, kSpread1));
    const auto bias = hn::Set(d8, uint8_t{0x80});
    const auto v = hn::SaturatedAdd(
        hn::BitCast(ds8, hn::Xor(hn::BitCast(d8, px), bias)),
        hn::BitCast(ds8, d));
    StorePixels(hn::BitCast(du, hn::Xor(hn::BitCast(d8, v), bias)), out);
    return;
  }
  if constexpr (fields == 1) {
    // One grain for R, G and B: clamp(byte + d) is the byte plus max(d, 0)
    // and less max(-d, 0), each saturating, with d's magnitude held to 255
    // (which changes no result) and put in bytes 0 to 2 of the lane, alpha's
    // byte taking 0.
    const hn::Repartition<uint8_t, DU> d8;
    const VI full = hn::Set(di, 255);
    const VI d = kLevels != kAnyLevels ? levels(n[0])
                        : hn::Min(hn::Max(levels(n[0]), hn::Neg(full)), full);
    const VI up = hn::Max(d, hn::Zero(di));
    const VI down = hn::Sub(up, d);  // max(-d, 0)
    // Byte 0 of each lane into bytes 0 to 2, 0 into byte 3.
    alignas(16) static constexpr uint8_t kSpread[16] = {
        0, 0, 0, 0x80, 4, 4, 4, 0x80, 8, 8, 8, 0x80, 12, 12, 12, 0x80};
    const auto spread = hn::LoadDup128(d8, kSpread);
    auto v = hn::SaturatedAdd(
        hn::BitCast(d8, px),
        hn::TableLookupBytesOr0(hn::BitCast(d8, up), spread));
    v = hn::SaturatedSub(
        v, hn::TableLookupBytesOr0(hn::BitCast(d8, down), spread));
    StorePixels(hn::BitCast(du, v), out);
    return;
  }
#endif
  const VU ch[3] = {hn::And(px, m), g, hn::And(hn::ShiftRight<16>(px), m)};
  VI d = levels(n[0]);
  VU result = hn::And(px, hn::Set(du, 0xFF000000u));
  for (int c = 0; c < 3; ++c) {
    if constexpr (fields != 1) {
      d = levels(hn::Add(hn::Mul(n[0], hn::Set(df, p.mono)),
                         hn::Mul(n[c + 1], hn::Set(df, p.colour))));
    }
    VI v = hn::Add(hn::BitCast(di, ch[c]), d);
    v = hn::Min(hn::Max(v, hn::Zero(di)), hn::Set(di, 255));
    const VU b = hn::BitCast(du, v);
    result = hn::Or(result, c == 0   ? b
                            : c == 1 ? hn::ShiftLeft<8>(b)
                                     : hn::ShiftLeft<16>(b));
  }
  StorePixels(result, out);
}

// Columns x1 .. x2 - 1 of the row whose lattice rows are those of rowKeys
// (`rows` of them) with weights wy; kFields 1 (mono) or 4, kTaps the
// column taps or 0 for any.
template <int kFields, int32_t kTaps, Levels kLevels = kAnyLevels>
HWY_NOINLINE void Span(const GrainParams& p, const uint32_t (*rowKeys)[kMaxTaps],
                       const float* const (*held)[kMaxTaps], const float* wy,
                       int32_t rows, const uint8_t* in, uint8_t* out,
                       int32_t x1, int32_t x2) {
  const DF df;
  const DI di;
  const int32_t n = static_cast<int32_t>(hn::Lanes(df));
  const GrainAxis& cols = *p.columns;
  const int32_t taps = kTaps != 0 ? kTaps : cols.taps;
  const size_t stride = static_cast<size_t>(cols.count);
  // Held here: the pixel stores could alias the vectors' own pointers.
  const int32_t* const firsts = cols.first.data();
  const float* const allWeights = cols.weights.data();
  HWY_ALIGN float columns[kFields][kChunkColumns];
  const bool allNear = n <= 16 && cols.widestSpread[hwy::FloorLog2(n)] < n;
  (void)allNear;
  for (int32_t c0 = x1, c1 = x1; c0 < x2; c0 = c1) {
    // The chunk: up to the last pixel whose columns end within the room.
    const int32_t end = firsts[c0] + (kChunkColumns - kRoom) - taps;
    c1 = static_cast<int32_t>(
        std::upper_bound(firsts + c0, firsts + x2, end) - firsts);
    const int32_t base = firsts[c0];
    const int32_t count = firsts[c1 - 1] + taps - base;
    for (int f = 0; f < kFields; ++f) {
      if (held != nullptr) {
        ColumnsHeld(held[f], wy, rows, base - firsts[x1], count, columns[f]);
      } else {
        Columns(rowKeys[f], wy, rows, base, count, columns[f]);
      }
    }
    int32_t x = c0;
    VF noise[kFields];
#if HWY_TARGET != HWY_SCALAR
    // Where no run of N pixels spans N lattice columns (a cell a pixel or
    // finer, most frames), every vector takes one table, unasked.
    if (allNear) {
      for (; x + n <= c1; x += n) {
        const int32_t* first = firsts + x;
        const uint8_t* i = in + 4 * (x - x1);
        __builtin_prefetch(i + 8192);
        const VI at = hn::Sub(hn::LoadU(di, first), hn::Set(di, first[0]));
        const int32_t from = first[0] - base;
        for (int f = 0; f < kFields; ++f) {
          noise[f] = NoiseNear<1, kTaps>(columns[f] + from, at,
                                         allWeights + x, stride, taps);
        }
        Apply<kFields, kLevels>(p, noise, i, out + 4 * (x - x1));
      }
    }
#endif
    for (; x + n <= c1; x += n) {
      const int32_t* first = firsts + x;
      const float* weights = allWeights + x;
      uint8_t* o = out + 4 * (x - x1);
      const uint8_t* i = in + 4 * (x - x1);
      __builtin_prefetch(i + 8192);
#if HWY_TARGET != HWY_SCALAR
      const int32_t spread = first[n - 1] - first[0];
      if (spread < 2 * n) {
        const VI at = hn::Sub(hn::LoadU(di, first), hn::Set(di, first[0]));
        const int32_t from = first[0] - base;
        for (int f = 0; f < kFields; ++f) {
          noise[f] = spread < n ? NoiseNear<1, kTaps>(columns[f] + from, at,
                                                      weights, stride, taps)
                                : NoiseNear<2, kTaps>(columns[f] + from, at,
                                                      weights, stride, taps);
        }
        Apply<kFields, kLevels>(p, noise, i, o);
        continue;
      }
#endif
      const VI at = hn::Sub(hn::LoadU(di, first), hn::Set(di, base));
      for (int f = 0; f < kFields; ++f) {
        noise[f] = Noise<kTaps>(columns[f], at, weights, stride, taps);
      }
      Apply<kFields, kLevels>(p, noise, i, o);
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
    for (int f = 0; f < kFields; ++f) {
      noise[f] =
          Noise<kTaps>(columns[f], at, weights[0], hn::MaxLanes(df), taps);
    }
    HWY_ALIGN uint8_t tin[4 * hn::MaxLanes(df)] = {};
    HWY_ALIGN uint8_t tout[4 * hn::MaxLanes(df)];
    std::memcpy(tin, in + 4 * (x - x1), 4 * static_cast<size_t>(rest));
    Apply<kFields, kLevels>(p, noise, tin, tout);
    std::memcpy(out + 4 * (x - x1), tout, 4 * static_cast<size_t>(rest));
  }
}

// How far every d = (toInt(n S) + 128) >> 8 is held: |n| < `weighs`
// (values in [-1, 1) weighed by the sums of |weight| of a pixel's columns
// and of its rows, near 1 but not 1: see kMinCellsPerPixel and
// kMaxFrameSide) and S = max(0, a + Y (b + Y c)) over Y in [0, 255] peaks at
// an end or at the vertex; the peak is taken in double with room for the
// float rounding (a NaN holds nothing). |n S| below 64000 keeps d within
// +-250, below 32512 within [-127, 127].
HWY_INLINE Levels levelsWithin(const GrainParams& p, double weighs) {
  const double a = p.a, b = p.b, c = p.c;
  const auto at = [&](double y) { return a + y * (b + y * c); };
  double top = std::max(at(0.0), at(255.0));
  if (c != 0.0) {
    const double vertex = -b / (2.0 * c);
    if (vertex > 0.0 && vertex < 255.0) top = std::max(top, at(vertex));
  }
  const double most = top * weighs * 1.001 + 16.0;
  return most < 32512.0   ? kSignedByteLevels
         : most < 64000.0 ? kByteLevels
                          : kAnyLevels;
}

void GrainRow(const GrainParams& p, const RowLaunch* launch, int32_t x1,
              int32_t x2) {
  if (x1 >= x2) return;
  const int32_t taps = p.columns->taps;
  float wy[kMaxTaps];
  int32_t j0 = 0;
  const int32_t rows = rowTaps(p, launch->y, &j0, wy);
  const bool mono = p.colour == 0.0f;
  uint32_t rowKeys[4][kMaxTaps];
  for (int f = 0; f < (mono ? 1 : 4); ++f) {
    for (int32_t t = 0; t < rows; ++t) {
      rowKeys[f][t] = grainRowKey(p.fieldKeys[f], j0 + t);
    }
  }
  // The span's lattice rows from this thread's held ones when they fit: the
  // columns its chunks hash, from first[x1] to a whole vector past the last.
  const int fields = mono ? 1 : 4;
  const float* heldRows[4][kMaxTaps];
  const float* const (*held)[kMaxTaps] = nullptr;
  const int32_t start = p.columns->first[x1];
  const int32_t length = p.columns->first[x2 - 1] + taps - start +
                         static_cast<int32_t>(hn::Lanes(DF()));
  LatticeRows* cache = nullptr;
  if (length <= LatticeRows::kColumns - static_cast<int32_t>(hn::Lanes(DF())) &&
      fields * rows <= LatticeRows::kSlots &&
      (cache = threadLatticeRows()) != nullptr) {
    for (int f = 0; f < fields; ++f) {
      for (int32_t t = 0; t < rows; ++t) {
        heldRows[f][t] =
            HeldRow(*cache, p.fieldKeys[f], j0 + t, start, length);
      }
    }
    held = heldRows;
  }
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  double rowSum = 0.0;
  for (int32_t t = 0; t < rows; ++t) rowSum += std::abs(wy[t]);
  // Four taps: a lattice cell per pixel or larger, the frames of 1600
  // pixels and up at size 1.
  const Levels levels =
      levelsWithin(p, rowSum * static_cast<double>(p.columns->weightSum));
  if (mono && taps == 4 && levels == kSignedByteLevels) {
    Span<1, 4, kSignedByteLevels>(p, rowKeys, held, wy, rows, in, out, x1, x2);
  } else if (mono && taps == 4 && levels == kByteLevels) {
    Span<1, 4, kByteLevels>(p, rowKeys, held, wy, rows, in, out, x1, x2);
  } else if (mono && taps == 4) {
    Span<1, 4>(p, rowKeys, held, wy, rows, in, out, x1, x2);
  } else if (mono) {
    Span<1, 0>(p, rowKeys, held, wy, rows, in, out, x1, x2);
  } else if (taps == 4) {
    Span<4, 4>(p, rowKeys, held, wy, rows, in, out, x1, x2);
  } else {
    Span<4, 0>(p, rowKeys, held, wy, rows, in, out, x1, x2);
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
