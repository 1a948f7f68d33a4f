#include "look/resize_picture.h"

#include <algorithm>

#include "host/resize.h"
#include "look/area_downscale.h"
#include "look/image16.h"
#include "look/parallel_for.h"

namespace filmlook::look {
namespace {

// The side an axis of `from` pixels is area-averaged to before it is
// resampled to `to`: reduced by the whole factor k = floor(from / to) when
// that exceeds 2, to round(from / k) pixels (each the mean of the k source
// pixels it covers, exactly k when k divides `from`); otherwise `from`, and
// the resample kernel does it all.
int32_t areaStep(int32_t from, int32_t to) {
  if (int64_t{from} <= int64_t{2} * to) return from;
  const int32_t k = from / to;  // from / k >= to, so the rounding keeps >= to
  return (from + k / 2) / k;
}

}  // namespace

Ref<Allocation> resizePicture(Script& script, const Ref<Allocation>& picture,
                              PictureSize size, const PictureResize& how,
                              const LaunchOptions& options) {
  if (size.width == picture->width() && size.height == picture->rows()) {
    return picture;
  }
  LaunchOptions launch = options;
  launch.threads = threadsForPixels(
      std::max(int64_t{picture->width()} * picture->rows(),
               int64_t{size.width} * size.height),
      options.threads);
  Ref<Allocation> source = picture;
  if (how.filter != FILTER_NEAREST) {
    const int32_t pw = areaStep(picture->width(), size.width);
    const int32_t ph = areaStep(picture->rows(), size.height);
    if (pw < picture->width() || ph < picture->rows()) {
      source = toPixels(areaDownscale(*picture, pw, ph, launch.threads),
                        launch.threads);
    }
  }
  ResizeOptions o;
  o.filter = how.filter;
  o.wrapS = how.wrap;
  o.wrapT = how.wrap;
  o.launch = launch;
  return resize(script, source, size.width, size.height, o);
}

}  // namespace filmlook::look
