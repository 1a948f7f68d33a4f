// Blurring a working image.
#pragma once

#include <cstdint>
#include <vector>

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

// The same blur of a plane of one channel, width x height values with rows
// packed: each channel of gaussianBoxBlur on its own, so the values of a
// channel blurred by it.
void gaussianBoxBlurPlane(std::vector<uint16_t>& plane, int32_t width,
                          int32_t height, double sigma, int threads = 1);

}  // namespace filmlook::look
