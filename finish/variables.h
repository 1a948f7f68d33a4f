// The finishing module's variables, listed once: they give its variable
// block, symbol table, descriptor, teardown and the host's index constants
// (filmlook::finishvar). All zero at load; the host sets them between
// launches only and no kernel writes one.
#pragma once

#include "script/frame.h"

// X(index, name, kind)
#define FILMLOOK_FINISH_VARIABLES(X)                                           \
  X(0, frameWidth, kInt32) /* the picture the launches are rows of */          \
  X(1, frameHeight, kInt32)                                                    \
  X(2, grainStrength, kFloat)         /* 0 none .. 1 strong */                 \
  X(3, grainSize, kFloat)             /* lattice spacing, times the default */ \
  X(4, grainColour, kFloat)           /* 0 mono .. 1 colour */                 \
  X(5, grainSeed, kInt32)             /* any value: the grain's pattern */     \
  X(6, grainShadows, kFloat)          /* tone response at black */             \
  X(7, grainMidtones, kFloat)         /* at mid-grey */                        \
  X(8, grainHighlights, kFloat)       /* at white */                           \
  X(9, halationStrength, kFloat)      /* 0 none .. 1 full */                   \
  X(10, halationGlow, kAllocationRef) /* the glow image, the picture's size */ \
  X(11, lut3dTable, kAllocationRef)   /* lut3d's entries, 2 Pixels each */     \
  X(12, lut3dSize, kInt32)            /* lattice points a side, 2 .. 256 */

namespace filmlook::finish {

// One instance's variables.
FILMLOOK_MODULE_VARIABLES(Variables, FILMLOOK_FINISH_VARIABLES);

}  // namespace filmlook::finish
