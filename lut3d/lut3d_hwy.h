// lut3d's vector body, beside the scalar reference lut3d_row
// (lut3d/lut3d.h): the same signature, contract and bytes on every Highway
// target, chosen for the CPU at the first call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lut3d/lut3d.h"

namespace filmlook::lut3d {

// Row function: columns x1 .. x2 - 1 of row launch->y, as lut3d_row.
void lut3d_row_simd(const Params& p, const RowLaunch* launch, int32_t x1,
                    int32_t x2);

}  // namespace filmlook::lut3d
