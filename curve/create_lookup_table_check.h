// Launch check of createLookupTable (kernel slot 1): refuses, before any
// row function runs, every launch that would take the kernel outside its
// limits.
#pragma once

#include "curve/create_lookup_table.h"
#include "runtime/module.h"

namespace filmlook::curve {

// Returns normally when a launch of N = args.width levels from x = 0 with
// parameters `p` stays within the kernel's limits, having copied the
// brightness columns the launch reads into p.levelCopy and pointed p.levels
// at the copy: the levels checked are the levels built. Otherwise throws
// filmlook::Error with one line naming the variable or allocation and the
// reason, p.levels left null. Refused:
//   - a launch covering more than one row (a one-dimensional input, or a
//     two-dimensional one of height 1, is one row);
//   - an empty brightnessSource, curveSourceDef, blendStyleMem or
//     curveLookupTexture;
//   - brightnessSource elements other than 1 byte, or style or curve table
//     elements other than 4 bytes;
//   - brightnessY outside the rows of brightnessSource, or styleMemY outside
//     the rows of curveSourceDef or blendStyleMem (a one-dimensional
//     allocation has row 0 only);
//   - a brightness row narrower than 256 columns, or than N for N > 256;
//   - a curveLookupTexture row narrower than 2N texels;
//   - a style row without texel 2m, m the largest level found in the
//     brightness columns the launch reads (x for x < N, and x + 1 for
//     x <= 254, x < N);
//   - bytes that the launch writes in curveLookupTexture lying in a row it
//     reads from a source table: levels would then read what others write.
// The launch's input elements are never read: any element type is taken.
void checkCreateLookupTableLaunch(CreateLookupTableParams& p,
                                  const LaunchArgs& args);

}  // namespace filmlook::curve
