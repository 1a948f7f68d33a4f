// The colour part of a look as a 3-D LUT, for other programs.
#pragma once

#include <cstdint>

#include "host/script.h"
#include "look/settings.h"
#include "look/style.h"
#include "lut3d/lut3d.h"

namespace filmlook::look {

// Lattice sizes a .cube export offers, and HaldCLUT levels.
inline constexpr int32_t kCubeExportSizes[] = {17, 33, 65};
inline constexpr int32_t kDefaultCubeExportSize = 33;
inline constexpr int32_t kHaldExportLevels[] = {8, 12, 16};
inline constexpr int32_t kDefaultHaldExportLevel = 8;

// The look of `settings` as a lattice of `size` (2 to 256). Lattice
// coordinate i stands for level 255 i / (size - 1). The look runs through
// apply(), with the vignette, glow, grain and halation set to 0 (the parts
// of the look that depend on the position in the picture; film_base then
// maps each colour by itself), over every colour whose channels are the
// bytes next to those levels: each point first holds the trilinear mix of
// the output bytes of the (up to 8) colours around it, over 255. Then, but
// at size 256 where every point is a byte and holds the look's own output,
// the points are fitted to the look at every colour of levels 0, 4, 8 ...
// 252 and 255: a few passes move each point by the mean residual of the samples
// around it, weighted as the lut3d kernel weighs them, so that where the
// look bends inside a cell (a channel clamped by the saturation) the
// interpolation follows it. Values may leave 0 to 1 a little. Every other
// setting, the style's curves and its own 3-D LUT included, takes part as in
// apply(). Throws what apply() throws.
lut3d::Lattice lookLattice(Script& script, const Settings& settings,
                           const StyleBook& styles, int32_t size,
                           const LaunchOptions& launch = {});

}  // namespace filmlook::look
