#include "look/small_blurs.h"

#include <algorithm>

#include "look/area_downscale.h"
#include "look/box_blur.h"
#include "look/image16.h"

namespace filmlook::look {

SmallBlurs makeSmallBlurs(const Allocation& picture, float radiusScale,
                          int threads) {
  const int64_t w = picture.width();
  const int64_t h = picture.rows();
  const int64_t longer = std::max(w, h);
  int64_t sw = w;
  int64_t sh = h;
  if (longer > kBlurSide) {
    sw = std::max<int64_t>(1, (2 * w * kBlurSide + longer) / (2 * longer));
    sh = std::max<int64_t>(1, (2 * h * kBlurSide + longer) / (2 * longer));
  }
  Image16 fine = areaDownscale(picture, static_cast<int32_t>(sw),
                               static_cast<int32_t>(sh), threads);
  for (size_t i = 3; i < fine.data.size(); i += 4) fine.data[i] = 255 << 8;
  Image16 wide = fine;
  // Sigmas in small pixels: fractions of the longer side of the copy.
  const double side = static_cast<double>(std::max(sw, sh));
  const double scale = static_cast<double>(radiusScale);
  gaussianBoxBlur(fine, kFineSigma * side * scale, threads);
  gaussianBoxBlur(wide, kWideSigma * side * scale, threads);
  return {toPixels(fine, threads), toPixels(wide, threads)};
}

}  // namespace filmlook::look
