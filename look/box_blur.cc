#include "look/box_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

// One box pass of radius r over `count` values `step` apart starting at
// `p`, with the end values repeated past the ends. `line` is scratch.
void boxLine(uint16_t* p, int32_t count, size_t step, int32_t r,
             std::vector<uint16_t>& line) {
  line.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    line[i] = p[static_cast<size_t>(i) * step];
  auto at = [&](int64_t i) {
    return line[static_cast<size_t>(std::clamp<int64_t>(i, 0, count - 1))];
  };
  const uint64_t width = 2 * static_cast<uint64_t>(r) + 1;
  uint64_t sum = 0;
  for (int64_t i = -r; i <= r; ++i) sum += at(i);
  for (int32_t i = 0; i < count; ++i) {
    p[static_cast<size_t>(i) * step] =
        static_cast<uint16_t>((sum + width / 2) / width);
    sum += at(int64_t{i} + r + 1);
    sum -= at(int64_t{i} - r);
  }
}

}  // namespace

void gaussianBoxBlur(Image16& image, double sigma) {
  if (!(sigma >= 0.5) || image.width == 0 || image.height == 0) return;
  const std::array<int32_t, 3> radii = boxRadii(sigma);
  const size_t rowStep = static_cast<size_t>(image.width) * 4;
  std::vector<uint16_t> line;
  for (const int32_t r : radii) {
    if (r == 0) continue;
    for (int32_t y = 0; y < image.height; ++y) {
      for (int c = 0; c < 3; ++c) {
        boxLine(image.row(y) + c, image.width, 4, r, line);
      }
    }
    for (int32_t x = 0; x < image.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        boxLine(image.data.data() + 4 * static_cast<size_t>(x) + c,
                image.height, rowStep, r, line);
      }
    }
  }
}

}  // namespace filmlook::look
