// Resizing a whole picture through the module's resample kernel.
#pragma once

#include <optional>

#include "host/script.h"
#include "look/geometry.h"
#include "look/image16.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::look {

struct PictureResize {
  int32_t filter = FILTER_LINEAR;  // or FILTER_NEAREST
  int32_t wrap = WRAP_CLAMP;  // both axes: or WRAP_REPEAT, _MIRRORED_REPEAT
};

// `picture` (Pixels) resized to `size` by the resample kernel (column 0 on
// the left edge, the last column on the right edge; rows likewise). The
// same size returns `picture` itself. With bilinear filtering an axis
// reduced more than twofold is first area-averaged by the whole factor
// k = floor(source / target), to round(source / k) pixels, each the exact
// mean of the source pixels it covers (k of them when k divides the
// source); the kernel then resamples the remaining factor, between 1 and 2.
// Detail finer than the output so averages out instead of aliasing into
// rings. Axes reduced at most twofold, enlargements and nearest filtering
// sample the picture as it is. Throws Error for a size below 1 x 1.
Ref<Allocation> resizePicture(Script& script, const Ref<Allocation>& picture,
                              PictureSize size, const PictureResize& how = {},
                              const LaunchOptions& launch = {});

// resizePicture() in two steps, for a picture whose rows are not all in
// memory at once: the size its area averaging reduces a `from` picture to
// on the way to `size` (none when it averages nothing: bilinear axes
// reduced at most twofold, enlargements, nearest filtering), and the rest
// from that averaging (areaDownscale() to it, which an AreaReducer gives
// from rows as they come). resizeAveraged(script, areaDownscale(picture,
// step), ...) is resizePicture(script, picture, ...) byte for byte.
std::optional<PictureSize> resizeAreaStep(PictureSize from, PictureSize size,
                                          const PictureResize& how = {});
Ref<Allocation> resizeAveraged(Script& script, const Image16& averaged,
                               PictureSize size, const PictureResize& how = {},
                               const LaunchOptions& launch = {});

}  // namespace filmlook::look
