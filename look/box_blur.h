// Blurring a working image.
#pragma once

#include "look/image16.h"

namespace filmlook::look {

enum class BlurChannels {
  kColour,  // R, G and B; channel A is left as it is
  kAll,     // all four (premultiplied colour and its alpha)
};

// Blurs channels R, G and B of `image` (and A with BlurChannels::kAll) in
// place with three box passes per axis whose widths approximate a Gaussian
// of standard deviation `sigma` pixels (widths after Kutskir's "boxes for
// Gauss"); edges repeat the last pixel. Integer arithmetic, rounded to
// nearest. A sigma below 0.5 leaves the image unchanged. Rows and columns
// are shared out over `threads` threads (0: all); the result does not
// depend on the count.
void gaussianBoxBlur(Image16& image, double sigma, int threads = 1,
                     BlurChannels which = BlurChannels::kColour);

}  // namespace filmlook::look
