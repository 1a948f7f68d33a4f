// SIMD body of the resample row function (resample/resample_hwy.h).
//
// The output bytes are those of resample_row over sampleTexture
// (resample/sample_texture.h). The arithmetic, restated so that it can be
// checked against the reference:
//
//   u = float(x) x overWm1                 v = float(y) x overHm1
//   nearest  i = toInt(float(width) x u), j = toInt(float(height) x v), each
//            wrapped; a stored byte s gives the unit value s x K
//   linear   pu = u x float(width); i0 = toInt(pu); fu = pu - float(i0);
//            fu < 0.5: a = fu + 0.5 and i0 = i0 - 1, else a = fu - 0.5;
//            j0 and b likewise from pv = v x float(height);
//            i1 = i0 + 1, j1 = j0 + 1 in two's complement; each wrapped;
//            a' = 1 - a, b' = 1 - b;
//            S = [a b'] t(i1,j0) + [a' b'] t(i0,j0) + [a' b] t(i0,j1)
//                + [a b] t(i1,j1), summed in that order; channel = S x K
//   packing  t = c x 255, then t + 0.5; t < 0 gives 0, t > 255 gives 255,
//            NaN gives 0, otherwise t truncated
//
// with K = 0x3B808081 (nearest to 1/255). Every product and sum is a Mul or
// an Add of its own, rounded to single precision: never MulAdd, and the
// build has -ffp-contract=off. NaN passes every clamp and becomes 0 only in
// the packing (UnitToLevel). Float-to-int conversions follow toInt
// (script/convert-inl.h): the hardware conversion only ever sees values of
// magnitude below 2^31.
//
// Work split: the horizontal quantities depend on x alone and the vertical
// ones on y alone. A span decides filter and layout once and computes j0,
// j1, b and b' once. i0, i1, a and a' of its columns come from the thread's
// column table, computed with vectors when the columns, overWm1, the source
// width, wrap mode S or the texel size differ from its last use, so that
// the rows of a launch compute them once per thread. A pixel then costs one
// vector product for its four weights, the four-term sum and the packing.
//
// Vector layout: one pixel per 128-bit block, its four texels (or its four
// channels) in the block's four 32-bit lanes. Every shuffle stays inside a
// block, so the code is the same for every vector width.
//
// Halving: when the output is about half as wide as the source, nearly
// every group of N = Lanes columns reads texels i + 2j and i + 2j + 1 for
// its column j (the column table marks such groups). With 4-byte texels the
// group then takes its texels as two vectors per row, split into i0 and i1
// by ConcatEven / ConcatOdd, and computes one pixel a lane, one channel at
// a time: the same products and sums in the same order, with no 8-byte
// loads to assemble, no byte spreading and no weight broadcasting, about
// 40 % fewer operations a pixel. Its rows are prefetched ahead
// (PrefetchAhead): reading 16 source bytes an output pixel, this loop
// outran the hardware prefetcher.
//
// Nearest filtering packs s x K back to s for every byte s (checked once at
// start-up); 4-byte RGBA texels are then copied as they are.
//
// Measured on a 15-core AMD EPYC (Zen 5, AVX-512, KVM guest), with other
// work on the machine (load average 14): 4000 x 3000 RGBA with clamping,
// output pixels per second on 1 thread (bench/resample_gbench.cc):
//   bilinear to 2000 x 1500  ~1680 M   (scalar ~39 M; before the halving
//                                        path ~640 M)
//   bilinear to 6000 x 4500  ~1380 M   (scalar ~40 M)
//   nearest  to 2000 x 1500  ~1390 M   (scalar ~71 M)
//   nearest  to 6000 x 4500  ~3130 M   (scalar ~68 M)
// A bilinear pixel costs about 28 operations on 128-bit vectors: 8 to
// spread and convert its 16 texel bytes, 5 for its weights, 7 for the
// ordered products and sums, 8 to load, scale, clamp and pack; the loop is
// bound by the vector pipes. A halving group costs about 100 operations
// for its N pixels, whatever the vector width: about 6 a pixel with
// AVX-512, 13 with AVX2 (~0.95 G pixels/s a thread there). Without its
// prefetch it was bound by memory (0.68 G pixels/s from the 48 MB source
// against 1.6 G from a 12 MB one that stays in L3).
//
// On every thread a launch of a few milliseconds' work is bound by the
// pool and the machine's memory rather than by this loop: see
// bench/README.md.

#ifndef FILMLOOK_RESAMPLE_HWY_SHARED_
#define FILMLOOK_RESAMPLE_HWY_SHARED_

#include "resample/resample_hwy.h"

#include <hwy/cache_control.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample/resample.h"
#include "resample/sample_texture.h"
#include "runtime/allocation.h"
#include "runtime/sampler.h"
#include "runtime/types.h"
#include "script/convert-inl.h"

namespace filmlook::resample::span_plan {

static_assert(std::endian::native == std::endian::little,
              "texels are assembled as little-endian 32-bit words");

// How a source texel becomes four bytes for the filter, in the order
// R, G, B, A of the output.
enum class Layout {
  kFour,    // 4-byte texel taken as it is (KIND_RGBA; KIND_RGB 8-bit)
  kRgb565,  // 5-6-5 word widened by bit replication: R, G, B, 0
  kL,       // L, L, L, 0
  kA,       // 0, 0, 0, A
  kLA,      // L, L, L, A
};

enum class Filter { kFill, kNearest, kLinear };

// Everything a span needs from the parameters, decided once per span: the
// parameters do not change during a launch.
struct Span {
  Filter filter = Filter::kFill;
  uint32_t fill = 0;  // kFill: the pixel of every element, R in bits 0-7
  Layout layout = Layout::kFour;
  // Output bytes = (filtered bytes AND keep) OR set: the channels that the
  // source kind fills with the constants 0.0 and 1.0 (packed 0 and 255).
  uint32_t keep = 0xFFFFFFFFu;
  uint32_t set = 0;
  uint32_t sizeLog2 = 2;  // bytes per texel: 1, 2 or 4
  const uint8_t* data = nullptr;
  size_t stride = 0;
  size_t rowBytes = 0;     // width x texel size
  uintptr_t lastByte = 0;  // address of the source's last texel byte
  int32_t width = 0;
  int32_t height = 0;
  int32_t wrapS = SAMPLER_VALUE_NONE;
  int32_t wrapT = SAMPLER_VALUE_NONE;
  float overWm1 = 0.0f;
  float overHm1 = 0.0f;
};

constexpr uint32_t kOpaque = 0xFF000000u;  // (0, 0, 0, 255)
constexpr uint32_t kColour = 0x00FFFFFFu;

// The tests of sampleTexture, in its order: an unusable source fills
// (0, 0, 0, 0); then the sampler; then a kind without a layout fills
// (0, 0, 0, 255) under nearest and (0, 0, 0, 0) under linear filtering.
inline Span planSpan(const ResampleParams& p) {
  const Allocation* src = p.gResampleSource;
  const Sampler* smp = p.sampler;
  Span s;
  s.overWm1 = p.overWm1;
  s.overHm1 = p.overHm1;
  if (src == nullptr || !src->hasElement() || src->dataKind() == 0) return s;
  const int32_t type = src->dataType();
  if (type != TYPE_UNSIGNED_8 && type != TYPE_UNSIGNED_565) return s;
  if ((src->usage() & USAGE_TEXTURE) == 0) return s;
  const bool nearest = smp != nullptr && smp->magFilter() == FILTER_NEAREST;
  if (smp != nullptr) {
    s.wrapS = smp->wrapS();
    s.wrapT = smp->wrapT();
  }
  switch (src->dataKind()) {
    case KIND_L:
      s.layout = Layout::kL;
      s.sizeLog2 = 0;
      s.keep = kColour;
      s.set = kOpaque;
      break;
    case KIND_A:
      s.layout = Layout::kA;
      s.sizeLog2 = 0;
      s.keep = kOpaque;
      break;
    case KIND_LA:
      s.layout = Layout::kLA;
      s.sizeLog2 = 1;
      break;
    case KIND_RGB:
      s.layout = type == TYPE_UNSIGNED_565 ? Layout::kRgb565 : Layout::kFour;
      s.sizeLog2 = type == TYPE_UNSIGNED_565 ? 1 : 2;
      s.keep = kColour;
      s.set = kOpaque;
      break;
    case KIND_RGBA:
      break;
    default:
      s.fill = nearest ? kOpaque : 0;
      return s;
  }
  s.filter = nearest ? Filter::kNearest : Filter::kLinear;
  s.data = src->data();
  s.stride = static_cast<size_t>(src->stride());
  s.width = src->width();
  s.height = src->height();
  s.rowBytes = static_cast<size_t>(s.width) << s.sizeLog2;
  const size_t rows = s.height > 0 ? static_cast<size_t>(s.height) : 1;
  s.lastByte = reinterpret_cast<uintptr_t>(s.data) + (rows - 1) * s.stride +
               s.rowBytes - 1;
  return s;
}

// i + 1 and i - 1 with two's-complement wrap-around at the 32-bit limits.
inline int32_t plusOne(int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
}
inline int32_t minusOne(int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(i) - 1u);
}

inline const uint8_t* rowAt(const Span& s, int32_t j) {
  return s.data + static_cast<size_t>(j) * s.stride;
}

// The two rows of a linear sample of row y and their weights.
struct RowTaps {
  const uint8_t* row0;  // row j0
  const uint8_t* row1;  // row j1 = j0 + 1
  float b;              // weight of row j1
  float bInv;           // 1 - b, weight of row j0
  // Rows j0 and j1 of the next output row: prefetching goes on there past
  // the ends of row0 and row1.
  const uint8_t* next0 = nullptr;
  const uint8_t* next1 = nullptr;
};

inline RowTaps linearRow(const Span& s, uint32_t y) {
  const float v = script::indexToFloat(y) * s.overHm1;
  const float pv = v * static_cast<float>(s.height);
  int32_t j0 = script::toInt(pv);
  const float fv = pv - static_cast<float>(j0);
  float b;
  if (fv < 0.5f) {
    b = fv + 0.5f;
    j0 = minusOne(j0);
  } else {
    b = fv - 0.5f;  // also for a NaN fv
  }
  const int32_t j1 = plusOne(j0);
  return {rowAt(s, wrapTexelIndex(j0, s.height, s.wrapT)),
          rowAt(s, wrapTexelIndex(j1, s.height, s.wrapT)), b, 1.0f - b};
}

inline const uint8_t* nearestRow(const Span& s, uint32_t y) {
  const float v = script::indexToFloat(y) * s.overHm1;
  const int32_t j = script::toInt(static_cast<float>(s.height) * v);
  return rowAt(s, wrapTexelIndex(j, s.height, s.wrapT));
}

// The four filter bytes of the texel at p, as a little-endian word.
template <Layout L>
inline uint32_t loadTexel(const uint8_t* p) {
  if constexpr (L == Layout::kFour) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  } else if constexpr (L == Layout::kRgb565) {
    const uint32_t w =
        static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    const uint32_t r5 = w >> 11;
    const uint32_t g6 = (w >> 5) & 63u;
    const uint32_t b5 = w & 31u;
    return ((r5 << 3) | (r5 >> 2)) | (((g6 << 2) | (g6 >> 4)) << 8) |
           (((b5 << 3) | (b5 >> 2)) << 16);
  } else if constexpr (L == Layout::kL) {
    return static_cast<uint32_t>(p[0]) * 0x010101u;
  } else if constexpr (L == Layout::kA) {
    return static_cast<uint32_t>(p[0]) << 24;
  } else {
    return static_cast<uint32_t>(p[0]) * 0x010101u |
           (static_cast<uint32_t>(p[1]) << 24);
  }
}

// unitFloatToByte(s x K) for every byte s: what nearest filtering makes of
// a stored byte.
struct NearestBytes {
  std::array<uint8_t, 256> byte{};
  bool identity = true;
};

inline const NearestBytes& nearestBytes() {
  static const NearestBytes table = [] {
    NearestBytes t;
    for (uint32_t s = 0; s < 256; ++s) {
      t.byte[s] =
          script::unitFloatToByte(static_cast<float>(s) * script::kUnit);
      t.identity = t.identity && t.byte[s] == s;
    }
    return t;
  }();
  return table;
}

inline uint32_t mapBytes(const NearestBytes& t, uint32_t w) {
  return static_cast<uint32_t>(t.byte[w & 0xFF]) |
         (static_cast<uint32_t>(t.byte[(w >> 8) & 0xFF]) << 8) |
         (static_cast<uint32_t>(t.byte[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(t.byte[w >> 24]) << 24);
}

inline void fillPixels(uint8_t* out, uint32_t count, uint32_t pixel) {
  for (uint32_t p = 0; p < count; ++p) {
    std::memcpy(out + 4 * size_t{p}, &pixel, 4);
  }
}

// Columns of the column table; longer spans are handled in pieces of this
// many columns.
constexpr size_t kTableColumns = 8192;
// Columns that share one ColumnTable::pairs flag: a multiple of every
// target's lane count.
constexpr size_t kChunk = 128;
// Room for the padding of the last vector.
constexpr size_t kTablePad = 16;

// The horizontal quantities of a span's columns. They depend only on the
// key, so a table whose key matches holds exactly what a new computation
// would give, and the rows of a launch share it.
struct ColumnTable {
  // Key.
  bool valid;
  bool linear;
  uint32_t lanes;  // the vector lanes of the target that filled it
  uint32_t x1;
  uint32_t count;
  uint32_t overWBits;
  int32_t width;
  int32_t wrapS;
  uint32_t sizeLog2;
  // Bytes from the start of a row to column i0 (nearest: i) and to i1.
  // A row of an allocation has at most 2^31 - 1 bytes, so they fit.
  alignas(64) uint32_t off0[kTableColumns + kTablePad];
  alignas(64) uint32_t off1[kTableColumns + kTablePad];
  // Per column the horizontal factors of its weights a', a, a', a, stored
  // in groups of `lanes` columns in the order the vectors use them (see
  // LinearChunk).
  alignas(64) float weights[4 * (kTableColumns + kTablePad)];
  // Per chunk of kChunk columns: every column's off1 is off0 + 4, so that
  // 4-byte texels i0 and i1 are adjacent and load as one 8-byte pair.
  bool pairs[kTableColumns / kChunk + 1];
  // The horizontal factors a' and a of each column, one float a column.
  alignas(64) float aInv[kTableColumns + kTablePad];
  alignas(64) float a[kTableColumns + kTablePad];
  // Per group of `lanes` columns (linear, 4-byte texels): column j of the
  // group reads texels i0 = i + 2j and i1 = i + 2j + 1 for one i, as every
  // group does when the output has about half the source's width, but the
  // groups at a clamped edge or where the position has drifted by a texel.
  // The 2 x lanes texels from i on then hold the group's i0 in their even
  // and its i1 in their odd places.
  bool halves[(kTableColumns + kTablePad) / 4];
};

// The calling thread's table. Zero-initialised (not valid) when a thread
// starts, and only ever touched by that thread.
inline ColumnTable& threadColumnTable() {
  thread_local ColumnTable table;
  return table;
}

}  // namespace filmlook::resample::span_plan

#endif  // FILMLOOK_RESAMPLE_HWY_SHARED_

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resample/resample_hwy.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "script/convert-inl.h"  // the vector twins, once per target

HWY_BEFORE_NAMESPACE();
namespace filmlook::resample::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace span_plan;  // NOLINT(google-build-using-namespace)

#if HWY_TARGET == HWY_SCALAR

// One lane is no block of four: the scalar reference serves.
void ResampleRowBody(const ResampleParams& p, const RowLaunch* launch,
                     int32_t x1, int32_t x2) {
  resample_row(p, launch, x1, x2);
}

#else

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using D8 = hn::Repartition<uint8_t, DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using VU = hn::Vec<DU>;
using V8 = hn::Vec<D8>;

// The module's conversions (script/convert-inl.h) on this file's vectors.
HWY_INLINE VI ToInt(VF v) { return script::HWY_NAMESPACE::ToInt(DF(), v); }
HWY_INLINE VF U32ToFloat(VU x) {
  return script::HWY_NAMESPACE::IndexToFloat(DF(), x);
}
// levelFloatToByte of t = c x 255 + 0.5, per lane as int32 0 .. 255.
HWY_INLINE VI UnitToLevel(VF t) {
  return script::HWY_NAMESPACE::LevelFloatToLevel(DF(), t);
}

// PackLevels(q0, q1, q2, q3): the low bytes of four vectors of channel
// lanes (values 0 .. 255), in each block the four channels of q0's block,
// then q1's, q2's and q3's. On x86, PACKSSDW and PACKUSWB work within
// blocks and give exactly that.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
HWY_INLINE hn::Vec128<uint8_t> PackLevels(hn::Vec128<int32_t> q0,
                                          hn::Vec128<int32_t> q1,
                                          hn::Vec128<int32_t> q2,
                                          hn::Vec128<int32_t> q3) {
  return hn::Vec128<uint8_t>{_mm_packus_epi16(_mm_packs_epi32(q0.raw, q1.raw),
                                              _mm_packs_epi32(q2.raw, q3.raw))};
}
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE hn::Vec256<uint8_t> PackLevels(hn::Vec256<int32_t> q0,
                                          hn::Vec256<int32_t> q1,
                                          hn::Vec256<int32_t> q2,
                                          hn::Vec256<int32_t> q3) {
  return hn::Vec256<uint8_t>{_mm256_packus_epi16(
      _mm256_packs_epi32(q0.raw, q1.raw), _mm256_packs_epi32(q2.raw, q3.raw))};
}
#endif
#if HWY_TARGET <= HWY_AVX3
HWY_INLINE hn::Vec512<uint8_t> PackLevels(hn::Vec512<int32_t> q0,
                                          hn::Vec512<int32_t> q1,
                                          hn::Vec512<int32_t> q2,
                                          hn::Vec512<int32_t> q3) {
  return hn::Vec512<uint8_t>{_mm512_packus_epi16(
      _mm512_packs_epi32(q0.raw, q1.raw), _mm512_packs_epi32(q2.raw, q3.raw))};
}
#endif
#else
// Byte indices that take the low bytes of the four channel lanes of a block
// to bytes 4k .. 4k + 3 of the block.
alignas(16) constexpr uint8_t kGather[4][16] = {
    {0, 4, 8, 12, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
    {128, 128, 128, 128, 0, 4, 8, 12, 128, 128, 128, 128, 128, 128, 128, 128},
    {128, 128, 128, 128, 128, 128, 128, 128, 0, 4, 8, 12, 128, 128, 128, 128},
    {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 0, 4, 8, 12}};
HWY_INLINE V8 PackLevels(VI q0, VI q1, VI q2, VI q3) {
  const D8 d8;
  V8 px = hn::TableLookupBytesOr0(hn::BitCast(d8, q0),
                                  hn::LoadDup128(d8, kGather[0]));
  px = hn::Or(px, hn::TableLookupBytesOr0(hn::BitCast(d8, q1),
                                          hn::LoadDup128(d8, kGather[1])));
  px = hn::Or(px, hn::TableLookupBytesOr0(hn::BitCast(d8, q2),
                                          hn::LoadDup128(d8, kGather[2])));
  return hn::Or(px, hn::TableLookupBytesOr0(hn::BitCast(d8, q3),
                                            hn::LoadDup128(d8, kGather[3])));
}
#endif

// wrapTexelIndex of a vector of indices on an axis of n >= 1 texels, as
// byte offsets (index << sizeLog2).
HWY_INLINE VU WrapToOffsets(VI c, int32_t n, int32_t mode, int sizeLog2) {
  const DI di;
  const DU du;
  VI t;
  if (mode == WRAP_REPEAT || mode == WRAP_MIRRORED_REPEAT) {
    // An index inside the axis is its own wrap in both modes; the others
    // take the reference's remainder.
    t = c;
    const auto inside =
        hn::Lt(hn::BitCast(du, c), hn::Set(du, static_cast<uint32_t>(n)));
    if (!hn::AllTrue(du, inside)) {
      alignas(64) int32_t lanes[hn::MaxLanes(di)];
      hn::Store(c, di, lanes);
      for (size_t k = 0; k < hn::Lanes(di); ++k) {
        lanes[k] = wrapTexelIndex(lanes[k], n, mode);
      }
      t = hn::Load(di, lanes);
    }
  } else {
    t = hn::Max(hn::Min(c, hn::Set(di, n - 1)), hn::Zero(di));
  }
  return hn::ShiftLeftSame(hn::BitCast(du, t), sizeLog2);
}

// Fills t for columns x1 .. x1 + padded - 1 (unsigned, wrapping), padded a
// multiple of the lane count and at most kTableColumns + kTablePad.
//
// Weight records go in groups of N = Lanes columns: vector k (0 .. 3) of a
// group holds, in block b, the record a', a, a', a of column 4b + k of the
// group. Four such vectors then pack into N consecutive output pixels with
// in-block shuffles alone.
template <bool kLinear>
HWY_NOINLINE void FillColumns(const Span& s, uint32_t x1, size_t padded,
                              ColumnTable& t) {
  const DF df;
  const DI di;
  const DU du;
  const hn::Repartition<uint64_t, DF> d64;
  const size_t n = hn::Lanes(df);
  const int sizeLog2 = static_cast<int>(s.sizeLog2);
  const VF overW = hn::Set(df, s.overWm1);
  const VF width = hn::Set(df, static_cast<float>(s.width));
  const VF half = hn::Set(df, 0.5f);
  const VF one = hn::Set(df, 1.0f);
  const VU ones = hn::Set(du, 1u);
  const VU next = hn::Set(du, 4u);
  for (size_t k = 0; k < padded; k += kChunk) t.pairs[k / kChunk] = true;
  for (size_t k = 0; k < padded; k += n) {
    const VU x =
        hn::Add(hn::Iota(du, 0), hn::Set(du, x1 + static_cast<uint32_t>(k)));
    const VF u = hn::Mul(U32ToFloat(x), overW);
    if constexpr (!kLinear) {
      const VI i = ToInt(hn::Mul(width, u));
      hn::Store(WrapToOffsets(i, s.width, s.wrapS, sizeLog2), du, t.off0 + k);
    } else {
      const VF pu = hn::Mul(u, width);
      const VI i = ToInt(pu);
      const VF fu = hn::Sub(pu, hn::ConvertTo(df, i));
      const auto low = hn::Lt(fu, half);
      const VF a = hn::IfThenElse(low, hn::Add(fu, half), hn::Sub(fu, half));
      // i0 = i - 1 where fu < 0.5, i1 = i0 + 1: unsigned lanes wrap.
      const VU i0 = hn::Add(hn::BitCast(du, i),
                            hn::VecFromMask(du, hn::RebindMask(du, low)));
      const VU i1 = hn::Add(i0, ones);
      const VU off0 =
          WrapToOffsets(hn::BitCast(di, i0), s.width, s.wrapS, sizeLog2);
      const VU off1 =
          WrapToOffsets(hn::BitCast(di, i1), s.width, s.wrapS, sizeLog2);
      hn::Store(off0, du, t.off0 + k);
      hn::Store(off1, du, t.off1 + k);
      const bool adjacent = hn::AllTrue(du, hn::Eq(off1, hn::Add(off0, next)));
      if (!adjacent) t.pairs[k / kChunk] = false;
      // i0 of column j at i + 2j: 8 bytes on from column to column.
      const VU halving = hn::Add(hn::Set(du, hn::GetLane(off0)),
                                 hn::ShiftLeft<3>(hn::Iota(du, 0)));
      t.halves[k / n] =
          sizeLog2 == 2 && adjacent && hn::AllTrue(du, hn::Eq(off0, halving));
      const VF aInvF = hn::Sub(one, a);
      hn::Store(aInvF, df, t.aInv + k);
      hn::Store(a, df, t.a + k);
      const VU aInv = hn::BitCast(du, aInvF);
      const VU aBits = hn::BitCast(du, a);
      // Per block: a'0 a0 a'1 a1 and a'2 a2 a'3 a3 of its four columns.
      const auto lo = hn::BitCast(d64, hn::InterleaveLower(du, aInv, aBits));
      const auto hi = hn::BitCast(d64, hn::InterleaveUpper(du, aInv, aBits));
      float* w = t.weights + 4 * k;
      hn::StoreU(hn::BitCast(df, hn::InterleaveLower(d64, lo, lo)), df, w);
      hn::StoreU(hn::BitCast(df, hn::InterleaveUpper(d64, lo, lo)), df, w + n);
      hn::StoreU(hn::BitCast(df, hn::InterleaveLower(d64, hi, hi)), df,
                 w + 2 * n);
      hn::StoreU(hn::BitCast(df, hn::InterleaveUpper(d64, hi, hi)), df,
                 w + 3 * n);
    }
  }
}

// The thread's column table for columns x1 .. x1 + count - 1, count at most
// kTableColumns: filled unless it holds them already.
template <bool kLinear>
const ColumnTable& Columns(const Span& s, uint32_t x1, uint32_t count) {
  ColumnTable& t = threadColumnTable();
  const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(DF()));
  const uint32_t overWBits = std::bit_cast<uint32_t>(s.overWm1);
  if (t.valid && t.linear == kLinear && t.lanes == lanes && t.x1 == x1 &&
      t.count == count && t.overWBits == overWBits && t.width == s.width &&
      t.wrapS == s.wrapS && t.sizeLog2 == s.sizeLog2) {
    return t;
  }
  t.valid = false;
  FillColumns<kLinear>(s, x1, (count + lanes - 1) / lanes * lanes, t);
  t.linear = kLinear;
  t.lanes = lanes;
  t.x1 = x1;
  t.count = count;
  t.overWBits = overWBits;
  t.width = s.width;
  t.wrapS = s.wrapS;
  t.sizeLog2 = s.sizeLog2;
  t.valid = true;
  return t;
}

// Records of the pixels whose columns are at off[0], off[4], off[8], ...,
// one per block: the 8 bytes at row0 + off (texels i0 and i1 = i0 + 1 of
// row j0), then the 8 at row1 + off.
template <class D>
HWY_INLINE hn::Vec<D> LoadPairRecords(D d, const uint8_t* row0,
                                      const uint8_t* row1,
                                      const uint32_t* off) {
  if constexpr (hn::MaxLanes(d) == 16) {
    const hn::Full64<uint8_t> d64;
    return hn::Combine(d, hn::LoadU(d64, row1 + off[0]),
                       hn::LoadU(d64, row0 + off[0]));
  } else {
    const hn::Half<D> dh;
    constexpr size_t kHalfBlocks = hn::MaxLanes(dh) / 16;
    return hn::Combine(d,
                       LoadPairRecords(dh, row0, row1, off + 4 * kHalfBlocks),
                       LoadPairRecords(dh, row0, row1, off));
  }
}

// Byte indices that spread texel k of a record over the four 32-bit lanes
// of its block, one channel per lane, zero-extended (128: zero).
alignas(16) constexpr uint8_t kSpread[4][16] = {
    {0, 128, 128, 128, 1, 128, 128, 128, 2, 128, 128, 128, 3, 128, 128, 128},
    {4, 128, 128, 128, 5, 128, 128, 128, 6, 128, 128, 128, 7, 128, 128, 128},
    {8, 128, 128, 128, 9, 128, 128, 128, 10, 128, 128, 128, 11, 128, 128, 128},
    {12, 128, 128, 128, 13, 128, 128, 128, 14, 128, 128, 128, 15, 128, 128,
     128}};

// The constants of the pixel loop.
struct PixelConstants {
  V8 spread0, spread1, spread2, spread3;
  VF rowWeights;  // b', b', b, b in every block
  VF unit, scale, half;
};

// One vector of pixels, one per block: the record's four texels weighted
// and summed in the order of the reference, scaled by K and packed to
// levels 0 .. 255, one channel per lane.
HWY_INLINE VI FilterPixels(const PixelConstants& k, V8 rec, VF columnWeights) {
  const DF df;
  const DI di;
  const VF w = hn::Mul(columnWeights, k.rowWeights);  // a'b', ab', a'b, ab
  const VF t00 = hn::ConvertTo(
      df, hn::BitCast(di, hn::TableLookupBytesOr0(rec, k.spread0)));
  const VF t10 = hn::ConvertTo(
      df, hn::BitCast(di, hn::TableLookupBytesOr0(rec, k.spread1)));
  const VF t01 = hn::ConvertTo(
      df, hn::BitCast(di, hn::TableLookupBytesOr0(rec, k.spread2)));
  const VF t11 = hn::ConvertTo(
      df, hn::BitCast(di, hn::TableLookupBytesOr0(rec, k.spread3)));
  VF sum = hn::Mul(hn::Broadcast<1>(w), t10);
  sum = hn::Add(sum, hn::Mul(hn::Broadcast<0>(w), t00));
  sum = hn::Add(sum, hn::Mul(hn::Broadcast<2>(w), t01));
  sum = hn::Add(sum, hn::Mul(hn::Broadcast<3>(w), t11));
  return UnitToLevel(hn::Add(hn::Mul(hn::Mul(sum, k.unit), k.scale), k.half));
}

// Byte indices that take byte c of each 32-bit lane, zero-extended (128:
// zero), for c = 1 and 2.
alignas(16) constexpr uint8_t kChannelBytes[2][16] = {
    {1, 128, 128, 128, 5, 128, 128, 128, 9, 128, 128, 128, 13, 128, 128, 128},
    {2, 128, 128, 128, 6, 128, 128, 128, 10, 128, 128, 128, 14, 128, 128, 128}};

// Channel kShift / 8 of 4-byte texels, per lane as a float 0 .. 255.
template <int kShift>
HWY_INLINE VF Channel(VU texels) {
  const DF df;
  const DI di;
  const DU du;
  VU c = texels;
  if constexpr (kShift == 0) {
    c = hn::And(c, hn::Set(du, 0xFFu));
  } else if constexpr (kShift == 24) {
    c = hn::ShiftRight<24>(c);
  } else {
    // One byte shuffle instead of a shift and a mask.
    const D8 d8;
    c = hn::BitCast(du, hn::TableLookupBytesOr0(
                            hn::BitCast(d8, c),
                            hn::LoadDup128(d8, kChannelBytes[kShift / 8 - 1])));
  }
  return hn::ConvertTo(df, hn::BitCast(di, c));
}

// The weights of the four texels of a bilinear sample, per lane.
struct Weights {
  VF w10, w00, w01, w11;  // [a b'], [a' b'], [a' b], [a b]
};

// One channel of the pixels of Weights w: the four-term sum in the order of
// the reference, scaled by K and packed to a level 0 .. 255.
template <int kShift>
HWY_INLINE VI ChannelLevels(const Weights& w, VU t00, VU t10, VU t01, VU t11) {
  const DF df;
  VF sum = hn::Mul(w.w10, Channel<kShift>(t10));
  sum = hn::Add(sum, hn::Mul(w.w00, Channel<kShift>(t00)));
  sum = hn::Add(sum, hn::Mul(w.w01, Channel<kShift>(t01)));
  sum = hn::Add(sum, hn::Mul(w.w11, Channel<kShift>(t11)));
  const VF t = hn::Add(
      hn::Mul(hn::Mul(sum, hn::Set(df, script::kUnit)), hn::Set(df, 255.0f)),
      hn::Set(df, 0.5f));
  return UnitToLevel(t);
}

// Byte indices that turn a block of R0-3, G0-3, B0-3, A0-3 (PackLevels of
// four channel vectors) into the pixels R0 G0 B0 A0, R1 ...
alignas(16) constexpr uint8_t kPixelBytes[16] = {0, 4, 8,  12, 1, 5, 9,  13,
                                                 2, 6, 10, 14, 3, 7, 11, 15};

// The pixels of a group whose column j reads texels i + 2j and i + 2j + 1
// (ColumnTable::halves), 4-byte texels, one pixel a lane: p0 and p1 address
// texel i of rows j0 and j1, and aInv, a the group's column factors.
HWY_INLINE VU HalvingPixels(const RowTaps& r, const uint8_t* p0,
                            const uint8_t* p1, const float* aInv,
                            const float* a) {
  const DF df;
  const DU du;
  const D8 d8;
  const size_t n = hn::Lanes(du);
  const VU lo0 = hn::BitCast(du, hn::LoadU(d8, p0));
  const VU hi0 = hn::BitCast(du, hn::LoadU(d8, p0 + 4 * n));
  const VU lo1 = hn::BitCast(du, hn::LoadU(d8, p1));
  const VU hi1 = hn::BitCast(du, hn::LoadU(d8, p1 + 4 * n));
  const VU t00 = hn::ConcatEven(du, hi0, lo0);
  const VU t10 = hn::ConcatOdd(du, hi0, lo0);
  const VU t01 = hn::ConcatEven(du, hi1, lo1);
  const VU t11 = hn::ConcatOdd(du, hi1, lo1);
  const VF ai = hn::Load(df, aInv);
  const VF aa = hn::Load(df, a);
  const VF b = hn::Set(df, r.b);
  const VF bInv = hn::Set(df, r.bInv);
  const Weights w{hn::Mul(aa, bInv), hn::Mul(ai, bInv), hn::Mul(ai, b),
                  hn::Mul(aa, b)};
  const V8 planes = PackLevels(ChannelLevels<0>(w, t00, t10, t01, t11),
                               ChannelLevels<8>(w, t00, t10, t01, t11),
                               ChannelLevels<16>(w, t00, t10, t01, t11),
                               ChannelLevels<24>(w, t00, t10, t01, t11));
  return hn::BitCast(
      du, hn::TableLookupBytes(planes, hn::LoadDup128(d8, kPixelBytes)));
}

// How far ahead of a halving group its rows are prefetched, in bytes.
// Without it the loop waited on memory: 4000 x 3000 RGBA to 2000 x 1500 on
// one thread ran at 0.68 G pixels/s from a 48 MB source against 1.5 G from
// one that fits in the caches; prefetching 2 KiB ahead within the rows gave
// 1.06 G, 4 KiB and on into the next output row's rows 1.45 G (15-core AMD
// EPYC, Zen 5, AVX-512).
constexpr size_t kPrefetchAhead = 4096;

// Prefetches the `bytes` bytes that lie kPrefetchAhead bytes past offset
// `off` of `row`, or past the row's end as far into `next`, the row the
// next output row reads in its place; nothing past the source's last byte
// is touched. A hint only: it changes no result.
HWY_INLINE void PrefetchAhead(const Span& s, const uint8_t* row,
                              const uint8_t* next, uint32_t off, size_t bytes) {
  const size_t ahead = size_t{off} + kPrefetchAhead;
  const uintptr_t q =
      ahead < s.rowBytes
          ? reinterpret_cast<uintptr_t>(row) + ahead
          : reinterpret_cast<uintptr_t>(next) + (ahead - s.rowBytes);
  for (size_t k = 0; k < bytes; k += 64) {
    const uintptr_t line = q + k < s.lastByte ? q + k : s.lastByte;
    hwy::Prefetch(reinterpret_cast<const uint8_t*>(line));
  }
}

// Bilinear pixels of one chunk: `count` pixels of the table's columns
// first .. first + count - 1 (first a multiple of kChunk) to out.
//
// A group of N = Lanes pixels that halves the source (ColumnTable::halves)
// is computed one pixel a lane. Any other group is four vectors; vector k
// holds pixel 4b + k of the group in block b, so that OR-ing the four packed
// vectors gives the N pixels in order. Records hold t(i0,j0), t(i1,j0),
// t(i0,j1), t(i1,j1) as four filter words: loaded straight from the rows
// when every column of the chunk has i1 = i0 + 1 and texels are 4 bytes,
// staged otherwise.
template <Layout L, bool kMask>
HWY_NOINLINE void LinearChunk(const Span& s, const RowTaps& r,
                              const ColumnTable& c, size_t first, size_t count,
                              uint8_t* out) {
  const DF df;
  const DU du;
  const D8 d8;
  const size_t n = hn::Lanes(df);
  const size_t blocks = n / 4;
  const size_t padded = (count + n - 1) / n * n;
  const uint32_t* off0 = c.off0 + first;
  const uint32_t* off1 = c.off1 + first;
  alignas(64) uint8_t stage[16 * hn::MaxLanes(df)];
  const bool direct = L == Layout::kFour && c.pairs[first / kChunk];
  alignas(16) const float rowWeights[4] = {r.bInv, r.bInv, r.b, r.b};
  const PixelConstants k{hn::LoadDup128(d8, kSpread[0]),
                         hn::LoadDup128(d8, kSpread[1]),
                         hn::LoadDup128(d8, kSpread[2]),
                         hn::LoadDup128(d8, kSpread[3]),
                         hn::LoadDup128(df, rowWeights),
                         hn::Set(df, script::kUnit),
                         hn::Set(df, 255.0f),
                         hn::Set(df, 0.5f)};
  const VU keep = hn::Set(du, s.keep);
  const VU set = hn::Set(du, s.set);
  const float* weights = c.weights + 4 * first;
  for (size_t p = 0; p < padded; p += n) {
    VU words;
    if (L == Layout::kFour && c.halves[(first + p) / n]) {
      PrefetchAhead(s, r.row0, r.next0, off0[p], 8 * n);
      PrefetchAhead(s, r.row1, r.next1, off0[p], 8 * n);
      words = HalvingPixels(r, r.row0 + off0[p], r.row1 + off0[p],
                            c.aInv + first + p, c.a + first + p);
    } else {
      const float* w = weights + 4 * p;
      V8 r0, r1, r2, r3;
      if (direct) {
        r0 = LoadPairRecords(d8, r.row0, r.row1, off0 + p);
        r1 = LoadPairRecords(d8, r.row0, r.row1, off0 + p + 1);
        r2 = LoadPairRecords(d8, r.row0, r.row1, off0 + p + 2);
        r3 = LoadPairRecords(d8, r.row0, r.row1, off0 + p + 3);
      } else {
        for (size_t in = 0; in < n; ++in) {
          const size_t slot = (in % 4) * blocks + in / 4;
          const uint32_t rec[4] = {loadTexel<L>(r.row0 + off0[p + in]),
                                   loadTexel<L>(r.row0 + off1[p + in]),
                                   loadTexel<L>(r.row1 + off0[p + in]),
                                   loadTexel<L>(r.row1 + off1[p + in])};
          std::memcpy(stage + 16 * slot, rec, 16);
        }
        r0 = hn::Load(d8, stage);
        r1 = hn::Load(d8, stage + 4 * n);
        r2 = hn::Load(d8, stage + 8 * n);
        r3 = hn::Load(d8, stage + 12 * n);
      }
      const V8 px = PackLevels(FilterPixels(k, r0, hn::LoadU(df, w)),
                               FilterPixels(k, r1, hn::LoadU(df, w + n)),
                               FilterPixels(k, r2, hn::LoadU(df, w + 2 * n)),
                               FilterPixels(k, r3, hn::LoadU(df, w + 3 * n)));
      words = hn::BitCast(du, px);
    }
    if constexpr (kMask) words = hn::Or(hn::And(words, keep), set);
    if (p + n <= count) {
      hn::StoreU(words, du, reinterpret_cast<uint32_t*>(out + 4 * p));
    } else {
      alignas(64) uint32_t tail[hn::MaxLanes(du)];
      hn::Store(words, du, tail);
      std::memcpy(out + 4 * p, tail, 4 * (count - p));
    }
  }
}

template <Layout L, bool kMask>
void LinearPiece(const Span& s, const RowTaps& r, uint32_t x1, uint32_t count,
                 uint8_t* out) {
  const ColumnTable& c = Columns<true>(s, x1, count);
  for (size_t first = 0; first < count; first += kChunk) {
    const size_t n = count - first < kChunk ? count - first : kChunk;
    LinearChunk<L, kMask>(s, r, c, first, n, out + 4 * first);
  }
}

template <Layout L>
void NearestPiece(const Span& s, const uint8_t* row, uint32_t x1,
                  uint32_t count, uint8_t* out) {
  const ColumnTable& c = Columns<false>(s, x1, count);
  const NearestBytes& nb = nearestBytes();
  if (L == Layout::kFour && s.keep == 0xFFFFFFFFu && nb.identity) {
    for (size_t p = 0; p < count; ++p) {
      std::memcpy(out + 4 * p, row + c.off0[p], 4);
    }
    return;
  }
  for (size_t p = 0; p < count; ++p) {
    const uint32_t w =
        (mapBytes(nb, loadTexel<L>(row + c.off0[p])) & s.keep) | s.set;
    std::memcpy(out + 4 * p, &w, 4);
  }
}

// Columns x1 .. x1 + total - 1 of row y, in pieces of at most
// kTableColumns.
template <Layout L, bool kMask>
void RunSpan(const Span& s, uint32_t y, uint32_t x1, uint32_t total,
             uint8_t* out) {
  const bool nearest = s.filter == Filter::kNearest;
  RowTaps r = nearest ? RowTaps{nearestRow(s, y), nullptr, 0.0f, 0.0f}
                      : linearRow(s, y);
  if (!nearest) {
    const RowTaps after = linearRow(s, y + 1);  // wraps at 2^32 - 1: a hint
    r.next0 = after.row0;
    r.next1 = after.row1;
  }
  for (uint32_t done = 0; done < total;) {
    const uint32_t count = total - done < kTableColumns
                               ? total - done
                               : static_cast<uint32_t>(kTableColumns);
    uint8_t* o = out + 4 * size_t{done};
    if (nearest) {
      NearestPiece<L>(s, r.row0, x1 + done, count, o);
    } else {
      LinearPiece<L, kMask>(s, r, x1 + done, count, o);
    }
    done += count;
  }
}

void ResampleRowBody(const ResampleParams& p, const RowLaunch* launch,
                     int32_t x1, int32_t x2) {
  if (x1 >= x2) return;
  const uint32_t total = static_cast<uint32_t>(x2) - static_cast<uint32_t>(x1);
  const uint32_t first = static_cast<uint32_t>(x1);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  const uint32_t y = launch->y;
  const Span s = planSpan(p);
  if (s.filter == Filter::kFill) {
    fillPixels(out, total, s.fill);
    return;
  }
  switch (s.layout) {
    case Layout::kFour:
      if (s.keep == 0xFFFFFFFFu) {
        RunSpan<Layout::kFour, false>(s, y, first, total, out);
      } else {
        RunSpan<Layout::kFour, true>(s, y, first, total, out);
      }
      return;
    case Layout::kRgb565:
      RunSpan<Layout::kRgb565, true>(s, y, first, total, out);
      return;
    case Layout::kL:
      RunSpan<Layout::kL, true>(s, y, first, total, out);
      return;
    case Layout::kA:
      RunSpan<Layout::kA, true>(s, y, first, total, out);
      return;
    case Layout::kLA:
      RunSpan<Layout::kLA, false>(s, y, first, total, out);
      return;
  }
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace filmlook::resample::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::resample {

HWY_EXPORT(ResampleRowBody);

void resample_row_simd(const ResampleParams& p, const RowLaunch* launch,
                       int32_t x1, int32_t x2) {
  HWY_DYNAMIC_DISPATCH(ResampleRowBody)(p, launch, x1, x2);
}

}  // namespace filmlook::resample
#endif  // HWY_ONCE
