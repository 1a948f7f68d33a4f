// The module's 22 exported variables. Every variable is zero (0.0, 0 or an
// empty reference) at load; the host sets them between launches only, and
// no kernel writes one. The reference variables hold one reference each to
// the object bound to them, released by the teardown's clear-object calls.
#pragma once

#include <cstdint>

#include "runtime/allocation.h"
#include "runtime/sampler.h"

namespace filmlook::script {

extern float overWm1;                    //  0: float(x) x overWm1 is x's position in [0, 1]
extern float overHm1;                    //  1: likewise for y
extern Allocation* blurLookupTexture1;   //  2: first blurred copy of the image
extern Allocation* blurLookupTexture2;   //  3: second blurred copy
extern Allocation* curveLookupTexture;   //  4: the tone-curve table
extern float saturation;                 //  5: 1 keeps the colours, 0 gives grey
extern float blurStrength;               //  6: full weight of the blurred mix
extern float vignetteStrength;           //  7: 0 leaves the gain at 1
extern float vignetteStretchFac0;        //  8: stretch of the horizontal distance
extern float vignetteStretchFac1;        //  9: stretch of the vertical distance
extern float blurBlend;                  // 10: 0 first blur image alone, 1 second alone
extern Allocation* brightnessSource;     // 11: brightness mappings, one per row
extern Allocation* curveSourceDef;       // 12: style curves, one per row
extern Allocation* blendStyleMem;        // 13: style curves to cross-fade with
extern int32_t styleMemY;                // 14: row of curveSourceDef and blendStyleMem
extern int32_t brightnessY;              // 15: row of brightnessSource
extern float blendStyleFac;              // 16: weight of blendStyleMem
extern float blendStyleFacInv;           // 17: weight of curveSourceDef
extern Sampler* sampler;                 // 18: filter and wraps for gResampleSource
extern int32_t blurTextureWidth;         // 19: read by no kernel
extern int32_t blurTextureHeight;        // 20: read by no kernel
extern Allocation* gResampleSource;      // 21: source image of resample

}  // namespace filmlook::script
