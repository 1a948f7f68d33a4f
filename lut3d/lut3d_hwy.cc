// lut3d over vectors of N elements, compiled once per Highway target. The
// integer steps are the scalar reference's (lut3d/lut3d.h), lane by lane:
//
//   num = v (n - 1); idx = min((num + 1 + (num >> 8)) >> 8, n - 2)
//     (the shifts give num / 255 exactly for num <= 65025)
//   rem = num - (idx << 8) + idx
//   the tetrahedron's vertex indices and the weight pairs
//   (255 - hi, hi - mid) and (mid - lo, lo) as two int16 each
//
// then, for each half of the N elements, the four vertex entries are
// gathered whole (one int64 per element: R, G, B, 0 as int16), interleaved
// two by two and multiplied with their weight pairs into int32 sums
// (pmaddwd on x86), so each channel's sum is (w0 e0 + w1 e1) + (w2 e2 + w3 e3)
// exactly as in the reference. The rounding shift, and the saturating
// narrowings to int16 and to bytes, give clamp((sum + 2048) >> 12, 0, 255).
//
// Each 128-bit block of a gathered vector holds two elements, the first
// and second of its block: InterleaveLower takes the first of each block,
// InterleaveUpper the second, and Broadcast<0> and Broadcast<2> give them
// their weights.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lut3d/lut3d_hwy.cc"
#include "lut3d/lut3d_hwy.h"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "lut3d/lut3d.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::lut3d::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using DI = hn::ScalableTag<int32_t>;
using DU = hn::RebindToUnsigned<DI>;
using D8 = hn::Repartition<uint8_t, DI>;
using DHI = hn::Half<DI>;
using DHU = hn::Half<DU>;
using D64 = hn::Rebind<int64_t, DHI>;  // half the elements, one lane each
using D16 = hn::Repartition<int16_t, D64>;
using D32 = hn::Repartition<int32_t, D64>;
using DH8 = hn::Rebind<uint8_t, D16>;  // one byte per int16 lane

// The int32 sums pairs[2i] weights[2i] + pairs[2i + 1] weights[2i + 1].
HWY_INLINE hn::Vec<D32> PairSum(hn::Vec<D16> pairs, hn::Vec<D16> weights) {
  const D32 d32;
  hn::Vec<D32> odd = hn::Zero(d32);
  const hn::Vec<D32> even =
      hn::ReorderWidenMulAccumulate(d32, pairs, weights, hn::Zero(d32), odd);
  return hn::RearrangeToOddPlusEven(even, odd);
}

// The output Pixels of one half of the elements (`half` 0 or 1), their
// vertex indices v0..v3 and weight pairs w01, w23, and the input Pixels of
// the half for their alpha.
HWY_INLINE hn::Vec<DHU> Half(const int64_t* table, hn::Vec<DHI> v0,
                             hn::Vec<DHI> v1, hn::Vec<DHI> v2, hn::Vec<DHI> v3,
                             hn::Vec<DHI> w01, hn::Vec<DHI> w23,
                             hn::Vec<DHU> inPx) {
  const D64 d64;
  const D16 d16;
  const D32 d32;
  const DHU dhu;
  const hn::Repartition<uint32_t, D64> du32;
  const auto c0 =
      hn::BitCast(d16, hn::GatherIndex(d64, table, hn::PromoteTo(d64, v0)));
  const auto c1 =
      hn::BitCast(d16, hn::GatherIndex(d64, table, hn::PromoteTo(d64, v1)));
  const auto c2 =
      hn::BitCast(d16, hn::GatherIndex(d64, table, hn::PromoteTo(d64, v2)));
  const auto c3 =
      hn::BitCast(d16, hn::GatherIndex(d64, table, hn::PromoteTo(d64, v3)));
  // The weight pairs in the low half of each element's int64 lane.
  const auto a = hn::BitCast(du32, hn::PromoteTo(d64, w01));
  const auto b = hn::BitCast(du32, hn::PromoteTo(d64, w23));
  const auto round = hn::Set(d32, 1 << (kFractionBits - 1));
  const auto lo = hn::ShiftRight<kFractionBits>(
      hn::Add(hn::Add(PairSum(hn::InterleaveLower(d16, c0, c1),
                              hn::BitCast(d16, hn::Broadcast<0>(a))),
                      PairSum(hn::InterleaveLower(d16, c2, c3),
                              hn::BitCast(d16, hn::Broadcast<0>(b)))),
              round));
  const auto hi = hn::ShiftRight<kFractionBits>(
      hn::Add(hn::Add(PairSum(hn::InterleaveUpper(d16, c0, c1),
                              hn::BitCast(d16, hn::Broadcast<2>(a))),
                      PairSum(hn::InterleaveUpper(d16, c2, c3),
                              hn::BitCast(d16, hn::Broadcast<2>(b)))),
              round));
  // Per block: lo's element, then hi's: the elements in order.
  const auto packed = hn::ReorderDemote2To(d16, lo, hi);
  const auto bytes = hn::BitCast(dhu, hn::DemoteTo(DH8(), packed));
  return hn::Or(hn::And(bytes, hn::Set(dhu, 0x00FFFFFFu)),
                hn::And(inPx, hn::Set(dhu, 0xFF000000u)));
}

// N elements from `in` to `out` (4 N bytes each, any alignment).
HWY_INLINE void Vector(const Params& p, const uint8_t* in, uint8_t* out) {
  const DI di;
  const DU du;
  const D8 d8;
  const DHI dhi;
  const DHU dhu;
  const auto px = hn::BitCast(du, hn::LoadU(d8, in));
  const auto n1 = hn::Set(du, static_cast<uint32_t>(p.size - 1));
  const auto n2 = hn::Set(du, static_cast<uint32_t>(p.size - 2));
  const auto byte = hn::Set(du, 0xFFu);
  hn::Vec<DI> idx[3], rem[3];
  for (int c = 0; c < 3; ++c) {
    const auto v = hn::And(c == 0   ? px
                           : c == 1 ? hn::ShiftRight<8>(px)
                                    : hn::ShiftRight<16>(px),
                           byte);
    const auto num = hn::Mul(v, n1);
    auto i = hn::ShiftRight<8>(
        hn::Add(hn::Add(num, hn::Set(du, 1u)), hn::ShiftRight<8>(num)));
    i = hn::Min(i, n2);
    idx[c] = hn::BitCast(di, i);
    rem[c] = hn::BitCast(di, hn::Add(hn::Sub(num, hn::ShiftLeft<8>(i)), i));
  }
  const int32_t n = p.size;
  const auto sG = hn::Set(di, n);
  const auto sB = hn::Set(di, n * n);
  const auto sR = hn::Set(di, 1);
  const auto base =
      hn::Add(idx[0], hn::Add(hn::Mul(idx[1], sG), hn::Mul(idx[2], sB)));
  // Lt, as integer Ge is missing on some targets: x >= y is !(x < y).
  const auto ltRG = hn::Lt(rem[0], rem[1]);
  const auto ltRB = hn::Lt(rem[0], rem[2]);
  const auto ltGB = hn::Lt(rem[1], rem[2]);
  // The largest rem's stride, and the smallest's, with the reference's ties.
  const auto sHi = hn::IfThenElse(ltRG, hn::IfThenElse(ltGB, sB, sG),
                                  hn::IfThenElse(ltRB, sB, sR));
  const auto sLo = hn::IfThenElse(ltRG, hn::IfThenElse(ltRB, sR, sB),
                                  hn::IfThenElse(ltGB, sG, sB));
  const auto hiR = hn::Max(hn::Max(rem[0], rem[1]), rem[2]);
  const auto loR = hn::Min(hn::Min(rem[0], rem[1]), rem[2]);
  const auto mid =
      hn::Sub(hn::Sub(hn::Add(hn::Add(rem[0], rem[1]), rem[2]), hiR), loR);
  const auto all = hn::Set(di, 1 + n + n * n);
  const auto v1 = hn::Add(base, sHi);
  const auto v3 = hn::Add(base, all);
  const auto v2 = hn::Sub(v3, sLo);
  const auto w01 = hn::Or(hn::Sub(hn::Set(di, 255), hiR),
                          hn::ShiftLeft<16>(hn::Sub(hiR, mid)));
  const auto w23 = hn::Or(hn::Sub(mid, loR), hn::ShiftLeft<16>(loR));

  const int64_t* table = reinterpret_cast<const int64_t*>(p.table);
  const auto lower = Half(table, hn::LowerHalf(dhi, base),
                          hn::LowerHalf(dhi, v1), hn::LowerHalf(dhi, v2),
                          hn::LowerHalf(dhi, v3), hn::LowerHalf(dhi, w01),
                          hn::LowerHalf(dhi, w23), hn::LowerHalf(dhu, px));
  const auto upper = Half(table, hn::UpperHalf(dhi, base),
                          hn::UpperHalf(dhi, v1), hn::UpperHalf(dhi, v2),
                          hn::UpperHalf(dhi, v3), hn::UpperHalf(dhi, w01),
                          hn::UpperHalf(dhi, w23), hn::UpperHalf(dhu, px));
  const hn::Repartition<uint8_t, DHU> dh8;
  hn::StoreU(hn::BitCast(dh8, lower), dh8, out);
  hn::StoreU(hn::BitCast(dh8, upper), dh8, out + 2 * hn::Lanes(di));
}

void Lut3dRow(const Params& p, const RowLaunch* launch, int32_t x1,
              int32_t x2) {
  if (x1 >= x2) return;
  const size_t count =
      static_cast<size_t>(static_cast<int64_t>(x2) - static_cast<int64_t>(x1));
  const size_t n = hn::Lanes(DI());
  const auto* src = static_cast<const uint8_t*>(launch->in);
  auto* dst = static_cast<uint8_t*>(launch->out);
  size_t i = 0;
  for (; i + n <= count; i += n) Vector(p, src + 4 * i, dst + 4 * i);
  if (i == count) return;
  // The last count - i < N elements through a copy padded with black.
  HWY_ALIGN uint8_t tail[4 * hn::MaxLanes(DI())] = {};
  std::memcpy(tail, src + 4 * i, 4 * (count - i));
  Vector(p, tail, tail);
  std::memcpy(dst + 4 * i, tail, 4 * (count - i));
}

#else  // HWY_SCALAR: one lane holds no pair of elements; the reference runs.

void Lut3dRow(const Params& p, const RowLaunch* launch, int32_t x1,
              int32_t x2) {
  lut3d_row(p, launch, x1, x2);
}

#endif

}  // namespace filmlook::lut3d::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filmlook::lut3d {

HWY_EXPORT(Lut3dRow);

void lut3d_row_simd(const Params& p, const RowLaunch* launch, int32_t x1,
                    int32_t x2) {
  HWY_DYNAMIC_DISPATCH(Lut3dRow)(p, launch, x1, x2);
}

}  // namespace filmlook::lut3d
#endif  // HWY_ONCE
