// The resample kernel: fills an image of Pixels by sampling gResampleSource
// through `sampler` at each element's normalised position.
//
// Element (x, y) samples at u = float(x) x overWm1, v = float(y) x overHm1
// (x and y converted as unsigned 32-bit values, each product rounded to
// single precision) and packs each channel with unitFloatToByte. With
// overWm1 = 1/(W - 1) and overHm1 = 1/(H - 1) column 0 maps to the source's
// left edge and column W - 1 to its right edge; rows likewise.
//
// Reads its parameters (ResampleParams: the values of the module variables
// of the same names, taken once per launch); writes only the elements it is
// given. An empty gResampleSource gives (0, 0, 0, 0) and an
// empty sampler filters linearly with clamping (resample/sample_texture.h).
#pragma once

#include <cstdint>

#include "runtime/allocation.h"
#include "runtime/sampler.h"
#include "runtime/types.h"

namespace filmlook::resample {

// What resample reads, for one launch.
struct ResampleParams {
  const Allocation* gResampleSource;  // may be null
  const Sampler* sampler;             // may be null
  float overWm1;                      // float(x) x overWm1 is x's position
  float overHm1;                      // likewise for y
};

// The output element (x, y).
Pixel resample(const ResampleParams& p, uint32_t x, uint32_t y);

// Row function: writes columns x1 .. x2 - 1 (signed comparison) of row
// launch->y, starting at launch->out and advancing 4 bytes per column.
// x1 >= x2 writes nothing. launch->in is never read.
void resample_row(const ResampleParams& p, const RowLaunch* launch,
                  int32_t x1, int32_t x2);

}  // namespace filmlook::resample
