// The resample kernel: fills an image of Pixels by sampling gResampleSource
// through `sampler` at each element's normalised position.
//
// Element (x, y) samples at u = float(x) x overWm1, v = float(y) x overHm1
// (x and y converted as unsigned 32-bit values, each product rounded to
// single precision) and packs each channel with unitFloatToByte. With
// overWm1 = 1/(W - 1) and overHm1 = 1/(H - 1) column 0 maps to the source's
// left edge and column W - 1 to its right edge; rows likewise.
//
// Reads the exported variables gResampleSource, sampler, overWm1 and overHm1
// (script/variables.h), which do not change during a launch; writes only the
// elements it is given. An empty gResampleSource gives (0, 0, 0, 0) and an
// empty sampler filters linearly with clamping (resample/sample_texture.h).
#pragma once

#include <cstdint>

#include "runtime/types.h"

namespace filmlook::resample {

// The output element (x, y).
Pixel resample(uint32_t x, uint32_t y);

// Row function: writes columns x1 .. x2 - 1 (signed comparison) of row
// launch->y, starting at launch->out and advancing 4 bytes per column.
// x1 >= x2 writes nothing. launch->in is never read.
void resample_row(const RowLaunch* launch, int32_t x1, int32_t x2);

}  // namespace filmlook::resample
