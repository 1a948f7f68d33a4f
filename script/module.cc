/*
 * Binds one variable block to its kernels as a single ModuleDef. At a launch, launchKernel copies
 * variables into the kernel's parameters through the matching function here, runs the check, then
 * the rows. Text, teardown and definition come from one frame, so their variable indices agree.
 */
#include "script/module.h"

#include <array>

#include "curve/create_lookup_table_check.h"
#include "film/film_base_check.h"
#include "film/film_base_hwy.h"
#include "resample/resample_check.h"
#include "resample/resample_hwy.h"
#include "script/frame.h"
#include "script/simd.h"

namespace filmlook::script {

// Values match the struct's members by position, so swapping two floats here would still compile.
film::FilmBaseParams filmBaseParams(const Variables& v) {
  return {v.overWm1,
          v.overHm1,
          v.saturation,
          v.blurStrength,
          v.vignetteStrength,
          v.vignetteStretchFac0,
          v.vignetteStretchFac1,
          v.blurBlend,
          v.blurLookupTexture1,
          v.blurLookupTexture2,
          v.curveLookupTexture};
}

resample::ResampleParams resampleParams(const Variables& v) {
  return {v.gResampleSource, v.sampler, v.overWm1, v.overHm1};
}

// No variable supplies the last two members; the check receives the struct before any row does.
curve::CreateLookupTableParams createLookupTableParams(const Variables& v) {
  return {v.brightnessSource, v.curveSourceDef, v.blendStyleMem,
          v.curveLookupTexture, v.styleMemY,    v.brightnessY,
          v.blendStyleFac,     v.blendStyleFacInv, nullptr, {}};
}

namespace {

using film::FilmBaseParams;
using resample::ResampleParams;
using curve::CreateLookupTableParams;

// An entry's position is its slot, so root stays first. The text prints the summed bits: 1 + 8 +
// 32 = 41 for createLookupTable.
const KernelEntry kKernels[] = {
    {"root", 0, nullptr},
    {"createLookupTable", SIG_INPUT | SIG_X | SIG_KERNEL,
     &launchKernel<Variables, CreateLookupTableParams, &createLookupTableParams,
                   &curve::checkCreateLookupTableLaunch,
                   &rowWithParams<CreateLookupTableParams,
                                  &curve::createLookupTable_row>>},
    {"resample", SIG_OUTPUT | SIG_X | SIG_Y | SIG_KERNEL,
     &launchKernel<Variables, ResampleParams, &resampleParams,
                   &resample::checkResampleLaunch,
                   &dispatchRow<ResampleParams, &resample::resample_row,
                                &resample::resample_row_simd>>},
    {"film_base", SIG_INPUT | SIG_OUTPUT | SIG_X | SIG_Y | SIG_KERNEL,
     &launchKernel<Variables, FilmBaseParams, &filmBaseParams,
                   &film::checkFilmBaseLaunch,
                   &dispatchRow<FilmBaseParams, &film::film_base_row,
                                &film::film_base_row_simd>>},
};

// Built on the first call; concurrent first callers wait for that one construction.
const ModuleFrame& frame() {
  static const ModuleFrame f =
      FILMLOOK_MODULE_FRAME(Variables, FILMLOOK_FILM_VARIABLES, kKernels);
  return f;
}

}  // namespace

std::span<const char> descriptorText() { return frame().descriptorText(); }

// Clears the references held in v but does not free v itself.
void teardown(Variables& v) { frame().def().teardown(&v); }

const ModuleDef& moduleDef() { return frame().def(); }

}  // namespace filmlook::script
