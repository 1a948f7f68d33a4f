// Running a row kernel over a whole frame of packed Pixels the way a launch
// may: in bands of rows, each row cut into spans, spread over threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "runtime/thread_pool.h"
#include "runtime/types.h"

namespace filmlook::test {

struct FrameDivision {
  int threads = 1;          // 0: the whole shared pool
  int32_t spanColumns = 0;  // 0: whole rows
  int32_t bandRows = 0;     // 0: one band of every row
};

using RowCall = std::function<void(const RowLaunch*, int32_t, int32_t)>;

// Calls `row` over every element of the w x h frame `in` -> `out` (rows 4w
// bytes apart; they may be the same), one band after another, the spans of
// a band on up to d.threads threads.
inline void runFrame(const RowCall& row, const uint8_t* in, uint8_t* out,
                     int32_t w, int32_t h, const FrameDivision& d) {
  const int32_t span = d.spanColumns > 0 ? d.spanColumns : std::max(w, 1);
  const int32_t spans = (w + span - 1) / span;
  const int32_t band = d.bandRows > 0 ? d.bandRows : std::max(h, 1);
  for (int32_t y0 = 0; y0 < h; y0 += band) {
    const int32_t rows = std::min(band, h - y0);
    struct Ctx {
      const RowCall* row;
      const uint8_t* in;
      uint8_t* out;
      int32_t w, span, spans, y0;
    } ctx{&row, in, out, w, span, spans, y0};
    ThreadPool::shared().run(
        static_cast<uint32_t>(rows * spans), d.threads,
        [](void* c, uint32_t i) {
          const Ctx& x = *static_cast<const Ctx*>(c);
          const int32_t y = x.y0 + static_cast<int32_t>(i) / x.spans;
          const int32_t x1 = (static_cast<int32_t>(i) % x.spans) * x.span;
          const int32_t x2 = std::min(x.w, x1 + x.span);
          const size_t at = (static_cast<size_t>(y) * x.w + x1) * 4;
          const RowLaunch l{x.in + at, x.out + at, static_cast<uint32_t>(y)};
          (*x.row)(&l, x1, x2);
        },
        &ctx);
  }
}

}  // namespace filmlook::test
