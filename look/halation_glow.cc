#include "look/halation_glow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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
  const int32_t w = premultiplied.width;
  const int32_t h = premultiplied.height;
  const auto t = static_cast<uint32_t>(
      std::lround(static_cast<double>(std::clamp(threshold, 0.0f, 1.0f)) *
                  65280.0));
  // The mask, one value a pixel: the same in R, G and B until each is
  // spread, so spread once as a plane of its own.
  std::vector<uint16_t> mask(premultiplied.data.size() / 4);
  bool any = false;
  for (size_t i = 0; i < mask.size(); ++i) {
    const uint16_t* p = &premultiplied.data[4 * i];
    const uint32_t luma = (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
    mask[i] = static_cast<uint16_t>(highlightMask(luma, t));
    any |= mask[i] != 0;
  }
  if (!any) return {};
  // Gaussians compose: blue's spread, then the rest of green's, then the
  // rest of red's, each channel kept after its own.
  const double diagonal =
      std::hypot(static_cast<double>(w), static_cast<double>(h));
  const double red = kHalationSigma * diagonal * static_cast<double>(radiusScale);
  const double sigmas[3] = {red, red * kHalationGreen, red * kHalationBlue};
  std::vector<uint16_t> spread[3];
  double done = 0.0;
  for (int c = 2; c >= 0; --c) {
    gaussianBoxBlurPlane(mask, w, h,
                         std::sqrt(sigmas[c] * sigmas[c] - done * done),
                         threads);
    done = sigmas[c];
    spread[c] = mask;
  }
  Image16 image{w, h, std::vector<uint16_t>(premultiplied.data.size())};
  for (size_t i = 0; i < mask.size(); ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const uint64_t kb = kHalationBoost * spread[c][i];
      const uint64_t soft = 65280 * kb / (65280 + kb);
      image.data[4 * i + c] =
          static_cast<uint16_t>((soft * kHalationGain[c] + 128) >> 8);
    }
    image.data[4 * i + 3] = 255 << 8;
  }
  return image;
}

}  // namespace filmlook::look
