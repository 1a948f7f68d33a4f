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

// The kernel's part: `source` resampled to `size`.
Ref<Allocation> resampled(Script& script, const Ref<Allocation>& source,
                          PictureSize size, const PictureResize& how,
                          const LaunchOptions& launch) {
  ResizeOptions o;
  o.filter = how.filter;
  o.wrapS = how.wrap;
  o.wrapT = how.wrap;
  o.launch = launch;
  return resize(script, source, size.width, size.height, o);
}

// The threads for a resize from `from` to `size` pixels.
LaunchOptions resizeLaunch(PictureSize from, PictureSize size,
                           const LaunchOptions& options) {
  LaunchOptions launch = options;
  launch.threads = threadsForPixels(
      std::max(int64_t{from.width} * from.height,
               int64_t{size.width} * size.height),
      options.threads);
  return launch;
}

}  // namespace

std::optional<PictureSize> resizeAreaStep(PictureSize from, PictureSize size,
                                          const PictureResize& how) {
  if (how.filter == FILTER_NEAREST) return std::nullopt;
  const PictureSize step{areaStep(from.width, size.width),
                         areaStep(from.height, size.height)};
  if (step.width == from.width && step.height == from.height) {
    return std::nullopt;
  }
  return step;
}

Ref<Allocation> resizePicture(Script& script, const Ref<Allocation>& picture,
                              PictureSize size, const PictureResize& how,
                              const LaunchOptions& options) {
  if (size.width == picture->width() && size.height == picture->rows()) {
    return picture;
  }
  const PictureSize from{picture->width(), picture->rows()};
  const LaunchOptions launch = resizeLaunch(from, size, options);
  if (const auto step = resizeAreaStep(from, size, how)) {
    return resampled(script,
                     toPixels(areaDownscale(*picture, step->width,
                                            step->height, launch.threads),
                              launch.threads),
                     size, how, launch);
  }
  return resampled(script, picture, size, how, launch);
}

Ref<Allocation> resizeAveraged(Script& script, const Image16& averaged,
                               PictureSize size, const PictureResize& how,
                               const LaunchOptions& options) {
  const LaunchOptions launch =
      resizeLaunch({averaged.width, averaged.height}, size, options);
  return resampled(script, toPixels(averaged, launch.threads), size, how,
                   launch);
}

}  // namespace filmlook::look
