#include "look/area_downscale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "look/parallel_for.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

// The source indices (of n) that output index k (of m) covers: measured in
// units where a source index covers m units and an output n units, output
// k covers [k n, (k + 1) n); it meets indices first .. last, the first with
// `firstWeight` units, the last (when not the first) with `lastWeight` and
// every one between with all m.
struct Span {
  int32_t first;
  int32_t last;
  uint32_t firstWeight;
  uint32_t lastWeight;
};

Span span(int64_t k, int64_t n, int64_t m) {
  const int64_t lo = k * n;
  const int64_t hi = lo + n;
  const int64_t first = lo / m;
  const int64_t last = (hi - 1) / m;
  const int64_t firstEnd = std::min((first + 1) * m, hi);
  return {static_cast<int32_t>(first), static_cast<int32_t>(last),
          static_cast<uint32_t>(firstEnd - lo),
          static_cast<uint32_t>(hi - std::max(last * m, lo))};
}

std::vector<Span> spans(int64_t n, int64_t m) {
  std::vector<Span> out(static_cast<size_t>(m));
  for (int64_t k = 0; k < m; ++k) out[static_cast<size_t>(k)] = span(k, n, m);
  return out;
}

// Tasks per thread: bands small enough to balance, each with its own
// scratch row.
constexpr int kBandsPerThread = 2;

// Largest picture the premultiplied sums serve: 65025 x 256 x 2^40 < 2^64.
constexpr uint64_t kMaxPremultipliedArea = uint64_t{1} << 40;

// Rows of bytes whose sum fits in 16 bits: 257 x 255 = 65535.
constexpr int32_t kRowsIn16Bits = 257;

// Output rows [k0, k1) of `out`. Column sums `column` (scratch of 4 srcW
// values) gather, for each source column and channel, the rows an output
// row covers weighed by their share; each output column then weighs the
// column sums it covers. Every output pixel so gathers srcW x srcH units
// of weight. `rows` is scratch of 4 srcW values.
//
// Plain: the sums are of bytes (`Column` holds 255 srcH) and each channel's
// mean is rounded to 8.8. Premultiplied: each colour byte is multiplied by
// its pixel's alpha and alpha by 255 (`Column` holds 65025 srcH), so the
// means are those of colour x alpha / 255 and of alpha.
// The AND of every alpha byte of the picture's rows in `ys`'s spans
// [k0, k1) goes into *alphaAnd (the high byte of the pixels' AND).
template <typename Column, bool kPremultiplied>
void band(const Allocation& picture, const std::vector<Span>& xs,
          const std::vector<Span>& ys, Image16& out, int32_t k0, int32_t k1,
          Column* column, uint16_t* rows, uint32_t* alphaAnd) {
  const size_t n = 4 * static_cast<size_t>(picture.width());
  const uint64_t area = uint64_t(picture.width()) * uint64_t(picture.rows());
  const uint32_t fullRow = static_cast<uint32_t>(out.height);
  const uint64_t fullColumn = static_cast<uint64_t>(out.width);
  // Value i of a row as it is summed.
  const auto value = [](const uint8_t* p, size_t i) -> uint32_t {
    if constexpr (kPremultiplied) {
      return uint32_t{p[i]} * ((i & 3) == 3 ? 255u : p[i | 3]);
    } else {
      return p[i];
    }
  };
  uint32_t pixelsAnd = ~0u;
  const auto seen = [&](const uint8_t* p) {
    for (size_t i = 0; i < n; i += 4) {
      uint32_t v;
      std::memcpy(&v, p + i, 4);
      pixelsAnd &= v;
    }
  };
  for (int32_t k = k0; k < k1; ++k) {
    const Span& s = ys[static_cast<size_t>(k)];
    const uint8_t* top = picture.at(0, s.first);
    seen(top);
    if (s.last > s.first) {
      // firstWeight x top + fullRow x (rows between) + lastWeight x bottom.
      std::fill(column, column + n, Column{0});
      if constexpr (kPremultiplied) {
        for (int32_t y = s.first + 1; y < s.last; ++y) {
          const uint8_t* p = picture.at(0, y);
          seen(p);
          for (size_t i = 0; i < n; ++i) column[i] += value(p, i);
        }
      } else {
        for (int32_t y = s.first + 1; y < s.last;) {
          // Up to kRowsIn16Bits rows of bytes add up in `rows`.
          const int32_t end = static_cast<int32_t>(
              std::min<int64_t>(s.last, y + kRowsIn16Bits));
          const uint8_t* p = picture.at(0, y);
          seen(p);
          for (size_t i = 0; i < n; ++i) rows[i] = p[i];
          for (++y; y < end; ++y) {
            p = picture.at(0, y);
            seen(p);
            for (size_t i = 0; i < n; ++i) {
              rows[i] = static_cast<uint16_t>(rows[i] + p[i]);
            }
          }
          for (size_t i = 0; i < n; ++i) column[i] += rows[i];
        }
      }
      const uint8_t* bottom = picture.at(0, s.last);
      seen(bottom);
      for (size_t i = 0; i < n; ++i) {
        column[i] = column[i] * fullRow +
                    Column{s.firstWeight} * value(top, i) +
                    Column{s.lastWeight} * value(bottom, i);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        column[i] = Column{s.firstWeight} * value(top, i);
      }
    }
    uint16_t* dst = out.row(k);
    for (size_t x = 0; x < xs.size(); ++x) {
      const Span& c = xs[x];
      const Column* first = column + 4 * static_cast<size_t>(c.first);
      uint64_t between[4] = {0, 0, 0, 0};
      for (int32_t j = c.first + 1; j < c.last; ++j) {
        const Column* q = column + 4 * static_cast<size_t>(j);
        for (int ch = 0; ch < 4; ++ch) between[ch] += q[ch];
      }
      for (int ch = 0; ch < 4; ++ch) {
        uint64_t acc = uint64_t{c.firstWeight} * first[ch];
        if (c.last > c.first) {
          acc += fullColumn * between[ch] +
                 uint64_t{c.lastWeight} *
                     column[4 * static_cast<size_t>(c.last) + ch];
        }
        if constexpr (kPremultiplied) {
          // acc <= 65025 area, area <= kMaxPremultipliedArea.
          const uint64_t d = area * 255;
          dst[4 * x + ch] = static_cast<uint16_t>((acc * 256 + d / 2) / d);
        } else {
          dst[4 * x + ch] =
              static_cast<uint16_t>((acc * 256 + area / 2) / area);
        }
      }
    }
  }
  // Bytes are little-endian in the word: alpha is its high byte.
  *alphaAnd = pixelsAnd >> 24;
}

template <typename Column, bool kPremultiplied>
bool bands(const Allocation& picture, Image16& out, int threads) {
  const std::vector<Span> xs = spans(picture.width(), out.width);
  const std::vector<Span> ys = spans(picture.rows(), out.height);
  const int64_t count = std::clamp<int64_t>(
      int64_t{hostThreads(threads)} * kBandsPerThread, 1, out.height);
  const size_t n = 4 * static_cast<size_t>(picture.width());
  std::vector<Column> scratch(static_cast<size_t>(count) * n);
  std::vector<uint16_t> rows(kPremultiplied ? 0
                                            : static_cast<size_t>(count) * n);
  std::vector<uint32_t> alphaAnd(static_cast<size_t>(count));
  parallelFor(static_cast<uint32_t>(count), threads, [&](uint32_t t) {
    band<Column, kPremultiplied>(
        picture, xs, ys, out, static_cast<int32_t>(out.height * t / count),
        static_cast<int32_t>(out.height * (t + 1) / count),
        scratch.data() + t * n, rows.data() + (kPremultiplied ? 0 : t * n),
        &alphaAnd[t]);
  });
  uint32_t all = 255;
  for (const uint32_t a : alphaAnd) all &= a;
  return all == 255;
}

Image16 shrunk(const Allocation& picture, int32_t width, int32_t height,
               const char* name) {
  const int32_t srcW = picture.width();
  const int32_t srcH = picture.rows();
  if (width < 1 || height < 1 || width > srcW || height > srcH) {
    throw Error(std::string(name) + ": " + std::to_string(width) + " x " +
                std::to_string(height) + " is not within 1 x 1 to " +
                std::to_string(srcW) + " x " + std::to_string(srcH));
  }
  return {width, height,
          std::vector<uint16_t>(static_cast<size_t>(width) *
                                static_cast<size_t>(height) * 4)};
}

}  // namespace

Image16 areaDownscale(const Allocation& picture, int32_t width, int32_t height,
                      int threads, bool* opaque) {
  Image16 out = shrunk(picture, width, height, "areaDownscale");
  // A column sum is at most 255 srcH.
  const bool all = uint64_t{255} * uint64_t(picture.rows()) <= UINT32_MAX
                       ? bands<uint32_t, false>(picture, out, threads)
                       : bands<uint64_t, false>(picture, out, threads);
  if (opaque != nullptr) *opaque = all;
  return out;
}

Image16 areaDownscalePremultiplied(const Allocation& picture, int32_t width,
                                   int32_t height, int threads, bool* opaque) {
  Image16 out = shrunk(picture, width, height, "areaDownscalePremultiplied");
  if (uint64_t(picture.width()) * uint64_t(picture.rows()) >
      kMaxPremultipliedArea) {
    throw Error(
        "areaDownscalePremultiplied: " + std::to_string(picture.width()) +
        " x " + std::to_string(picture.rows()) +
        " pixels exceed the 2^40 it can sum");
  }
  // A column sum is at most 65025 srcH.
  const bool all = uint64_t{65025} * uint64_t(picture.rows()) <= UINT32_MAX
                       ? bands<uint32_t, true>(picture, out, threads)
                       : bands<uint64_t, true>(picture, out, threads);
  if (opaque != nullptr) *opaque = all;
  return out;
}

}  // namespace filmlook::look
