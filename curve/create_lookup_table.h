// createLookupTable: builds the tone-curve table curveLookupTexture that
// film_base reads, from a brightness mapping and two cross-faded style
// curves.
//
// Level x writes two Pixel texels of the table's first row: texel 2x holds
// the level value, the cross-faded style value of the mapped level of x, and
// texel 2x + 1 the half-step value between the cross-faded values of the
// mapped levels of x and x + 1 (from x = 255 on, of x and itself). Byte A
// of both is 0. Nothing else of the table is touched.
//
// Inputs, all exported variables (script/variables.h), read-only here:
//   brightnessSource  1-byte elements; row brightnessY maps level x to the
//                     style level in its column x.
//   curveSourceDef,   Pixel texels; row styleMemY holds the style value of
//   blendStyleMem     level v in texel 2v (bytes R, G, B; A never read).
//   blendStyleFacInv  weight of curveSourceDef, taken as set.
//   blendStyleFac     weight of blendStyleMem, taken as set.
//
// The kernel checks nothing: checkCreateLookupTableLaunch
// (curve/create_lookup_table_check.h) states and enforces the limits.
// Distinct levels write distinct bytes, so the table does not depend on how
// levels are split into spans or threads.
#pragma once

#include <cstdint>

#include "runtime/types.h"

namespace filmlook::curve {

// Builds level x: reads brightness columns x and, for x <= 254, x + 1, four
// style texels, and writes texels 2x and 2x + 1 of curveLookupTexture.
void createLookupTable(uint32_t x);

// Row function of kernel slot 1: builds levels x1, x1 + 1, ... while
// x < x2 (signed), in that order; x1 >= x2 does nothing. Reads no field of
// `launch`.
void createLookupTable_row(const RowLaunch* launch, int32_t x1, int32_t x2);

}  // namespace filmlook::curve
