// The SIMD body of the resample row function, beside the scalar reference
// resample_row (resample/resample.h), with the same signature and the same
// bytes on every input.
//
// The body is written once with Highway and compiled for every target the
// build enables; the best target the CPU supports is chosen at run time.
#pragma once

#include <cstdint>

#include "resample/resample.h"
#include "runtime/types.h"

namespace filmlook::resample {

// Same contract and output bytes as resample_row: writes columns
// x1 .. x2 - 1 (signed comparison) of row launch->y from launch->out on,
// 4 bytes per column, sampling gResampleSource through `sampler` at
// (float(x) x overWm1, float(y) x overHm1). x1 >= x2 writes nothing and
// launch->in is never read. Runs the best SIMD target of this CPU.
void resample_row_simd(const ResampleParams& p, const RowLaunch* launch,
                       int32_t x1, int32_t x2);

}  // namespace filmlook::resample
