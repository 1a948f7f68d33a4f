// Resizing an image with the module's resample kernel.
#pragma once

#include <cstdint>

#include <filmlook/script.h>

namespace filmlook {

struct ResizeOptions {
  // Sampler settings (runtime/types.h): FILTER_NEAREST or any other value for
  // bilinear; WRAP_REPEAT, WRAP_MIRRORED_REPEAT or any other value for clamp.
  int32_t filter = FILTER_LINEAR;
  int32_t wrapS = WRAP_CLAMP;  // horizontal
  int32_t wrapT = WRAP_CLAMP;  // vertical
  LaunchOptions launch;
};

// Fills `output` (W x H Pixels, H being its rows) with `source` resampled to
// its size: column 0 samples the source's left edge and column W - 1 its
// right edge, rows likewise (overWm1 = 1/(W - 1), overHm1 = 1/(H - 1)).
//
// A one-column output (W = 1) sets overWm1 = 0: its only column samples the
// left edge, as column 0 of every wider output does, and no position is NaN
// (1/(W - 1) would be infinite and 0 x infinity NaN). H = 1 likewise samples
// the top edge. With linear clamping that is the first column (row) exactly.
//
// The source may be any allocation sampling accepts: a data kind KIND_L ..
// KIND_RGBA, data type TYPE_UNSIGNED_8 or TYPE_UNSIGNED_565, USAGE_TEXTURE.
// options.launch.rows runs a band of the output's rows alone, with the
// positions of the whole output.
//
// Throws Error, before anything runs, for a null source, a source sampling
// would not read, an output whose elements are not Pixels, an output that is
// a window of rows (Allocation::window), or an output that overlaps the
// source. Holds script.lock() throughout; gResampleSource,
// sampler, overWm1 and overHm1 get back the values they had before the call.
void resize(Script& script, const Ref<Allocation>& source, Allocation& output,
            const ResizeOptions& options = {});

// A new width x height allocation of Pixels filled by resize(). Throws Error
// for a width or height below 1, and for resize()'s refusals.
Ref<Allocation> resize(Script& script, const Ref<Allocation>& source,
                       int32_t width, int32_t height,
                       const ResizeOptions& options = {});

}  // namespace filmlook
