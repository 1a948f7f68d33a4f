// The runtime's shared vocabulary: the public codes and Pixel
// (<filmlook/types.h>), RowLaunch and the row-function contract.
#pragma once

#include <filmlook/types.h>

#include <cstdint>

namespace filmlook {

// The block a row function receives. `in` and `out` address element (x1, y)
// of the launch's input and output allocations (null when the kernel's
// signature has no such allocation); a row function advances them by one
// Pixel per column. `params` is the kernel's parameter block, built once per
// launch from its instance's variables; it does not change while the launch
// runs.
struct RowLaunch {
  const void* in;
  void* out;
  uint32_t y;
  const void* params = nullptr;
};

// Row function: handles columns x1 .. x2 - 1 of row `launch->y`. x1 and x2
// are compared as signed values; x1 >= x2 does nothing.
using RowFunction = void (*)(const RowLaunch* launch, int32_t x1, int32_t x2);

// Signature bits of a kernel slot.
inline constexpr uint32_t SIG_INPUT = 1;
inline constexpr uint32_t SIG_OUTPUT = 2;
inline constexpr uint32_t SIG_X = 8;
inline constexpr uint32_t SIG_Y = 16;
inline constexpr uint32_t SIG_KERNEL = 32;

}  // namespace filmlook
