#include "look/halation_glow.h"

#include <algorithm>
#include <cmath>

#include "look/box_blur.h"
#include "look/image16.h"

namespace filmlook::look {

uint32_t highlightMask(uint32_t luma, uint32_t threshold) {
  if (luma <= threshold) return 0;
  const uint64_t over = luma - threshold;
  const uint64_t range = 65280 - threshold;  // above 0: luma <= 65280
  return static_cast<uint32_t>(over * over * 65280 / (range * range));
}

Image16 makeHalationGlow(const Image16& premultiplied, float threshold,
                         float radiusScale, int threads) {
  Image16 image = premultiplied;
  const auto t = static_cast<uint32_t>(
      std::lround(static_cast<double>(std::clamp(threshold, 0.0f, 1.0f)) *
                  65280.0));
  bool any = false;
  for (size_t i = 0; i < image.data.size(); i += 4) {
    const uint16_t* p = &image.data[i];
    const uint32_t luma = (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
    const auto m = static_cast<uint16_t>(highlightMask(luma, t));
    any |= m != 0;
    image.data[i] = image.data[i + 1] = image.data[i + 2] = m;
    image.data[i + 3] = 255 << 8;
  }
  if (!any) return {};
  // Gaussians compose: blue's spread, then the rest of green's, then the
  // rest of red's, each channel kept after its own.
  const double diagonal =
      std::hypot(static_cast<double>(image.width), static_cast<double>(image.height));
  const double red = kHalationSigma * diagonal * static_cast<double>(radiusScale);
  const double sigmas[3] = {red, red * kHalationGreen, red * kHalationBlue};
  std::vector<uint16_t> spread[3];
  double done = 0.0;
  for (int c = 2; c >= 0; --c) {
    gaussianBoxBlur(image, std::sqrt(sigmas[c] * sigmas[c] - done * done),
                    threads);
    done = sigmas[c];
    spread[c].resize(image.data.size() / 4);
    for (size_t i = 0; i < spread[c].size(); ++i) {
      spread[c][i] = image.data[4 * i + static_cast<size_t>(c)];
    }
  }
  for (size_t i = 0; i < spread[0].size(); ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const uint64_t kb = kHalationBoost * spread[c][i];
      const uint64_t soft = 65280 * kb / (65280 + kb);
      image.data[4 * i + c] =
          static_cast<uint16_t>((soft * kHalationGain[c] + 128) >> 8);
    }
  }
  return image;
}

}  // namespace filmlook::look
