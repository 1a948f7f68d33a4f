#include "runtime/launcher.h"

#include <algorithm>

namespace filmlook {
namespace {

// Below this many elements a launch runs on the calling thread alone: waking
// workers costs more than the work.
constexpr uint64_t kMinElementsPerTask = 16384;
// Tasks per thread, so that uneven rows still balance.
constexpr uint32_t kTasksPerThread = 6;

struct Plan {
  const LaunchRect* rect;
  int32_t maxSpan;
  // Either whole rows in groups of rowsPerTask, or (colsPerTask > 0) each
  // row cut into tasksPerRow pieces of colsPerTask columns.
  int32_t rowsPerTask;
  int32_t colsPerTask;
  int32_t tasksPerRow;
};

const void* planeAt(const LaunchPlane& p, int32_t x, int32_t y) {
  if (p.base == nullptr) return nullptr;
  return p.base +
         static_cast<size_t>(y - p.firstRow) * static_cast<size_t>(p.stride) +
         static_cast<size_t>(x) * p.elementSize;
}

// Row `row` of the rectangle: picture row rect.firstRow + row.
void runRowSpan(const Plan& plan, int32_t row, int32_t x1, int32_t x2) {
  const LaunchRect& r = *plan.rect;
  const int32_t y = r.firstRow + row;
  const int32_t step = plan.maxSpan > 0 ? plan.maxSpan : x2 - x1;
  for (int32_t x = x1; x < x2;) {
    const int32_t end = x2 - x > step ? x + step : x2;
    RowLaunch launch{planeAt(r.in, x, y),
                     const_cast<void*>(planeAt(r.out, x, y)),
                     static_cast<uint32_t>(y), r.params};
    r.row(&launch, x, end);
    x = end;
  }
}

void runTask(void* ctx, uint32_t index) {
  const Plan& plan = *static_cast<const Plan*>(ctx);
  const int32_t i = static_cast<int32_t>(index);
  if (plan.colsPerTask > 0) {
    const int32_t y = i / plan.tasksPerRow;
    const int32_t x1 = (i % plan.tasksPerRow) * plan.colsPerTask;
    const int32_t x2 = std::min(plan.rect->width - x1, plan.colsPerTask) + x1;
    runRowSpan(plan, y, x1, x2);
    return;
  }
  const int32_t y1 = i * plan.rowsPerTask;
  const int32_t y2 = std::min(plan.rect->rows - y1, plan.rowsPerTask) + y1;
  for (int32_t y = y1; y < y2; ++y) runRowSpan(plan, y, 0, plan.rect->width);
}

}  // namespace

void runLaunch(ThreadPool& pool, const LaunchRect& rect, int threads,
               int32_t maxSpanColumns) {
  if (rect.width <= 0 || rect.rows <= 0) return;
  Plan plan{&rect, maxSpanColumns, rect.rows, 0, 1};
  const int usable = threads <= 0 ? pool.concurrency()
                                  : std::min(threads, pool.concurrency());
  const uint64_t elements =
      static_cast<uint64_t>(rect.width) * static_cast<uint64_t>(rect.rows);
  uint64_t tasks = std::min<uint64_t>(
      static_cast<uint64_t>(usable) * kTasksPerThread,
      std::max<uint64_t>(1, elements / kMinElementsPerTask));
  if (usable <= 1) tasks = 1;

  uint32_t count = 1;
  if (tasks > 1 && static_cast<uint64_t>(rect.rows) >= tasks) {
    plan.rowsPerTask = static_cast<int32_t>(
        (static_cast<uint64_t>(rect.rows) + tasks - 1) / tasks);
    count = static_cast<uint32_t>(
        (static_cast<uint64_t>(rect.rows) + plan.rowsPerTask - 1) /
        static_cast<uint64_t>(plan.rowsPerTask));
  } else if (tasks > 1) {
    // Fewer rows than tasks: cut each row into pieces.
    const uint64_t perRow = (tasks + rect.rows - 1) / rect.rows;
    plan.colsPerTask = static_cast<int32_t>(
        (static_cast<uint64_t>(rect.width) + perRow - 1) / perRow);
    plan.tasksPerRow = static_cast<int32_t>(
        (static_cast<uint64_t>(rect.width) + plan.colsPerTask - 1) /
        static_cast<uint64_t>(plan.colsPerTask));
    count = static_cast<uint32_t>(plan.tasksPerRow) *
            static_cast<uint32_t>(rect.rows);
  }
  if (count == 1) {
    runTask(&plan, 0);
    return;
  }
  pool.run(count, usable, &runTask, &plan);
}

}  // namespace filmlook
