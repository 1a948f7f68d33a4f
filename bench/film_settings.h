// The film_base settings every benchmark of it uses: a look's values for a
// w x h image, with its blur images and tone table bound.
#pragma once

#include <cstdint>

#include "host/script.h"

namespace filmlook::bench {

inline void bindFilmLook(Script& script, int32_t w, int32_t h,
                         const Ref<Allocation>& blur1,
                         const Ref<Allocation>& blur2,
                         const Ref<Allocation>& curve) {
  script.set(var::overWm1, 1.0f / static_cast<float>(w - 1));
  script.set(var::overHm1, 1.0f / static_cast<float>(h - 1));
  script.set(var::vignetteStretchFac0, 1.0f);
  script.set(var::vignetteStretchFac1,
             static_cast<float>(h) / static_cast<float>(w));
  script.set(var::blurStrength, 0.5f);
  script.set(var::blurBlend, 0.4f);
  script.set(var::saturation, 1.1f);
  script.set(var::vignetteStrength, 0.6f);
  script.set(var::blurLookupTexture1, blur1);
  script.set(var::blurLookupTexture2, blur2);
  script.set(var::curveLookupTexture, curve);
}

}  // namespace filmlook::bench
