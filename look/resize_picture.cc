#include "look/resize_picture.h"

#include <algorithm>

#include "host/resize.h"
#include "look/area_downscale.h"
#include "look/image16.h"

namespace filmlook::look {

Ref<Allocation> resizePicture(Script& script, const Ref<Allocation>& picture,
                              PictureSize size, const PictureResize& how,
                              const LaunchOptions& launch) {
  if (size.width == picture->width() && size.height == picture->rows()) {
    return picture;
  }
  Ref<Allocation> source = picture;
  if (how.filter != FILTER_NEAREST) {
    const int64_t pw =
        std::min<int64_t>(picture->width(), int64_t{2} * size.width);
    const int64_t ph =
        std::min<int64_t>(picture->rows(), int64_t{2} * size.height);
    if (pw < picture->width() || ph < picture->rows()) {
      source =
          toPixels(areaDownscale(*picture, static_cast<int32_t>(pw),
                                 static_cast<int32_t>(ph), launch.threads),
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
