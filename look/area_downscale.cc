#include "look/area_downscale.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "runtime/error.h"

namespace filmlook::look {
namespace {

// How source index j (of n) shares its weight between the outputs (of m):
// measured in units where a source index covers m units and an output n
// units, index j covers [j m, (j + 1) m) and reaches output `first` with
// `w0` units and output first + 1 with `w1` (0 when it lies in one).
struct Share {
  int32_t first;
  uint32_t w0;
  uint32_t w1;
};

std::vector<Share> shares(int64_t n, int64_t m) {
  std::vector<Share> out(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) {
    const int64_t begin = j * m;
    const int64_t end = begin + m;
    const int64_t first = begin / n;
    const int64_t split = std::min(end, (first + 1) * n);
    out[static_cast<size_t>(j)] = {static_cast<int32_t>(first),
                                   static_cast<uint32_t>(split - begin),
                                   static_cast<uint32_t>(end - split)};
  }
  return out;
}

// Weighted horizontal sums of one source row: for every output column,
// sum of weight x byte over the source columns it covers (weights sum to
// the source width per output column).
void sumRow(const uint8_t* src, const std::vector<Share>& xs, int32_t outWidth,
            std::vector<uint64_t>& sums) {
  std::fill(sums.begin(), sums.end(), 0);
  for (size_t j = 0; j < xs.size(); ++j) {
    const Share& s = xs[j];
    const uint8_t* p = src + 4 * j;
    uint64_t* a = sums.data() + 4 * static_cast<size_t>(s.first);
    for (int c = 0; c < 4; ++c) a[c] += uint64_t{s.w0} * p[c];
    if (s.w1 != 0 && s.first + 1 < outWidth) {
      for (int c = 0; c < 4; ++c) a[4 + c] += uint64_t{s.w1} * p[c];
    }
  }
}

}  // namespace

Image16 areaDownscale(const Allocation& picture, int32_t width, int32_t height,
                      int threads) {
  const int32_t srcW = picture.width();
  const int32_t srcH = picture.rows();
  if (width < 1 || height < 1 || width > srcW || height > srcH) {
    throw Error("areaDownscale: " + std::to_string(width) + " x " +
                std::to_string(height) + " is not within 1 x 1 to " +
                std::to_string(srcW) + " x " + std::to_string(srcH));
  }
  Image16 out{width, height,
              std::vector<uint16_t>(static_cast<size_t>(width) *
                                    static_cast<size_t>(height) * 4)};
  const std::vector<Share> xs = shares(srcW, width);
  // Every output pixel gathers srcW x srcH units of weight.
  const uint64_t area = uint64_t(srcW) * uint64_t(srcH);

  // Output rows [k0, k1). In units where a source row is `height` high and
  // an output row `srcH`, output row k covers [k srcH, (k + 1) srcH); each
  // source row it meets adds its horizontal sums weighed by the overlap. A
  // source row shared by two output rows is summed once.
  auto band = [&](int32_t k0, int32_t k1) {
    std::vector<uint64_t> sums(static_cast<size_t>(width) * 4);
    std::vector<uint64_t> acc(sums.size());
    int64_t summed = -1;  // the source row `sums` holds
    for (int32_t k = k0; k < k1; ++k) {
      std::fill(acc.begin(), acc.end(), 0);
      const int64_t lo = int64_t{k} * srcH;
      const int64_t hi = lo + srcH;
      for (int64_t y = lo / height; y * height < hi; ++y) {
        const int64_t wy =
            std::min((y + 1) * height, hi) - std::max(y * height, lo);
        if (y != summed) {
          sumRow(picture.at(0, static_cast<int32_t>(y)), xs, width, sums);
          summed = y;
        }
        for (size_t i = 0; i < sums.size(); ++i) {
          acc[i] += static_cast<uint64_t>(wy) * sums[i];
        }
      }
      uint16_t* dst = out.row(k);
      for (size_t i = 0; i < acc.size(); ++i) {
        dst[i] = static_cast<uint16_t>((acc[i] * 256 + area / 2) / area);
      }
    }
  };

  const int n = std::clamp(hostThreads(threads), 1, height);
  std::vector<std::thread> workers;
  for (int t = 1; t < n; ++t) {
    workers.emplace_back(band, static_cast<int32_t>(int64_t{height} * t / n),
                         static_cast<int32_t>(int64_t{height} * (t + 1) / n));
  }
  band(0, static_cast<int32_t>(height / n));
  for (std::thread& w : workers) w.join();
  return out;
}

}  // namespace filmlook::look
