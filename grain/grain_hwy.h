// grain's vector body, beside the scalar reference grain_row (grain/grain.h):
// the same signature, contract and bytes on every Highway target.
#pragma once

#include <cstdint>

#include "grain/grain.h"

namespace filmlook::grain {

// Row function: columns x1 .. x2 - 1 of row launch->y, as grain_row.
void grain_row_simd(const GrainParams& params, const RowLaunch* launch,
                    int32_t x1, int32_t x2);

}  // namespace filmlook::grain
