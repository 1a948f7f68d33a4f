// Launch check of the resample kernel.
#pragma once

#include "runtime/module.h"

namespace filmlook::resample {

// Refuses, with Error naming the output and the reason, a launch of
// resample whose output is missing or does not hold Pixel elements
// (isPixelElement), or whose output memory overlaps that of the bound
// gResampleSource (the source must not change while the launch runs).
// An empty gResampleSource or sampler is accepted.
void checkResampleLaunch(const LaunchArgs& args);

}  // namespace filmlook::resample
