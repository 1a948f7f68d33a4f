/*
 * Makes a sampler, hands it to a Ref at once, then stores the four settings as given.
 */
#include "runtime/sampler.h"

namespace filmlook {

Ref<Sampler> Sampler::create(int32_t magFilter, int32_t minFilter,
                             int32_t wrapS, int32_t wrapT) {
  Ref<Sampler> s = Ref<Sampler>::adopt(new Sampler());
  s->mag_ = magFilter;
  s->min_ = minFilter;
  s->wrapS_ = wrapS;
  s->wrapT_ = wrapT;
  return s;
}

}  // namespace filmlook
