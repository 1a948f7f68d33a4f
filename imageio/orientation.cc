#include <cstddef>
#include <cstring>
#include <utility>

#include "imageio/imageio.h"
#include "imageio/metadata/edit.h"

namespace filmlook::imageio {
namespace {

// Upright pixel (x, y) comes from stored pixel
//   (sx, sy) = (ax x + bx y + cx, ay x + by y + cy),
// each coefficient -1, 0 or 1 and the constants W - 1, H - 1 or 0 (W, H the
// stored size). From the EXIF definition of each value: 2 mirrors left-right,
// 3 turns half way, 4 mirrors top-bottom, 5 transposes, 6 needs a quarter
// turn clockwise, 7 transposes across the other diagonal, 8 needs a quarter
// turn anticlockwise.
struct Mapping {
  int ax, bx, ay, by;
  bool cxFromWidth, cyFromHeight;
  bool swapsSides;
};

Mapping mappingFor(int orientation) {
  switch (orientation) {
    case 2:
      return {-1, 0, 0, 1, true, false, false};
    case 3:
      return {-1, 0, 0, -1, true, true, false};
    case 4:
      return {1, 0, 0, -1, false, true, false};
    case 5:
      return {0, 1, 1, 0, false, false, true};
    case 6:
      return {0, 1, -1, 0, false, true, true};
    case 7:
      return {0, -1, -1, 0, true, true, true};
    default:
      return {0, -1, 1, 0, true, false, true};  // 8
  }
}

void turnUpright(Image& image, int orientation) {
  const Allocation& src = *image.pixels;
  const Mapping m = mappingFor(orientation);
  const int32_t w = src.width();
  const int32_t h = src.rows();
  const int32_t outW = m.swapsSides ? h : w;
  const int32_t outH = m.swapsSides ? w : h;
  Ref<Allocation> out = Allocation::create(Element::pixel(), outW, outH);

  // Stepping one upright column moves the stored position by (ax, ay).
  const ptrdiff_t step = static_cast<ptrdiff_t>(m.ax) * 4 +
                         static_cast<ptrdiff_t>(m.ay) * src.stride();
  const int32_t cx = m.cxFromWidth ? w - 1 : 0;
  const int32_t cy = m.cyFromHeight ? h - 1 : 0;
  for (int32_t y = 0; y < outH; ++y) {
    const uint8_t* first = src.at(m.bx * y + cx, m.by * y + cy);
    uint8_t* to = out->at(0, y);
    for (int32_t x = 0; x < outW; ++x) {
      std::memcpy(to + static_cast<ptrdiff_t>(x) * 4, first + x * step, 4);
    }
  }
  image.pixels = out;
  if (m.swapsSides && image.meta.density) {
    std::swap(image.meta.density->x, image.meta.density->y);
  }
}

}  // namespace

int exifOrientation(const Metadata& meta) {
  return internal::orientationOf(meta);
}

void applyOrientation(Image& image) {
  const int orientation = exifOrientation(image.meta);
  if (orientation != 1 && image.pixels) turnUpright(image, orientation);
  internal::resetOrientation(image.meta);
}

}  // namespace filmlook::imageio
