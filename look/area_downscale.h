// Shrinking a picture by area averaging.
#pragma once

#include <cstdint>

#include "look/image16.h"
#include "runtime/allocation.h"

namespace filmlook::look {

// `picture` (Pixels) shrunk to width x height (each at least 1 and at most
// the picture's) by area averaging: every output pixel is the mean of the
// picture over the rectangle it covers, partly covered pixels weighed by
// their share, in exact integer arithmetic rounded to 8.8 fixed point. Rows
// are shared out over `threads` threads (0: all); the result does not
// depend on the count. With `opaque`, *opaque tells whether every alpha of
// the picture is 255 (seen on the way, at no extra pass).
Image16 areaDownscale(const Allocation& picture, int32_t width, int32_t height,
                      int threads, bool* opaque = nullptr);

// The same reduction with every pixel weighed by its alpha: channel A is
// the mean alpha as above, and R, G, B the means of colour x alpha / 255
// (premultiplied colour, 8.8 fixed point, never above A). A pixel of alpha
// 0 adds nothing, whatever colour it holds.
Image16 areaDownscalePremultiplied(const Allocation& picture, int32_t width,
                                   int32_t height, int threads,
                                   bool* opaque = nullptr);

}  // namespace filmlook::look
