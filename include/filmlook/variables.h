// The filmlook module's 22 exported variables, listed once as
// X(index, name, kind), kind a VarType enumerator (<filmlook/launch.h>).
// <filmlook/script.h> makes the var:: index constants of it; the module
// makes its variable block, symbol table, descriptor and teardown of it.
#pragma once

#define FILMLOOK_FILM_VARIABLES(X)                                                    \
  X(0, overWm1, kFloat)                /* float(x) x overWm1 is x's position in [0, 1] */ \
  X(1, overHm1, kFloat)                /* likewise for y */                              \
  X(2, blurLookupTexture1, kAllocationRef) /* first blurred copy of the image */         \
  X(3, blurLookupTexture2, kAllocationRef) /* second blurred copy */                     \
  X(4, curveLookupTexture, kAllocationRef) /* the tone-curve table */                    \
  X(5, saturation, kFloat)             /* 1 keeps the colours, 0 gives grey */           \
  X(6, blurStrength, kFloat)           /* full weight of the blurred mix */              \
  X(7, vignetteStrength, kFloat)       /* 0 leaves the gain at 1 */                      \
  X(8, vignetteStretchFac0, kFloat)    /* stretch of the horizontal distance */          \
  X(9, vignetteStretchFac1, kFloat)    /* stretch of the vertical distance */            \
  X(10, blurBlend, kFloat)             /* 0 first blur image alone, 1 second alone */    \
  X(11, brightnessSource, kAllocationRef) /* brightness mappings, one per row */         \
  X(12, curveSourceDef, kAllocationRef)   /* style curves, one per row */                \
  X(13, blendStyleMem, kAllocationRef)    /* style curves to cross-fade with */          \
  X(14, styleMemY, kInt32)             /* row of curveSourceDef and blendStyleMem */     \
  X(15, brightnessY, kInt32)           /* row of brightnessSource */                     \
  X(16, blendStyleFac, kFloat)         /* weight of blendStyleMem */                     \
  X(17, blendStyleFacInv, kFloat)      /* weight of curveSourceDef */                    \
  X(18, sampler, kSamplerRef)          /* filter and wraps for gResampleSource */        \
  X(19, blurTextureWidth, kOpaque32)   /* read by no kernel */                           \
  X(20, blurTextureHeight, kOpaque32)  /* read by no kernel */                           \
  X(21, gResampleSource, kAllocationRef) /* source image of resample */

