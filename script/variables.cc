/*
 * Defines 22 namespace-scope variables, each starting at zero or null, so no object is bound
 * before something assigns one.
 */
#include "script/variables.h"

namespace filmlook::script {

float overWm1 = 0.0f;
float overHm1 = 0.0f;
// The eight pointers among these are raw: assigning one here takes no reference and releases none.
Allocation* blurLookupTexture1 = nullptr;
Allocation* blurLookupTexture2 = nullptr;
Allocation* curveLookupTexture = nullptr;
float saturation = 0.0f;
float blurStrength = 0.0f;
float vignetteStrength = 0.0f;
float vignetteStretchFac0 = 0.0f;
float vignetteStretchFac1 = 0.0f;
float blurBlend = 0.0f;
Allocation* brightnessSource = nullptr;
Allocation* curveSourceDef = nullptr;
Allocation* blendStyleMem = nullptr;
int32_t styleMemY = 0;
int32_t brightnessY = 0;
float blendStyleFac = 0.0f;
float blendStyleFacInv = 0.0f;
Sampler* sampler = nullptr;
int32_t blurTextureWidth = 0;
int32_t blurTextureHeight = 0;
Allocation* gResampleSource = nullptr;

}  // namespace filmlook::script
