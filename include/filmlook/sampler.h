// Sampler: the filters and wrap modes with which a source is sampled.
#pragma once

#include <cstdint>

#include <filmlook/ref.h>
#include <filmlook/types.h>

namespace filmlook {

class Sampler final : public RefCounted {
 public:
  // Any value is accepted: sampling treats every filter other than
  // FILTER_NEAREST as linear and every wrap mode other than WRAP_REPEAT and
  // WRAP_MIRRORED_REPEAT as clamp.
  static Ref<Sampler> create(int32_t magFilter = FILTER_LINEAR,
                             int32_t minFilter = FILTER_LINEAR,
                             int32_t wrapS = WRAP_CLAMP,
                             int32_t wrapT = WRAP_CLAMP);

  int32_t magFilter() const { return mag_; }
  int32_t minFilter() const { return min_; }
  int32_t wrapS() const { return wrapS_; }
  int32_t wrapT() const { return wrapT_; }

 private:
  Sampler() = default;
  int32_t mag_ = FILTER_LINEAR;
  int32_t min_ = FILTER_LINEAR;
  int32_t wrapS_ = WRAP_CLAMP;
  int32_t wrapT_ = WRAP_CLAMP;
};

}  // namespace filmlook
