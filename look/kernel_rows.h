// Running a kernel whose row function takes a parameter struct over a
// picture or a band of its rows, in place, for a kernel not yet launched by
// a module (lut3d).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "look/parallel_for.h"
#include "runtime/allocation.h"
#include "runtime/loaded_module.h"
#include "runtime/types.h"

namespace filmlook::look {

// Calls row(params, launch, x1, x2) over every element of rows
// [rows.begin, rows.end) of `image` (Pixels; every row when unset) in
// place, in pieces of 16 rows on up to launch.threads threads, each row cut
// into spans of at most launch.maxSpanColumns columns (0: whole rows). Row y
// is handed y - yBase as its y (a kernel that reads a band-sized image at
// its y takes the band's first row). The kernels' bytes depend on neither
// the threads nor the spans.
template <class Params>
void runRowsInPlace(
    void (*row)(const Params&, const RowLaunch*, int32_t, int32_t),
    const Params& params, Allocation& image, const LaunchOptions& launch,
    std::optional<RowRange> rows = std::nullopt, int32_t yBase = 0) {
  constexpr int32_t kBand = 16;
  const int32_t w = image.width();
  const int32_t begin = rows ? rows->begin : 0;
  const int32_t end = rows ? rows->end : image.rows();
  const int32_t span = launch.maxSpanColumns > 0 ? launch.maxSpanColumns : w;
  const auto bands = static_cast<uint32_t>((end - begin + kBand - 1) / kBand);
  parallelFor(bands, launch.threads, [&](uint32_t b) {
    const int32_t y0 = begin + static_cast<int32_t>(b) * kBand;
    for (int32_t y = y0; y < std::min(end, y0 + kBand); ++y) {
      for (int32_t x1 = 0; x1 < w; x1 += span) {
        uint8_t* p = image.at(x1, y);
        const RowLaunch l{p, p, static_cast<uint32_t>(y - yBase)};
        row(params, &l, x1, std::min(w, x1 + span));
      }
    }
  });
}

}  // namespace filmlook::look
