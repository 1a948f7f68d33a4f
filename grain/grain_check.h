// The launch check of grain: refuses, before any row runs, a launch that its
// parameters do not cover.
#pragma once

#include <cstdint>
#include <string_view>

#include "grain/grain.h"

namespace filmlook::grain {

// Throws filmlook::Error with one line, "KERNEL: reason", when the launch
// over columns 0 .. width - 1 of rows firstRow .. firstRow + rows - 1 lies
// outside the frame the parameters were made for, or the parameters are not
// those of makeGrainParams (column taps that do not cover the launch, a
// lattice spacing outside [kMinCellsPerPixel, kMaxCellsPerPixel], a frame
// longer than kMaxFrameSide, a response that is not finite or reaches
// beyond 65536 levels). Frame and launch rows are the picture's.
void checkGrain(std::string_view kernel, const GrainParams& params,
                int32_t width, int32_t firstRow, int32_t rows);

}  // namespace filmlook::grain
