// Resizing a whole picture through the module's resample kernel.
#pragma once

#include "host/script.h"
#include "look/geometry.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::look {

struct PictureResize {
  int32_t filter = FILTER_LINEAR;  // or FILTER_NEAREST
  int32_t wrap = WRAP_CLAMP;  // both axes: or WRAP_REPEAT, _MIRRORED_REPEAT
};

// `picture` (Pixels) resized to `size` by the resample kernel (column 0 on
// the left edge, the last column on the right edge; rows likewise). The
// same size returns `picture` itself. With bilinear filtering a picture
// shrunk to less than half on an axis is first area-averaged to twice the
// target on that axis, so that detail finer than the output does not
// alias; nearest filtering samples the picture as it is. Throws Error for a
// size below 1 x 1.
Ref<Allocation> resizePicture(Script& script, const Ref<Allocation>& picture,
                              PictureSize size, const PictureResize& how = {},
                              const LaunchOptions& launch = {});

}  // namespace filmlook::look
