// The two blurred copies of a picture that film_base blends towards, made
// at a small size; the pipeline enlarges them to the picture's size a band
// of rows at a time (look/enlarge.h).
#pragma once

#include "look/image16.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::look {

// Longest side of the small copies. A picture no larger is blurred at its
// own size.
inline constexpr int32_t kBlurSide = 512;
// Standard deviations of the two blurs, as fractions of the picture's
// longer side (so a look is the same at every resolution), before the
// blur-radius setting scales them: about 14 and 72 pixels on a 4000-pixel
// photo.
inline constexpr double kFineSigma = 0.0035;
inline constexpr double kWideSigma = 0.018;

// The small copies' size for a w x h picture: a longer side of kBlurSide,
// the shorter in proportion and at least 1; w x h itself when no larger.
struct SmallSize {
  int32_t width, height;
};
SmallSize smallBlurSize(int32_t w, int32_t h);

struct SmallBlurs {
  Image16 fine;  // for blurLookupTexture1
  Image16 wide;  // for blurLookupTexture2
  // Whether the picture has any alpha below 255.
  bool transparent = false;
};

// How much each pixel of the picture counts in its blurred copies.
enum class Coverage {
  kAuto,     // kByAlpha when any alpha is below 255, else kFull
  kFull,     // every pixel fully, whatever its alpha
  kByAlpha,  // in proportion to its alpha: what lies under alpha 0 never shows
};

// Both copies of `picture`, area-averaged to a longer side of kBlurSide
// (the shorter in proportion, at least 1) and blurred, in 8.8 fixed point;
// alpha 255. Of the picture's own size when it is no larger than kBlurSide.
//
// With Coverage::kByAlpha colour and alpha are averaged and blurred as
// premultiplied colour and divided back by the blurred alpha (colour 0
// where no pixel of any weight is near). For a picture whose alpha is 255
// everywhere both coverages agree in meaning, but only kFull gives the
// bytes of the plain averages, which kAuto keeps for opaque pictures. It
// learns whether there is transparency from the plain reduction's reading
// of the picture, and reduces a second time, weighed, when there is.
//
// When `premultiplied` is not null it receives the picture's premultiplied
// area reduction at the copies' size (areaDownscalePremultiplied) without
// another pass over the picture wherever one was made: for an opaque
// picture the plain means are the same values (with D = 255 x area, the
// rounded (255 S + D / 2) / D is the rounded (S + area / 2) / area of the
// plain sum S), and a weighed reduction is that reduction itself.
SmallBlurs makeSmallBlurs(const Allocation& picture, float radiusScale,
                          int threads, Coverage coverage = Coverage::kAuto,
                          Image16* premultiplied = nullptr);

// The same from the picture's reduction made beforehand (for a picture
// whose rows are not all in memory at once: look/area_downscale.h's
// AreaReducer): the areaDownscale() of it to smallBlurSize(), or with
// `weighed` its areaDownscalePremultiplied(). `transparent` is passed on
// to SmallBlurs::transparent. makeSmallBlurs() is this after its reduction.
SmallBlurs smallBlursFrom(Image16 reduced, bool weighed, bool transparent,
                          float radiusScale, int threads);

}  // namespace filmlook::look
