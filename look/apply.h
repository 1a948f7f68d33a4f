// The film look of a whole picture: the host pipeline around the module's
// three kernels.
#pragma once

#include "host/script.h"
#include "look/settings.h"
#include "look/style.h"
#include "runtime/allocation.h"

namespace filmlook::look {

// Gives `input` the film look of `settings` and writes it to `output`.
// Both are W x H allocations of Pixels (4 unsigned bytes, rows of any
// stride); they may be the same allocation, which saves W x H x 4 bytes.
// The style is looked up in `styles`.
//
// Stages:
//  1. The two blur images: `input` area-averaged to a longer side of
//     kBlurSide and blurred with two Gaussian radii that follow the
//     picture's longer side and the blur-radius setting (host code), then
//     enlarged to W x H by the resample kernel with bilinear filtering.
//     When any alpha is below 255 each pixel counts in proportion to its
//     alpha (Coverage::kByAlpha), so the colour under transparent pixels
//     never shows in the blurs.
//  2. The tone-curve table: createLookupTable over the brightness row of
//     the brightness setting and the style's row of the style tables,
//     cross-faded by the fade setting.
//  3. film_base with overWm1 = 1/(W - 1), overHm1 = 1/(H - 1), the
//     vignette stretch of the settings (automatic: width and height over
//     the longer side, which keeps the vignette round in the picture), the
//     vignette, glow, blur-mix and saturation settings (saturation times
//     the style's own).
//  4. The style's 3-D LUT, when it has one: lut3d over the output, mixed
//     with the picture before it by the lut-strength setting
//     (look/lut3d_stage.h).
//  5. Alpha: film_base writes alpha 255; where the input has any alpha
//     below 255 its alpha is copied back into the output.
//
// A picture one pixel wide has overWm1 = 0 and a horizontal stretch of 0:
// its column lies on the vertical centre line (film_base would place it at
// the left edge, and 1/(W - 1) would make its position NaN). One pixel high
// likewise.
//
// Holds script.lock() while it configures and launches the module (stages
// 1's enlargement, 2 and 3); the host work of stage 1 runs outside it, so
// other threads can launch meanwhile. The reference variables it binds are
// emptied before it returns, so the module holds none of its memory; the
// float and integer variables keep the values of this run. Peak memory
// beyond input and output: two W x H blur images (8 bytes a pixel), one
// byte a pixel for saved alpha when there is transparency, and the small
// copies.
//
// Throws Error before any launch for settings outside their ranges, an
// unknown style, allocations that are not Pixels, or output of another size.
// The result is the same for every thread count.
void apply(Script& script, const Allocation& input, Allocation& output,
           const Settings& settings,
           const StyleBook& styles = StyleBook::builtin(),
           const LaunchOptions& launch = {});

// In place.
inline void apply(Script& script, Allocation& image, const Settings& settings,
                  const StyleBook& styles = StyleBook::builtin(),
                  const LaunchOptions& launch = {}) {
  apply(script, image, image, settings, styles, launch);
}

}  // namespace filmlook::look
