// A host-side working image: four 16-bit channels per pixel holding byte
// values in 8.8 fixed point (byte v is v x 256), for the look's resampling
// and blurring outside the module.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::look {

struct Image16 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> data;  // R, G, B, A per pixel, rows packed

  uint16_t* row(int32_t y) {
    return data.data() +
           static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  }
  const uint16_t* row(int32_t y) const {
    return data.data() +
           static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  }
};

// A width x height allocation of Pixels from `image`, each channel rounded
// to the nearest byte (halves up). Rows are shared out over `threads`
// threads (0: all).
Ref<Allocation> toPixels(const Image16& image, int threads = 1);

// Worker threads for the look's host stages: `threads`, or every hardware
// thread for 0.
int hostThreads(int threads);

}  // namespace filmlook::look
