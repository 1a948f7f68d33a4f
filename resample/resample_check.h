// Launch check of the resample kernel.
#pragma once

#include "resample/resample.h"
#include "runtime/module.h"

namespace filmlook::resample {

// Refuses, with Error naming the output and the reason, a launch of
// resample whose output is missing or does not hold Pixel elements
// (isPixelElement), or whose output memory overlaps that of the bound
// gResampleSource of `p` (the source must not change while the launch runs).
// An empty gResampleSource or sampler is accepted.
void checkResampleLaunch(const ResampleParams& p, const LaunchArgs& args);

}  // namespace filmlook::resample
