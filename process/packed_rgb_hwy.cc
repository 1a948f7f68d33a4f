/*
 * Has foreach_target.h include this file again for each Highway target, compiling the vector
 * bodies each time; the HWY_ONCE part then exports them and dispatches each call to the CPU's
 * best.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "process/packed_rgb_hwy.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "process/packed_rgb.h"
#include "process/packed_rgb_hwy-inl.h"

#if HWY_ONCE
namespace filmlook::process {

HWY_EXPORT(PackRgb);
HWY_EXPORT(UnpackRgb);

void packRgbSimd(const uint8_t* rgba, size_t n, uint8_t* rgb) {
  HWY_DYNAMIC_DISPATCH(PackRgb)(rgba, n, rgb);
}

void unpackRgbSimd(const uint8_t* rgb, size_t n, uint8_t* rgba) {
  HWY_DYNAMIC_DISPATCH(UnpackRgb)(rgb, n, rgba);
}

}  // namespace filmlook::process
#endif  // HWY_ONCE
