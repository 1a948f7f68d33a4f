// halation's vector body, beside the scalar reference halation_row
// (halation/halation.h): the same signature, contract and bytes on every
// Highway target.
#pragma once

#include <cstdint>

#include "halation/halation.h"

namespace filmlook::halation {

// Row function: columns x1 .. x2 - 1 of row launch->y, as halation_row.
void halation_row_simd(const HalationParams& params, const RowLaunch* launch,
                       int32_t x1, int32_t x2);

}  // namespace filmlook::halation
