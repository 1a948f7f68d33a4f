// The finishing module: kernels that run on the film look's output, grain
// and halation, as the runtime loads them. Its frame (descriptor, symbol
// table, kernel table, teardown) comes from the list in finish/variables.h;
// each kernel's launch builds its parameters from an instance's variables,
// checks the launch against them and runs its rows.
//
// Slots: 0 root, 1 grain, 2 halation. Both kernels take an input and an
// output Pixel allocation (the same one for in place) and address rows by
// the picture's row, so a launch may cover a band of rows or windows.
#pragma once

#include <span>

#include "grain/grain.h"
#include "halation/halation.h"
#include "runtime/module.h"
#include "finish/variables.h"

namespace filmlook::finish {

std::span<const char> descriptorText();
const ModuleDef& moduleDef();

// Each kernel's parameters as a launch takes them from the variables (the
// grain's column taps are made by its check, for the launch's columns).
grain::GrainParams grainParams(const Variables& v);
halation::HalationParams halationParams(const Variables& v);

// The launch checks: the variables' own limits, named, then the kernels'.
void checkGrainLaunch(grain::GrainParams& p, const LaunchArgs& args);
void checkHalationLaunch(const halation::HalationParams& p,
                         const LaunchArgs& args);

}  // namespace filmlook::finish
