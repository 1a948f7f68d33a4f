// data/coffee.png (600 x 400) mirrored into tiles of any size, so that a
// codec or a blur sees a photo's detail at its own scale.
#pragma once

#include <cstdint>
#include <cstring>

#include "imageio/imageio.h"

namespace filmlook::bench {

// 0 .. n - 1, then back down, and so on: the mirrored tiling of i.
inline int32_t mirrored(int32_t i, int32_t n) {
  const int32_t m = i % (2 * n);
  return m < n ? m : 2 * n - 1 - m;
}

// The bundled photo mirrored into a width x height RGBA picture.
inline imageio::Image mirroredPhoto(int32_t width, int32_t height) {
  const imageio::Image tile = imageio::readImage(FILMLOOK_BENCH_PHOTO);
  imageio::Image image;
  image.pixels = Allocation::create(Element::pixel(), width, height);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t ty = mirrored(y, tile.height());
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(image.pixels->at(x, y),
                  tile.pixels->at(mirrored(x, tile.width()), ty), 4);
    }
  }
  return image;
}

}  // namespace filmlook::bench
