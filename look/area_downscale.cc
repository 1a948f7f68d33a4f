#include "look/area_downscale.h"

#include <algorithm>
#include <cstring>
#include <string>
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
// scratch rows.
constexpr int kBandsPerThread = 2;

// Largest picture the premultiplied sums serve: 65025 x 256 x 2^40 < 2^64.
constexpr uint64_t kMaxPremultipliedArea = uint64_t{1} << 40;

// Rows of bytes whose sum fits in 16 bits: 257 x 255 = 65535.
constexpr int32_t kRowsIn16Bits = 257;

// The rows of one reduction as they arrive, one at a time.
class RowSums {
 public:
  virtual ~RowSums() = default;
  // The next source row (4 srcW bytes).
  virtual void add(const uint8_t* row) = 0;
};

// Output rows [k0, k1) of `out`, fed source rows ys[k0].first ..
// ys[k1 - 1].last in order. Column sums `column_` gather, for each source
// column and channel, the rows an output row covers weighed by their share:
// firstWeight x its first row + fullRow x (the rows between, summed
// unweighted in `between_`) + lastWeight x its last row. Each output column
// then weighs the column sums it covers. Every output pixel so gathers
// srcW x srcH units of weight; the sums are exact integers, so the result
// does not depend on how the rows are grouped.
//
// Plain: the sums are of bytes (`Column` holds 255 srcH) and each channel's
// mean is rounded to 8.8. Premultiplied: each colour byte is multiplied by
// its pixel's alpha and alpha by 255 (`Column` holds 65025 srcH), so the
// means are those of colour x alpha / 255 and of alpha.
template <typename Column, bool kPremultiplied>
class Reduction final : public RowSums {
 public:
  Reduction(int32_t srcW, int32_t srcH, const std::vector<Span>& xs,
            const std::vector<Span>& ys, Image16& out, int32_t k0, int32_t k1)
      : n_(4 * static_cast<size_t>(srcW)),
        area_(uint64_t(srcW) * uint64_t(srcH)),
        xs_(xs),
        ys_(ys),
        out_(out),
        k_(k0),
        k1_(k1),
        y_(k0 < k1 ? ys[static_cast<size_t>(k0)].first : 0),
        column_(n_),
        between_(n_),
        rows_(kPremultiplied ? 0 : n_) {}

  void add(const uint8_t* p) override {
    // A row is the last of one output row and the first of the next when
    // their boundary falls inside it.
    while (k_ < k1_) {
      const Span& s = ys_[static_cast<size_t>(k_)];
      if (y_ == s.first) {
        start(p, s);
      } else if (y_ < s.last) {
        addBetween(p);
        break;
      } else {
        end(p, s);
      }
      if (y_ != s.last) break;
      finishRow();
      if (k_ >= k1_ || ys_[static_cast<size_t>(k_)].first != y_) break;
    }
    ++y_;
  }

 private:
  uint32_t value(const uint8_t* p, size_t i) const {
    if constexpr (kPremultiplied) {
      return uint32_t{p[i]} * ((i & 3) == 3 ? 255u : p[i | 3]);
    } else {
      return p[i];
    }
  }

  void start(const uint8_t* top, const Span& s) {
    for (size_t i = 0; i < n_; ++i) {
      column_[i] = Column{s.firstWeight} * value(top, i);
    }
    std::fill(between_.begin(), between_.end(), Column{0});
    pending_ = 0;
  }

  void addBetween(const uint8_t* p) {
    if constexpr (kPremultiplied) {
      for (size_t i = 0; i < n_; ++i) between_[i] += value(p, i);
    } else {
      // Up to kRowsIn16Bits rows of bytes add up in 16 bits first.
      if (pending_ == 0) {
        for (size_t i = 0; i < n_; ++i) rows_[i] = p[i];
      } else {
        for (size_t i = 0; i < n_; ++i) {
          rows_[i] = static_cast<uint16_t>(rows_[i] + p[i]);
        }
      }
      if (++pending_ == kRowsIn16Bits) flushRows();
    }
  }

  void flushRows() {
    if constexpr (!kPremultiplied) {
      if (pending_ == 0) return;
      for (size_t i = 0; i < n_; ++i) between_[i] += rows_[i];
      pending_ = 0;
    }
  }

  void end(const uint8_t* bottom, const Span& s) {
    flushRows();
    const auto fullRow = static_cast<Column>(out_.height);
    for (size_t i = 0; i < n_; ++i) {
      column_[i] = between_[i] * fullRow + column_[i] +
                   Column{s.lastWeight} * value(bottom, i);
    }
  }

  // Output row k_ from the column sums.
  void finishRow() {
    const uint64_t fullColumn = static_cast<uint64_t>(out_.width);
    uint16_t* dst = out_.row(k_);
    for (size_t x = 0; x < xs_.size(); ++x) {
      const Span& c = xs_[x];
      const Column* first = column_.data() + 4 * static_cast<size_t>(c.first);
      uint64_t between[4] = {0, 0, 0, 0};
      for (int32_t j = c.first + 1; j < c.last; ++j) {
        const Column* q = column_.data() + 4 * static_cast<size_t>(j);
        for (int ch = 0; ch < 4; ++ch) between[ch] += q[ch];
      }
      for (int ch = 0; ch < 4; ++ch) {
        uint64_t acc = uint64_t{c.firstWeight} * first[ch];
        if (c.last > c.first) {
          acc += fullColumn * between[ch] +
                 uint64_t{c.lastWeight} *
                     column_[4 * static_cast<size_t>(c.last) + ch];
        }
        if constexpr (kPremultiplied) {
          // acc <= 65025 area, area <= kMaxPremultipliedArea.
          const uint64_t d = area_ * 255;
          dst[4 * x + ch] = static_cast<uint16_t>((acc * 256 + d / 2) / d);
        } else {
          dst[4 * x + ch] =
              static_cast<uint16_t>((acc * 256 + area_ / 2) / area_);
        }
      }
    }
    ++k_;
  }

  const size_t n_;
  const uint64_t area_;
  const std::vector<Span>& xs_;
  const std::vector<Span>& ys_;
  Image16& out_;
  int32_t k_;
  const int32_t k1_;
  int32_t y_;  // the next source row
  std::vector<Column> column_;
  std::vector<Column> between_;
  std::vector<uint16_t> rows_;  // plain: up to kRowsIn16Bits rows summed
  int32_t pending_ = 0;         // rows summed in rows_
};

// The AND of every alpha byte of a row into `alpha`.
void andAlpha(const uint8_t* p, size_t n, uint32_t& alpha) {
  uint32_t all = ~0u;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t v;
    std::memcpy(&v, p + i, 4);
    all &= v;
  }
  // Bytes are little-endian in the word: alpha is its high byte.
  alpha &= all >> 24;
}

// The reduction that sums its columns in `Column`, the narrowest that
// holds them for a picture of srcH rows.
std::unique_ptr<RowSums> reduction(bool premultiplied, int32_t srcW,
                                   int32_t srcH, const std::vector<Span>& xs,
                                   const std::vector<Span>& ys, Image16& out,
                                   int32_t k0, int32_t k1) {
  const uint64_t most = (premultiplied ? 65025u : 255u) * uint64_t(srcH);
  if (premultiplied) {
    if (most <= UINT32_MAX) {
      return std::make_unique<Reduction<uint32_t, true>>(srcW, srcH, xs, ys,
                                                         out, k0, k1);
    }
    return std::make_unique<Reduction<uint64_t, true>>(srcW, srcH, xs, ys, out,
                                                       k0, k1);
  }
  if (most <= UINT32_MAX) {
    return std::make_unique<Reduction<uint32_t, false>>(srcW, srcH, xs, ys,
                                                        out, k0, k1);
  }
  return std::make_unique<Reduction<uint64_t, false>>(srcW, srcH, xs, ys, out,
                                                      k0, k1);
}

void checkSize(int32_t srcW, int32_t srcH, int32_t width, int32_t height,
               bool premultiplied) {
  const char* name =
      premultiplied ? "areaDownscalePremultiplied" : "areaDownscale";
  if (width < 1 || height < 1 || width > srcW || height > srcH) {
    throw Error(std::string(name) + ": " + std::to_string(width) + " x " +
                std::to_string(height) + " is not within 1 x 1 to " +
                std::to_string(srcW) + " x " + std::to_string(srcH));
  }
  if (premultiplied && uint64_t(srcW) * uint64_t(srcH) > kMaxPremultipliedArea) {
    throw Error(std::string(name) + ": " + std::to_string(srcW) + " x " +
                std::to_string(srcH) + " pixels exceed the 2^40 it can sum");
  }
}

Image16 blank(int32_t width, int32_t height) {
  return {width, height,
          std::vector<uint16_t>(static_cast<size_t>(width) *
                                static_cast<size_t>(height) * 4)};
}

// The whole picture, its output rows shared out in bands over `threads`.
// Rows that `rows` writes to a scratch row need `scratchBytes` of it.
Image16 whole(int32_t srcW, int32_t srcH, const PixelRows& rows,
              size_t scratchBytes, int32_t width, int32_t height, int threads,
              bool* opaque, bool premultiplied) {
  checkSize(srcW, srcH, width, height, premultiplied);
  Image16 out = blank(width, height);
  const std::vector<Span> xs = spans(srcW, width);
  const std::vector<Span> ys = spans(srcH, height);
  const int64_t count = std::clamp<int64_t>(
      int64_t{hostThreads(threads)} * kBandsPerThread, 1, height);
  std::vector<uint32_t> alpha(static_cast<size_t>(count), 255);
  parallelFor(static_cast<uint32_t>(count), threads, [&](uint32_t t) {
    const auto k0 = static_cast<int32_t>(height * t / count);
    const auto k1 = static_cast<int32_t>(height * (t + 1) / count);
    const std::unique_ptr<RowSums> sums =
        reduction(premultiplied, srcW, srcH, xs, ys, out, k0, k1);
    std::vector<uint8_t> scratch(scratchBytes);
    // A row two bands share is seen by both; each row is seen.
    for (int32_t y = ys[static_cast<size_t>(k0)].first;
         y <= ys[static_cast<size_t>(k1 - 1)].last; ++y) {
      const uint8_t* p = rows(y, scratch.data());
      andAlpha(p, 4 * static_cast<size_t>(srcW), alpha[t]);
      sums->add(p);
    }
  });
  uint32_t all = 255;
  for (const uint32_t a : alpha) all &= a;
  if (opaque != nullptr) *opaque = all == 255;
  return out;
}

}  // namespace

namespace {

// The rows of a picture held as Pixels.
PixelRows rowsOf(const Allocation& picture) {
  return [&picture](int32_t y, uint8_t*) -> const uint8_t* {
    return picture.at(0, y);
  };
}

}  // namespace

Image16 areaDownscale(const Allocation& picture, int32_t width, int32_t height,
                      int threads, bool* opaque) {
  return whole(picture.width(), picture.rows(), rowsOf(picture), 0, width,
               height, threads, opaque, false);
}

Image16 areaDownscalePremultiplied(const Allocation& picture, int32_t width,
                                   int32_t height, int threads, bool* opaque) {
  return whole(picture.width(), picture.rows(), rowsOf(picture), 0, width,
               height, threads, opaque, true);
}

Image16 areaDownscaleRows(int32_t srcW, int32_t srcH, const PixelRows& rows,
                          int32_t width, int32_t height, int threads,
                          bool* opaque) {
  return whole(srcW, srcH, rows, 4 * static_cast<size_t>(srcW), width, height,
               threads, opaque, false);
}

Image16 areaDownscalePremultipliedRows(int32_t srcW, int32_t srcH,
                                       const PixelRows& rows, int32_t width,
                                       int32_t height, int threads,
                                       bool* opaque) {
  return whole(srcW, srcH, rows, 4 * static_cast<size_t>(srcW), width, height,
               threads, opaque, true);
}

struct AreaReducer::State {
  std::vector<Span> xs, ys;
  Image16 plain, premultiplied;
  std::unique_ptr<RowSums> plainSums, premultipliedSums;
};

AreaReducer::AreaReducer(int32_t srcW, int32_t srcH, int32_t width,
                         int32_t height, Kinds kinds)
    : srcW_(srcW), srcH_(srcH), state_(std::make_unique<State>()) {
  if (srcW < 1 || srcH < 1) {
    throw Error("area reduction: a picture of " + std::to_string(srcW) +
                " x " + std::to_string(srcH) + " pixels");
  }
  State& s = *state_;
  s.xs = spans(srcW, width);
  s.ys = spans(srcH, height);
  if (kinds.plain) {
    checkSize(srcW, srcH, width, height, false);
    s.plain = blank(width, height);
    s.plainSums = reduction(false, srcW, srcH, s.xs, s.ys, s.plain, 0, height);
  }
  if (kinds.premultiplied) {
    checkSize(srcW, srcH, width, height, true);
    s.premultiplied = blank(width, height);
    s.premultipliedSums = reduction(true, srcW, srcH, s.xs, s.ys,
                                    s.premultiplied, 0, height);
  }
}

AreaReducer::~AreaReducer() = default;

void AreaReducer::add(const uint8_t* rows, size_t stride, int32_t count) {
  if (count < 0 || count > srcH_ - seen_) {
    throw Error("area reduction: " + std::to_string(count) +
                " rows given where " + std::to_string(srcH_ - seen_) +
                " remain");
  }
  State& s = *state_;
  const size_t n = 4 * static_cast<size_t>(srcW_);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = rows + static_cast<size_t>(i) * stride;
    andAlpha(p, n, alpha_);
    if (s.plainSums) s.plainSums->add(p);
    if (s.premultipliedSums) s.premultipliedSums->add(p);
  }
  seen_ += count;
}

namespace {

Image16 taken(Image16& image, int32_t seen, int32_t rows, const char* kind) {
  if (seen != rows) {
    throw Error("area reduction: " + std::to_string(seen) + " of " +
                std::to_string(rows) + " rows given");
  }
  if (image.data.empty()) {
    throw Error(std::string("area reduction: no ") + kind +
                " reduction was asked for, or it was taken");
  }
  return std::move(image);
}

}  // namespace

Image16 AreaReducer::takePlain() {
  return taken(state_->plain, seen_, srcH_, "plain");
}

Image16 AreaReducer::takePremultiplied() {
  return taken(state_->premultiplied, seen_, srcH_, "premultiplied");
}

}  // namespace filmlook::look
