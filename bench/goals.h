// The speed goals the benchmark binary checks after its runs, and the
// figures of finished runs they are computed from.
//
// A *_gbench.cc file registers its benchmarks and, beside them, the goals
// that compare them:
//
//   const bool kGoals = bench::addGoal({"film_base SIMD / scalar, 1 thread",
//       bench::Goal::kRatioAtLeast, 9.0, "film_base/simd/1_thread",
//       "film_base/scalar/1_thread"});
//
// Names are the benchmarks' names as registered, with their arguments but
// without the "/real_time" and other suffixes that Google Benchmark adds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace filmlook::bench {

struct Goal {
  enum Kind {
    // items/s of `numerator` / items/s of `denominator` >= target
    kRatioAtLeast,
    // real time per iteration of `numerator` / that of `denominator` <= target
    kTimeRatioAtMost,
    // the time `numerator` takes beyond `denominator` (a run that does what
    // the denominator does and more), over the denominator's: <= target
    kAddedTimeRatioAtMost,
    // real time per iteration of `numerator` / that of `denominator`, printed
    // without a target
    kTimeRatioShown,
    // real time per iteration of `numerator` <= target microseconds
    kMicrosAtMost,
    // items/s of `numerator` / items/s of `denominator`, printed without a
    // target
    kRatioShown,
    // process CPU time / real time of `numerator`: the cores it kept busy
    // (the benchmark measures process CPU time)
    kBusyCoresShown,
  };
  std::string what;
  Kind kind;
  double target;
  std::string numerator;
  std::string denominator;  // empty for kMicrosAtMost and kBusyCoresShown
};

// Adds a goal to the summary; returns true so that it can initialise a
// namespace-scope constant.
bool addGoal(Goal goal);

// Figures of one benchmark: the medians over its repetitions.
struct Figures {
  double itemsPerSecond = 0;  // 0 when the benchmark set no item count
  double secondsPerIteration = 0;
  double cpuSecondsPerIteration = 0;
};

// Records one repetition of benchmark `name`, or with `median` its median
// over the repetitions (the reporter calls this; a median, when given, is
// used as it is).
void recordRun(const std::string& name, const Figures& figures, bool median);

// Prints to `to` every goal whose benchmarks ran: the ratio or time with the
// figures it comes from, the target and whether it is met; then how many were
// not run. Returns the number of goals missed.
int printGoalSummary(std::FILE* to);

// Threads of an "all threads" run: every thread of the launch pool.
int allThreads();

}  // namespace filmlook::bench
