// Launch check of the resample kernel.
#pragma once

#include "resample/resample.h"
#include "runtime/module.h"

namespace filmlook::resample {

// Refuses, with Error naming the output and the reason, a launch of
// resample whose output is missing or does not hold Pixel elements
// (isPixelElement), or whose output memory overlaps that of the bound
// gResampleSource of `p` (the source must not change while the launch runs).
// A gResampleSource that is a window of rows (Allocation::window) is refused:
// positions map onto a whole picture. An empty gResampleSource or sampler is
// accepted. The output may be a window: its elements are sampled at their
// picture rows.
void checkResampleLaunch(const ResampleParams& p, const LaunchArgs& args);

}  // namespace filmlook::resample
