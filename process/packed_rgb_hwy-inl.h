// packRgb and unpackRgb (process/packed_rgb.h) over vectors of bytes,
// compiled once per Highway target: a vector's worth of pixels is loaded
// de-interleaved into one vector a channel (LoadInterleaved4 or 3) and stored
// interleaved again without alpha, or with a vector of 255 for it
// (StoreInterleaved3 or 4). Bytes are only moved, so every target gives the
// reference's bytes. The pixels past the last whole vector take the
// reference itself.
#if defined(FILMLOOK_PROCESS_PACKED_RGB_HWY_INL_H_) == \
    defined(HWY_TARGET_TOGGLE)
#ifdef FILMLOOK_PROCESS_PACKED_RGB_HWY_INL_H_
#undef FILMLOOK_PROCESS_PACKED_RGB_HWY_INL_H_
#else
#define FILMLOOK_PROCESS_PACKED_RGB_HWY_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "process/packed_rgb.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::process::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void PackRgb(const uint8_t* HWY_RESTRICT rgba, size_t n,
                    uint8_t* HWY_RESTRICT rgb) {
  const hn::ScalableTag<uint8_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::Vec<decltype(d)> r, g, b, a;
    hn::LoadInterleaved4(d, rgba + 4 * i, r, g, b, a);
    hn::StoreInterleaved3(r, g, b, d, rgb + 3 * i);
  }
  packRgb(rgba + 4 * i, n - i, rgb + 3 * i);
}

inline void UnpackRgb(const uint8_t* HWY_RESTRICT rgb, size_t n,
                      uint8_t* HWY_RESTRICT rgba) {
  const hn::ScalableTag<uint8_t> d;
  const size_t lanes = hn::Lanes(d);
  const auto opaque = hn::Set(d, uint8_t{255});
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::Vec<decltype(d)> r, g, b;
    hn::LoadInterleaved3(d, rgb + 3 * i, r, g, b);
    hn::StoreInterleaved4(r, g, b, opaque, d, rgba + 4 * i);
  }
  unpackRgb(rgb + 3 * i, n - i, rgba + 4 * i);
}

}  // namespace filmlook::process::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // FILMLOOK_PROCESS_PACKED_RGB_HWY_INL_H_
