// The launcher: runs a row function over a launch rectangle, divided into
// spans spread over the worker pool.
#pragma once

#include <cstdint>

#include "runtime/thread_pool.h"
#include "runtime/types.h"

namespace filmlook {

// One side of a launch: where element (0, 0) is and how to step from it.
// A null base leaves the RowLaunch pointer null.
struct LaunchPlane {
  uint8_t* base = nullptr;
  int32_t stride = 0;        // bytes between rows
  uint32_t elementSize = 0;  // bytes between columns
  int32_t firstRow = 0;      // the picture row `base` is the start of
};

struct LaunchRect {
  RowFunction row = nullptr;
  const void* params = nullptr;  // handed to every call as RowLaunch::params
  LaunchPlane in;
  LaunchPlane out;
  int32_t width = 0;     // columns 0 .. width - 1
  int32_t rows = 0;      // picture rows firstRow .. firstRow + rows - 1
  int32_t firstRow = 0;  // each row function gets its picture row as y
};

// Calls `rect.row` so that every element of the rectangle is covered once,
// each call with one span of one row, on up to `threads` threads (0: the
// whole pool). Spans hold at most `maxSpanColumns` columns when it is above
// 0. Returns when every span has run. Small launches stay on the caller.
void runLaunch(ThreadPool& pool, const LaunchRect& rect, int threads,
               int32_t maxSpanColumns);

}  // namespace filmlook
