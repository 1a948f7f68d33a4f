// The look's 3-D LUT stage: the lut3d kernel over a whole picture.
#pragma once

#include "lut3d/lut3d.h"
#include "runtime/allocation.h"
#include "runtime/loaded_module.h"

namespace filmlook::look {

// Gives every Pixel of `image` the colour of `lattice` (tetrahedral
// interpolation, lut3d/lut3d.h), mixed with its own colour by `strength`
// (0 to 1), alpha kept. Rows run as runRowsInPlace() runs them
// (look/kernel_rows.h); the bytes are the same for every thread count and
// span, and with the scalar kernels forced. Throws Error before any row for an
// image that does not hold Pixels or a lattice of a size outside 2 to 256.
void applyLut3d(const lut3d::Lattice& lattice, float strength,
                Allocation& image, const LaunchOptions& launch);

}  // namespace filmlook::look
