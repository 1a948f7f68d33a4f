// Running a kernel whose row function takes a parameter struct over a whole
// picture, in place, for a kernel not yet launched by a module (lut3d).
#pragma once

#include <algorithm>
#include <cstdint>

#include "look/parallel_for.h"
#include "runtime/allocation.h"
#include "runtime/loaded_module.h"
#include "runtime/types.h"

namespace filmlook::look {

// Calls row(params, launch, x1, x2) over every element of `image` (Pixels)
// in place, its rows in bands of 16 on up to launch.threads threads, each
// row cut into spans of at most launch.maxSpanColumns columns (0: whole
// rows). The kernels' bytes do not depend on either.
template <class Params>
void runRowsInPlace(void (*row)(const Params&, const RowLaunch*, int32_t,
                                int32_t),
                    const Params& params, Allocation& image,
                    const LaunchOptions& launch) {
  constexpr int32_t kBand = 16;
  const int32_t w = image.width();
  const int32_t h = image.rows();
  const int32_t span = launch.maxSpanColumns > 0 ? launch.maxSpanColumns : w;
  const auto bands = static_cast<uint32_t>((h + kBand - 1) / kBand);
  parallelFor(bands, launch.threads, [&](uint32_t b) {
    const int32_t y0 = static_cast<int32_t>(b) * kBand;
    for (int32_t y = y0; y < std::min(h, y0 + kBand); ++y) {
      for (int32_t x1 = 0; x1 < w; x1 += span) {
        uint8_t* p = image.at(x1, y);
        const RowLaunch l{p, p, static_cast<uint32_t>(y)};
        row(params, &l, x1, std::min(w, x1 + span));
      }
    }
  });
}

}  // namespace filmlook::look
