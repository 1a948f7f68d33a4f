// The launch check of halation: refuses, before any row runs, a launch whose
// glow image is missing or smaller than the launch.
#pragma once

#include <cstdint>
#include <string_view>

#include "halation/halation.h"

namespace filmlook::halation {

// Throws filmlook::Error with one line, "KERNEL: reason", when the glow image
// is not bound, its rows are closer than 4 bytes a texel, it lacks a texel
// of the launch over columns 0 .. width - 1 of picture rows firstRow ..
// firstRow + rows - 1, or the strength is above kFullStrength.
void checkHalation(std::string_view kernel, const HalationParams& params,
                   int32_t width, int32_t firstRow, int32_t rows);

}  // namespace filmlook::halation
