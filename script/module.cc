#include "script/module.h"

#include <array>

#include "curve/create_lookup_table.h"
#include "curve/create_lookup_table_check.h"
#include "film/film_base.h"
#include "film/film_base_check.h"
#include "film/film_base_hwy.h"
#include "resample/resample.h"
#include "resample/resample_check.h"
#include "resample/resample_hwy.h"
#include "runtime/clear_object.h"
#include "script/simd.h"
#include "script/variables.h"

namespace filmlook::script {
namespace {

// 38 lines, each ended by a line feed, and a zero byte: 484 bytes.
constexpr char kDescriptor[] =
    "exportVarCount: 22\n"
    "overWm1\n"
    "overHm1\n"
    "blurLookupTexture1\n"
    "blurLookupTexture2\n"
    "curveLookupTexture\n"
    "saturation\n"
    "blurStrength\n"
    "vignetteStrength\n"
    "vignetteStretchFac0\n"
    "vignetteStretchFac1\n"
    "blurBlend\n"
    "brightnessSource\n"
    "curveSourceDef\n"
    "blendStyleMem\n"
    "styleMemY\n"
    "brightnessY\n"
    "blendStyleFac\n"
    "blendStyleFacInv\n"
    "sampler\n"
    "blurTextureWidth\n"
    "blurTextureHeight\n"
    "gResampleSource\n"
    "exportFuncCount: 0\n"
    "exportForEachCount: 4\n"
    "0 - root\n"
    "41 - createLookupTable\n"
    "58 - resample\n"
    "59 - film_base\n"
    "objectSlotCount: 8\n"
    "2\n"
    "3\n"
    "4\n"
    "11\n"
    "12\n"
    "13\n"
    "18\n"
    "21\n";
static_assert(sizeof(kDescriptor) == 484);

using VT = VarType;
const std::array<VariableSymbol, 22> kVariables{{
    {"overWm1", VT::kFloat, &overWm1},
    {"overHm1", VT::kFloat, &overHm1},
    {"blurLookupTexture1", VT::kAllocationRef, &blurLookupTexture1},
    {"blurLookupTexture2", VT::kAllocationRef, &blurLookupTexture2},
    {"curveLookupTexture", VT::kAllocationRef, &curveLookupTexture},
    {"saturation", VT::kFloat, &saturation},
    {"blurStrength", VT::kFloat, &blurStrength},
    {"vignetteStrength", VT::kFloat, &vignetteStrength},
    {"vignetteStretchFac0", VT::kFloat, &vignetteStretchFac0},
    {"vignetteStretchFac1", VT::kFloat, &vignetteStretchFac1},
    {"blurBlend", VT::kFloat, &blurBlend},
    {"brightnessSource", VT::kAllocationRef, &brightnessSource},
    {"curveSourceDef", VT::kAllocationRef, &curveSourceDef},
    {"blendStyleMem", VT::kAllocationRef, &blendStyleMem},
    {"styleMemY", VT::kInt32, &styleMemY},
    {"brightnessY", VT::kInt32, &brightnessY},
    {"blendStyleFac", VT::kFloat, &blendStyleFac},
    {"blendStyleFacInv", VT::kFloat, &blendStyleFacInv},
    {"sampler", VT::kSamplerRef, &sampler},
    {"blurTextureWidth", VT::kOpaque32, &blurTextureWidth},
    {"blurTextureHeight", VT::kOpaque32, &blurTextureHeight},
    {"gResampleSource", VT::kAllocationRef, &gResampleSource},
}};

const std::array<KernelSymbol, 3> kKernels{{
    {"createLookupTable", &curve::createLookupTable_row,
     &curve::checkCreateLookupTableLaunch},
    {"resample",
     &dispatchRow<&resample::resample_row, &resample::resample_row_simd>,
     &resample::checkResampleLaunch},
    {"film_base", &dispatchRow<&film::film_base_row, &film::film_base_row_simd>,
     &film::checkFilmBaseLaunch},
}};

}  // namespace

std::span<const char> descriptorText() {
  return {kDescriptor, sizeof(kDescriptor)};
}

void teardown() {
  clearObject(&blurLookupTexture1);
  clearObject(&blurLookupTexture2);
  clearObject(&curveLookupTexture);
  clearObject(&brightnessSource);
  clearObject(&curveSourceDef);
  clearObject(&blendStyleMem);
  clearObject(&sampler);
  clearObject(&gResampleSource);
}

const ModuleDef& moduleDef() {
  static const ModuleDef def{descriptorText(), kVariables, kKernels,
                             &teardown};
  return def;
}

}  // namespace filmlook::script
