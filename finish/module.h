// The finishing module: kernels that run on the film look's output, grain,
// halation and the 3-D LUT, as the runtime loads them. Its frame (descriptor,
// symbol table, kernel table, teardown) comes from the list in
// finish/variables.h; each kernel's launch builds its parameters from an
// instance's variables, checks the launch against them and runs its rows.
//
// Slots: 0 root, 1 grain, 2 halation, 3 lut3d. Every kernel takes an input
// and an output Pixel allocation (the same one for in place) and address rows
// by the picture's row, so a launch may cover a band of rows or windows.
#pragma once

#include <span>

#include "finish/variables.h"
#include "grain/grain.h"
#include "halation/halation.h"
#include "lut3d/lut3d.h"
#include "runtime/module.h"

namespace filmlook::finish {

std::span<const char> descriptorText();
const ModuleDef& moduleDef();

// Each kernel's parameters as a launch takes them from the variables (the
// grain's column taps are made by its check, for the launch's columns).
grain::GrainParams grainParams(const Variables& v);
halation::HalationParams halationParams(const Variables& v);
// lut3dTable is one row of Pixels, two a lattice entry (lut3d::Entry, 8
// bytes: R, G, B as int16 and a zero), its data aligned to 8 bytes.
lut3d::Params lut3dParams(const Variables& v);

// The launch checks: the variables' own limits, named, then the kernels'.
void checkGrainLaunch(grain::GrainParams& p, const LaunchArgs& args);
void checkHalationLaunch(const halation::HalationParams& p,
                         const LaunchArgs& args);
void checkLut3dLaunch(const lut3d::Params& p, const LaunchArgs& args);

}  // namespace filmlook::finish
