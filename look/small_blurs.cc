#include "look/small_blurs.h"

#include <algorithm>
#include <utility>

#include "look/area_downscale.h"
#include "look/box_blur.h"
#include "look/image16.h"
#include "look/parallel_for.h"

namespace filmlook::look {

namespace {

// Colour from premultiplied colour: each of R, G, B times 255 / A in 8.8
// (65280 P / A, rounded, at most 65280), 0 where A is 0; then A = 255.
void unpremultiply(Image16& image) {
  for (size_t i = 0; i < image.data.size(); i += 4) {
    const uint32_t a = image.data[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t p = image.data[i + c];
      image.data[i + c] = a == 0 ? 0
                                 : static_cast<uint16_t>(std::min<uint32_t>(
                                       65280, (65280 * p + a / 2) / a));
    }
    image.data[i + 3] = 255 << 8;
  }
}

}  // namespace

SmallSize smallBlurSize(int32_t width, int32_t height) {
  const int64_t w = width;
  const int64_t h = height;
  const int64_t longer = std::max(w, h);
  if (longer <= kBlurSide) return {width, height};
  return {static_cast<int32_t>(
              std::max<int64_t>(1, (2 * w * kBlurSide + longer) / (2 * longer))),
          static_cast<int32_t>(
              std::max<int64_t>(1, (2 * h * kBlurSide + longer) / (2 * longer)))};
}

SmallBlurs makeSmallBlurs(const Allocation& picture, float radiusScale,
                          int threads, Coverage coverage,
                          Image16* premultiplied) {
  const SmallSize size = smallBlurSize(picture.width(), picture.rows());
  bool opaque = true;
  Image16 reduced;
  if (coverage != Coverage::kByAlpha) {
    reduced = areaDownscale(picture, size.width, size.height, threads, &opaque);
  }
  const bool weighed = coverage == Coverage::kByAlpha ||
                       (coverage == Coverage::kAuto && !opaque);
  if (weighed) {
    reduced = areaDownscalePremultiplied(picture, size.width, size.height,
                                         threads, &opaque);
  }
  if (premultiplied != nullptr) {
    // Alpha 255 everywhere: the plain means, alpha 255 in 8.8 included.
    *premultiplied =
        weighed || opaque
            ? reduced
            : areaDownscalePremultiplied(picture, size.width, size.height,
                                         threads);
  }
  return smallBlursFrom(std::move(reduced), weighed, !opaque, radiusScale,
                        threads);
}

SmallBlurs smallBlursFrom(Image16 reduced, bool weighed, bool transparent,
                          float radiusScale, int threads) {
  Image16& fine = reduced;
  if (!weighed) {
    for (size_t i = 3; i < fine.data.size(); i += 4) fine.data[i] = 255 << 8;
  }
  Image16 wide = fine;
  // Sigmas in small pixels: fractions of the longer side of the copy.
  const double side =
      static_cast<double>(std::max(fine.width, fine.height));
  const double scale = static_cast<double>(radiusScale);
  const BlurChannels channels =
      weighed ? BlurChannels::kAll : BlurChannels::kColour;
  // The two copies side by side, each on one thread: at kBlurSide a box
  // pass is a fraction of a millisecond, less than waking the pool's
  // threads for it costs (both blurs of a 12 MP photo took 8 ms on every
  // thread, 5 ms on one).
  Image16* copies[2] = {&fine, &wide};
  const double sigmas[2] = {kFineSigma * side * scale,
                            kWideSigma * side * scale};
  parallelFor(2, threads, [&](uint32_t i) {
    gaussianBoxBlur(*copies[i], sigmas[i], 1, channels);
    if (weighed) unpremultiply(*copies[i]);
  });
  return {std::move(fine), std::move(wide), transparent};
}

}  // namespace filmlook::look
