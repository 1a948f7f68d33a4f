#include "look/box_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "look/parallel_for.h"

namespace filmlook::look {
namespace {

// Radii of three boxes whose repeated application has a variance close to
// sigma^2: widths wl and wl + 2 (odd), the first m passes of width wl.
std::array<int32_t, 3> boxRadii(double sigma) {
  constexpr int n = 3;
  const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  auto wl = static_cast<int64_t>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int64_t wu = wl + 2;
  const double mIdeal =
      (12.0 * sigma * sigma -
       static_cast<double>(n * wl * wl + 4 * n * wl + 3 * n)) /
      static_cast<double>(-4 * wl - 4);
  const auto m = static_cast<int64_t>(std::floor(mIdeal + 0.5));
  std::array<int32_t, 3> r{};
  for (int i = 0; i < n; ++i) {
    r[i] = static_cast<int32_t>(((i < m ? wl : wu) - 1) / 2);
  }
  return r;
}

// Rounded quotient (n + d / 2) / d by a multiply and a shift: with
// s = 31 + floor(log2 d) and M = ceil(2^s / d) < 2^32, floor(n M / 2^s) is
// floor(n / d) whenever n (M d - 2^s) < 2^s, which holds for every
// n < 2^16 d when d <= 2^14 (M d - 2^s < d and 2^s > 2^30 d). Box sums of
// 16-bit values stay below that bound.
struct RoundedDivider {
  uint32_t half;
  uint64_t multiplier;
  uint32_t shift;

  explicit RoundedDivider(uint32_t d) : half(d / 2) {
    uint32_t log2 = 0;
    while ((d >> (log2 + 1)) != 0) ++log2;
    shift = 31 + log2;
    multiplier = ((uint64_t{1} << shift) + d - 1) / d;
  }
  uint16_t operator()(uint32_t sum) const {
    return static_cast<uint16_t>((uint64_t{sum + half} * multiplier) >> shift);
  }
};

// Widest box RoundedDivider serves: a larger one divides plainly.
constexpr int32_t kFastWidth = 1 << 14;

// Rows per horizontal task and columns per vertical task.
constexpr int32_t kRowsPerTask = 8;
constexpr int32_t kColumnsPerTask = 32;

// The values a pass works on: kStride values a pixel (4: R, G, B, A; 1: a
// plane of one channel), rows packed.
template <int kStride>
struct Values {
  uint16_t* data;
  int32_t width;
  int32_t height;
  uint16_t* row(int32_t y) const {
    return data + static_cast<size_t>(y) * static_cast<size_t>(width) * kStride;
  }
};

// One horizontal pass of radius r over the first `channels` channels (3:
// R, G, B; 4 or a plane's 1: all) of rows [y0, y1) of `image`, the end
// pixels repeated past the ends, into the same rows of `result` (of the
// image's size; channel A copied when not blurred). `pad` is scratch of
// padLength(width, r) values.
template <int kStride>
size_t padLength(int32_t width, int32_t r) {
  return kStride *
         (static_cast<size_t>(width) + 2 * static_cast<size_t>(r) + 1);
}

template <typename Sum, int kStride, typename Divide>
void boxRows(const Values<kStride>& image, uint16_t* result, int32_t y0,
             int32_t y1, int32_t r, int channels, const Divide& divide,
             uint16_t* pad) {
  constexpr size_t S = kStride;
  const size_t w = static_cast<size_t>(image.width);
  const size_t reach = static_cast<size_t>(r);
  for (int32_t y = y0; y < y1; ++y) {
    const uint16_t* row = image.row(y);
    uint16_t* dst = result + static_cast<size_t>(y) * S * w;
    // pad[S (i + r) + c] holds channel c of pixel clamp(i), i in [-r, w + r].
    for (size_t i = 0; i < reach; ++i) {
      for (size_t c = 0; c < S; ++c) pad[S * i + c] = row[c];
    }
    std::copy(row, row + S * w, pad + S * reach);
    for (size_t i = reach + w; i <= w + 2 * reach; ++i) {
      for (size_t c = 0; c < S; ++c) pad[S * i + c] = row[S * (w - 1) + c];
    }
    Sum sum[S] = {};
    for (size_t i = 0; i <= 2 * reach; ++i) {
      for (int c = 0; c < channels; ++c) sum[c] += pad[S * i + c];
    }
    const uint16_t* enter = pad + S * (2 * reach + 1);
    const uint16_t* leave = pad;
    for (size_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        dst[S * x + c] = divide(sum[c]);
        sum[c] += enter[S * x + c];
        sum[c] -= leave[S * x + c];
      }
      if (S == 4 && channels == 3) dst[S * x + 3] = row[S * x + 3];
    }
  }
}

// One vertical pass of radius r over the first `channels` channels of
// columns [x0, x1),
// reading `source` (the rows pass's result) and writing `image`. `sum`
// is scratch of kStride (x1 - x0) values.
template <typename Sum, int kStride, typename Divide>
void boxColumns(const Values<kStride>& image,
                const std::vector<uint16_t>& source, int32_t x0, int32_t x1,
                int32_t r, int channels, const Divide& divide, Sum* sum) {
  const int32_t h = image.height;
  const size_t rowStep = static_cast<size_t>(image.width) * kStride;
  const size_t first = kStride * static_cast<size_t>(x0);
  const size_t n = kStride * static_cast<size_t>(x1 - x0);
  auto sourceRow = [&](int64_t y) {
    return source.data() +
           static_cast<size_t>(std::clamp<int64_t>(y, 0, h - 1)) * rowStep +
           first;
  };
  std::fill(sum, sum + n, Sum{0});
  for (int64_t y = -r; y <= r; ++y) {
    const uint16_t* s = sourceRow(y);
    for (size_t i = 0; i < n; ++i) sum[i] += s[i];
  }
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* dst = image.row(y) + first;
    const uint16_t* own = sourceRow(y);
    for (size_t i = 0; i < n; ++i) dst[i] = divide(sum[i]);
    if (kStride == 4 && channels == 3) {
      for (size_t i = 3; i < n; i += 4) dst[i] = own[i];
    }
    const uint16_t* enter = sourceRow(int64_t{y} + r + 1);
    const uint16_t* leave = sourceRow(int64_t{y} - r);
    for (size_t i = 0; i < n; ++i) {
      sum[i] += enter[i];
      sum[i] -= leave[i];
    }
  }
}

// One box pass of radius r along each axis, on up to `threads` threads:
// rows from `image` into `source` (scratch), columns back.
template <typename Sum, int kStride, typename Divide>
void boxPass(const Values<kStride>& image, int32_t r, int channels,
             const Divide& divide, int threads, std::vector<uint16_t>& source) {
  const int32_t w = image.width;
  const int32_t h = image.height;
  const uint32_t rowTasks =
      static_cast<uint32_t>((h + kRowsPerTask - 1) / kRowsPerTask);
  const size_t padSize = padLength<kStride>(w, r);
  std::vector<uint16_t> pads(rowTasks * padSize);
  source.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * kStride);
  parallelFor(rowTasks, threads, [&](uint32_t t) {
    const int32_t y0 = static_cast<int32_t>(t) * kRowsPerTask;
    boxRows<Sum>(image, source.data(), y0, std::min(h, y0 + kRowsPerTask), r,
                 channels, divide, pads.data() + t * padSize);
  });
  const uint32_t columnTasks =
      static_cast<uint32_t>((w + kColumnsPerTask - 1) / kColumnsPerTask);
  std::vector<Sum> sums(size_t{columnTasks} * kStride * kColumnsPerTask);
  parallelFor(columnTasks, threads, [&](uint32_t t) {
    const int32_t x0 = static_cast<int32_t>(t) * kColumnsPerTask;
    boxColumns<Sum>(image, source, x0, std::min(w, x0 + kColumnsPerTask), r,
                    channels, divide,
                    sums.data() + size_t{t} * kStride * kColumnsPerTask);
  });
}

// The three passes of gaussianBoxBlur.
template <int kStride>
void boxBlur(const Values<kStride>& image, double sigma, int threads,
             int channels) {
  if (!(sigma >= 0.5) || image.width == 0 || image.height == 0) return;
  const std::array<int32_t, 3> radii = boxRadii(sigma);
  std::vector<uint16_t> source;
  for (const int32_t r : radii) {
    if (r == 0) continue;
    const int64_t width = 2 * int64_t{r} + 1;
    if (width <= kFastWidth) {
      boxPass<uint32_t>(image, r, channels,
                        RoundedDivider(static_cast<uint32_t>(width)), threads,
                        source);
    } else {
      const uint64_t d = static_cast<uint64_t>(width);
      boxPass<uint64_t>(
          image, r, channels,
          [d](uint64_t sum) {
            return static_cast<uint16_t>((sum + d / 2) / d);
          },
          threads, source);
    }
  }
}

}  // namespace

void gaussianBoxBlur(Image16& image, double sigma, int threads,
                     BlurChannels which) {
  boxBlur(Values<4>{image.data.data(), image.width, image.height}, sigma,
          threads, which == BlurChannels::kAll ? 4 : 3);
}

void gaussianBoxBlurPlane(std::vector<uint16_t>& plane, int32_t width,
                          int32_t height, double sigma, int threads) {
  boxBlur(Values<1>{plane.data(), width, height}, sigma, threads, 1);
}

}  // namespace filmlook::look
