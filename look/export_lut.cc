#include "look/export_lut.h"

#include <algorithm>
#include <string>
#include <vector>

#include "look/apply.h"
#include "runtime/error.h"

namespace filmlook::look {
namespace {

// Fitting passes, and the step of the sample grid in levels.
constexpr int kFitPasses = 4;
constexpr int32_t kSampleStep = 4;

// A picture of every colour whose channels are in `levels`: element
// (r + m g, b) holds (levels[r], levels[g], levels[b]), m = levels.size().
// Rows of m^2 elements: a launch over few long rows costs less than over
// many short ones.
Ref<Allocation> colourGrid(const std::vector<int32_t>& levels) {
  const auto m = static_cast<int32_t>(levels.size());
  Ref<Allocation> picture = Allocation::create(Element::pixel(), m * m, m);
  for (int32_t b = 0; b < m; ++b) {
    for (int32_t g = 0; g < m; ++g) {
      uint8_t* row = picture->at(m * g, b);
      for (int32_t r = 0; r < m; ++r) {
        row[4 * r + 0] = static_cast<uint8_t>(levels[r]);
        row[4 * r + 1] = static_cast<uint8_t>(levels[g]);
        row[4 * r + 2] = static_cast<uint8_t>(levels[b]);
        row[4 * r + 3] = 255;
      }
    }
  }
  return picture;
}

// Moves the lattice's values so that its tetrahedral interpolation, with
// the cells and weights of the lut3d kernel, meets the look's outputs
// `looked` at the colours of `levels` (a colourGrid) in the least-squares
// sense: each pass adds to every point the mean of the residuals of the
// samples around it, weighted by its share in them. Where the look bends
// inside a cell (a channel clamped by the saturation, a steep stretch of a
// curve) exact points alone leave errors of a few levels in between.
void fitToSamples(lut3d::Lattice& lattice, const std::vector<int32_t>& levels,
                  const Allocation& looked) {
  const int32_t n = lattice.size;
  const auto m = static_cast<int32_t>(levels.size());
  const size_t points = static_cast<size_t>(n) * n * n;
  std::vector<double> value(lattice.rgb.begin(), lattice.rgb.end());
  for (double& v : value) v *= 255.0;  // in levels
  std::vector<double> sum(3 * points);
  std::vector<double> weight(points);
  // Each sample's cell and weights, as the kernel finds them.
  struct Cell {
    int32_t vertex[4];
    double w[4];
  };
  std::vector<Cell> cells(static_cast<size_t>(m) * m * m);
  size_t at = 0;
  for (int32_t b = 0; b < m; ++b) {
    for (int32_t g = 0; g < m; ++g) {
      for (int32_t r = 0; r < m; ++r, ++at) {
        const int32_t v[3] = {levels[r], levels[g], levels[b]};
        int32_t idx[3], rem[3];
        for (int c = 0; c < 3; ++c) {
          const int32_t num = v[c] * (n - 1);
          idx[c] = std::min(num / 255, n - 2);
          rem[c] = num - 255 * idx[c];
        }
        const int32_t stride[3] = {1, n, n * n};
        const int hiAxis = rem[0] >= rem[1] ? (rem[0] >= rem[2] ? 0 : 2)
                                            : (rem[1] >= rem[2] ? 1 : 2);
        const int loAxis = rem[0] < rem[1] ? (rem[0] < rem[2] ? 0 : 2)
                                           : (rem[1] < rem[2] ? 1 : 2);
        const int32_t hi = rem[hiAxis], lo = rem[loAxis];
        const int32_t mid = rem[0] + rem[1] + rem[2] - hi - lo;
        const int32_t base = idx[0] + n * (idx[1] + n * idx[2]);
        const int32_t all = 1 + n + n * n;
        cells[at] = {{base, base + stride[hiAxis], base + all - stride[loAxis],
                      base + all},
                     {(255 - hi) / 255.0, (hi - mid) / 255.0,
                      (mid - lo) / 255.0, lo / 255.0}};
      }
    }
  }
  for (int pass = 0; pass < kFitPasses; ++pass) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(weight.begin(), weight.end(), 0.0);
    at = 0;
    for (int32_t b = 0; b < m; ++b) {
      const uint8_t* row = looked.at(0, b);
      for (int32_t x = 0; x < m * m; ++x, ++at) {
        const Cell& cell = cells[at];
        for (int c = 0; c < 3; ++c) {
          double predicted = 0.0;
          for (int k = 0; k < 4; ++k) {
            predicted += cell.w[k] * value[3 * size_t(cell.vertex[k]) + c];
          }
          const double residual = row[4 * x + c] - predicted;
          for (int k = 0; k < 4; ++k) {
            sum[3 * size_t(cell.vertex[k]) + c] += cell.w[k] * residual;
          }
        }
        for (int k = 0; k < 4; ++k) weight[size_t(cell.vertex[k])] += cell.w[k];
      }
    }
    for (size_t p = 0; p < points; ++p) {
      if (weight[p] <= 0.0) continue;
      for (int c = 0; c < 3; ++c)
        value[3 * p + c] += sum[3 * p + c] / weight[p];
    }
  }
  for (size_t i = 0; i < value.size(); ++i) {
    lattice.rgb[i] = static_cast<float>(value[i] / 255.0);
  }
}

}  // namespace

lut3d::Lattice lookLattice(Script& script, const Settings& settings,
                           const StyleBook& styles, int32_t size,
                           const LaunchOptions& launch) {
  if (size < lut3d::kMinSize || size > lut3d::kMaxSize) {
    throw Error("LUT size " + std::to_string(size) + " is outside 2 to 256");
  }
  const int32_t n = size;
  // Lattice coordinate i lies at level 255 i / (n - 1), between the bytes
  // lo[i] and lo[i] + 1 (or on lo[i]) at fraction f[i].
  std::vector<int32_t> lo(static_cast<size_t>(n));
  std::vector<double> f(static_cast<size_t>(n));
  std::vector<int32_t> bytes;  // every byte the lattice needs, rising
  for (int32_t i = 0; i < n; ++i) {
    lo[i] = 255 * i / (n - 1);
    f[i] = static_cast<double>(255 * i % (n - 1)) / (n - 1);
    if (bytes.empty() || bytes.back() != lo[i]) bytes.push_back(lo[i]);
    if (f[i] > 0.0) bytes.push_back(lo[i] + 1);
  }
  std::vector<int32_t> at(256, -1);  // a byte's place in `bytes`
  for (size_t k = 0; k < bytes.size(); ++k)
    at[bytes[k]] = static_cast<int32_t>(k);

  // The look of every colour of those bytes: m x m^2 Pixels.
  const int32_t m = static_cast<int32_t>(bytes.size());
  Ref<Allocation> picture = colourGrid(bytes);
  Settings colourOnly = settings;
  colourOnly.vignette = 0.0f;
  colourOnly.glow = 0.0f;
  colourOnly.grain = 0.0f;
  colourOnly.halation = 0.0f;
  apply(script, *picture, colourOnly, styles, launch);
  // Every 4th level, and white: the samples the lattice is fitted to.
  std::vector<int32_t> samples;
  for (int32_t v = 0; v < 255; v += kSampleStep) samples.push_back(v);
  samples.push_back(255);
  Ref<Allocation> looked = colourGrid(samples);
  if (n != 256) apply(script, *looked, colourOnly, styles, launch);

  lut3d::Lattice lattice;
  lattice.size = n;
  lattice.rgb.resize(3 * static_cast<size_t>(n) * n * n);
  float* v = lattice.rgb.data();
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < n; ++i) {
        double sum[3] = {0.0, 0.0, 0.0};
        for (int corner = 0; corner < 8; ++corner) {
          const int32_t idx[3] = {i, j, k};
          double w = 1.0;
          int32_t place[3];
          for (int a = 0; a < 3; ++a) {
            const bool up = (corner >> a & 1) != 0;
            const double fa = f[idx[a]];
            w *= up ? fa : 1.0 - fa;
            place[a] = at[lo[idx[a]] + (up && fa > 0.0 ? 1 : 0)];
          }
          if (w == 0.0) continue;
          const uint8_t* px = picture->at(place[0] + m * place[1], place[2]);
          for (int c = 0; c < 3; ++c) sum[c] += w * px[c];
        }
        for (int c = 0; c < 3; ++c) {
          *v++ = static_cast<float>(sum[c] / 255.0);
        }
      }
    }
  }
  // At 256 every point is a byte: the look itself, nothing between.
  if (n != 256) fitToSamples(lattice, samples, *looked);
  return lattice;
}

}  // namespace filmlook::look
