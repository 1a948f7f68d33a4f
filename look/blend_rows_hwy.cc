/*
 * Builds the row kernels once per Highway target, as foreach_target.h includes this file again for
 * each, and forwards the public calls to the build chosen for the running CPU.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "look/blend_rows_hwy.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "look/blend_rows.h"
#include "look/blend_rows_hwy-inl.h"

#if HWY_ONCE
namespace filmlook::look {

// The per-target function tables sit under HWY_ONCE because repeated passes would define them
// again.
HWY_EXPORT(BlendRows);
HWY_EXPORT(ExpandRow);

void blendRowsSimd(const int16_t* a, const int16_t* b, int16_t weight, size_t n,
                   uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(BlendRows)(a, b, weight, n, out);
}

void expandRowSimd(const Texel* src, const int32_t* first,
                   const int32_t* second, const int16_t* weights, size_t width,
                   int16_t* out) {
  HWY_DYNAMIC_DISPATCH(ExpandRow)(src, first, second, weights, width, out);
}

}  // namespace filmlook::look
#endif  // HWY_ONCE
