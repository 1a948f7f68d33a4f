// Blurring a working image.
#pragma once

#include "look/image16.h"

namespace filmlook::look {

// Blurs channels R, G and B of `image` in place with three box passes per
// axis whose widths approximate a Gaussian of standard deviation `sigma`
// pixels (widths after Kutskir's "boxes for Gauss"); edges repeat the last
// pixel. Channel A is left as it is. Integer arithmetic, rounded to nearest.
// A sigma below 0.5 leaves the image unchanged.
void gaussianBoxBlur(Image16& image, double sigma);

}  // namespace filmlook::look
