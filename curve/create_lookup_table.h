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
// Inputs, the parameters of one launch (the values of the module variables
// of the same names), read-only here:
//   levels            the mapped levels: level x maps to the style level
//                     levels[x]. A launch copies them from column x of row
//                     brightnessY of brightnessSource (1-byte elements) once,
//                     and its check and its rows read that copy alone.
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
#include <vector>

#include "runtime/allocation.h"
#include "runtime/types.h"

namespace filmlook::curve {

// What createLookupTable reads and writes, for one launch.
struct CreateLookupTableParams {
  const Allocation* brightnessSource;
  const Allocation* curveSourceDef;
  const Allocation* blendStyleMem;
  const Allocation* curveLookupTexture;  // its first row is written
  int32_t styleMemY;
  int32_t brightnessY;
  float blendStyleFac;
  float blendStyleFacInv;
  // The mapped levels, levels[x] for every column x the launch reads.
  const uint8_t* levels;
  // Storage of the launch's copy of them (levels points into it).
  std::vector<uint8_t> levelCopy;
};

// Row brightnessY of brightnessSource: where `levels` points for a build
// that reads the mapping in place.
const uint8_t* brightnessRow(const CreateLookupTableParams& p);

// Builds level x: reads levels x and, for x <= 254, x + 1, four style
// texels, and writes texels 2x and 2x + 1 of curveLookupTexture.
void createLookupTable(const CreateLookupTableParams& p, uint32_t x);

// Row function of kernel slot 1: builds levels x1, x1 + 1, ... while
// x < x2 (signed), in that order; x1 >= x2 does nothing. Reads no field of
// `launch`.
void createLookupTable_row(const CreateLookupTableParams& p,
                           const RowLaunch* launch, int32_t x1, int32_t x2);

}  // namespace filmlook::curve
