// The glow image the halation kernel adds: the picture's highlights, found
// on a small copy and spread with a wider radius in red than in green and
// in blue, the way light scattered back by a film's base comes out red.
#pragma once

#include <cstdint>

#include "look/image16.h"

namespace filmlook::look {

// Spread of the red glow as a fraction of the picture's diagonal, before
// the halation-radius setting scales it (about 50 pixels on a 4000 x 3000
// photo); green and blue spread over kHalationGreen and kHalationBlue of it.
inline constexpr double kHalationSigma = 0.01;
inline constexpr double kHalationGreen = 0.6;
inline constexpr double kHalationBlue = 0.35;
// The spread mask b (8.8) becomes the glow 65280 k b / (65280 + k b), k =
// kHalationBoost: small lights, whose spread mask is faint, still glow
// visibly, and wide bright areas approach but never pass white. Then each
// channel is weighed by kHalationGain in 1/256: red full, green under
// half, blue a fifth, an orange-red.
inline constexpr uint64_t kHalationBoost = 8;
inline constexpr uint32_t kHalationGain[3] = {256, 115, 51};

// The highlight mask of a small copy's pixel, 8.8 fixed point: with Y the
// luma (77 R + 150 G + 29 B + 128) >> 8 of its colour times its alpha
// (premultiplied, so transparent pixels give no light) and T the threshold
// times 65280 rounded, ((Y - T)^2 * 65280) / (65280 - T)^2 in integers
// where Y > T, else 0.
uint32_t highlightMask(uint32_t luma, uint32_t threshold);

// The glow image of a picture from its premultiplied area reduction to the
// small blurs' size (look/small_blurs.h: makeSmallBlurs gives it): the mask
// of that copy, blurred with a Gaussian of the blue spread, then further for
// green and for red (each channel taken after its blur), boosted and weighed
// as above, in 8.8 fixed point (0 to 255); the look enlarges it a band at a
// time as it does the blurred copies (look/enlarge.h). Empty (0 x 0) when no
// pixel of the copy is above `threshold` (0 to 1): then there is nothing to
// add. Rows are shared out over `threads` threads (0: all); the values do
// not depend on the count.
Image16 makeHalationGlow(const Image16& premultiplied, float threshold,
                         float radiusScale, int threads);

}  // namespace filmlook::look
