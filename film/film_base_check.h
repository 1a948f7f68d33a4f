// The launch check of film_base: refuses, before any row function runs, a
// launch whose allocations lie outside the kernel's limits.
#pragma once

#include "film/film_base.h"
#include "runtime/module.h"

namespace filmlook::film {

// Throws filmlook::Error with one line naming the allocation or variable and
// the reason when, for a launch with parameters `p`: the input or output
// elements are not Pixels; any of
// blurLookupTexture1, blurLookupTexture2, curveLookupTexture is empty; a blur
// image has texels other than 4 bytes or lacks texel (x, y) of a launched
// element (a window holds the picture rows it covers: a band's blur image
// may be a window of just the band's rows); the first row of curveLookupTexture holds fewer than 511 texels or
// its texels are not 4 bytes. Missing allocations and mismatched shapes are
// the runtime's own checks, made before this one.
void checkFilmBaseLaunch(const FilmBaseParams& p, const LaunchArgs& args);

}  // namespace filmlook::film
