// grain and halation at 4000 x 3000 through the launcher film_base's
// launches use, scalar reference and SIMD body, on one thread and on every
// thread, in place over a noisy picture; their goals are shares of
// film_base's time on the same frame (film_base_gbench.cc).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "grain/grain.h"
#include "grain/grain_hwy.h"
#include "halation/halation.h"
#include "halation/halation_hwy.h"
#include "runtime/allocation.h"
#include "runtime/launcher.h"
#include "runtime/thread_pool.h"

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

void fill(Allocation& a, uint32_t seed) {
  uint32_t s = seed;
  for (int32_t y = 0; y < a.rows(); ++y) {
    uint8_t* row = a.at(0, y);
    for (int32_t x = 0; x < 4 * a.width(); ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      row[x] = static_cast<uint8_t>(s >> 24);
    }
  }
}

struct Frame {
  Ref<Allocation> picture = Allocation::create(Element::pixel(), kWidth, kHeight);
  Ref<Allocation> glow = Allocation::create(Element::pixel(), kWidth, kHeight);
  grain::GrainParams mono, colour;
  halation::HalationParams halation;
  Frame() {
    fill(*picture, 1);
    fill(*glow, 2);
    grain::GrainSettings s;
    s.strength = 0.5f;
    mono = grain::makeGrainParams(s, kWidth, kHeight);
    s.colour = 0.5f;
    colour = grain::makeGrainParams(s, kWidth, kHeight);
    halation = {200, glow->data(), glow->stride(), kWidth, kHeight};
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

// The launcher's row functions take no context: the parameters of the
// launch in flight.
const grain::GrainParams* gGrain = nullptr;
const halation::HalationParams* gHalation = nullptr;

template <void (*Row)(const grain::GrainParams&, const RowLaunch*, int32_t,
                      int32_t)>
void grainRow(const RowLaunch* l, int32_t x1, int32_t x2) {
  Row(*gGrain, l, x1, x2);
}
template <void (*Row)(const halation::HalationParams&, const RowLaunch*,
                      int32_t, int32_t)>
void halationRow(const RowLaunch* l, int32_t x1, int32_t x2) {
  Row(*gHalation, l, x1, x2);
}

void run(benchmark::State& state, RowFunction row, int threads) {
  Frame& f = frame();
  LaunchRect rect;
  rect.row = row;
  rect.in = {f.picture->data(), f.picture->stride(), 4};
  rect.out = rect.in;
  rect.width = kWidth;
  rect.rows = kHeight;
  for (auto _ : state) runLaunch(ThreadPool::shared(), rect, threads, 0);
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 8);
}

const bool kRegistered = [] {
  struct Kernel {
    std::string name;
    RowFunction row;
    bool colour;  // the colour grain's parameters
  };
  const Kernel kernels[] = {
      {"grain/simd", &grainRow<&grain::grain_row_simd>, false},
      {"grain/scalar", &grainRow<&grain::grain_row>, false},
      {"grain_colour/simd", &grainRow<&grain::grain_row_simd>, true},
      {"halation/simd", &halationRow<&halation::halation_row_simd>, false},
      {"halation/scalar", &halationRow<&halation::halation_row>, false},
  };
  for (const Kernel& k : kernels) {
    for (const auto& [suffix, threads] :
         {std::pair{"1_thread", 1}, std::pair{"all_threads", 0}}) {
      const bool colour = k.colour;
      const RowFunction row = k.row;
      const int t = threads;
      benchmark::RegisterBenchmark(
          (k.name + "/" + suffix).c_str(),
          [colour, row, t](benchmark::State& s) {
            Frame& f = frame();
            gGrain = colour ? &f.colour : &f.mono;
            gHalation = &f.halation;
            run(s, row, t);
          })
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

const bool kGoals =
    addGoal({"grain SIMD / film_base SIMD time, 1 thread",
             Goal::kTimeRatioAtMost, 0.25, "grain/simd/1_thread",
             "film_base/simd/1_thread"}) &&
    addGoal({"grain SIMD / film_base SIMD time, all threads",
             Goal::kTimeRatioAtMost, 0.25, "grain/simd/all_threads",
             "film_base/simd/all_threads"}) &&
    addGoal({"halation SIMD / film_base SIMD time, 1 thread",
             Goal::kTimeRatioAtMost, 0.15, "halation/simd/1_thread",
             "film_base/simd/1_thread"}) &&
    addGoal({"halation SIMD / film_base SIMD time, all threads",
             Goal::kTimeRatioAtMost, 0.15, "halation/simd/all_threads",
             "film_base/simd/all_threads"}) &&
    addGoal({"colour grain SIMD / film_base SIMD time, 1 thread",
             Goal::kRatioShown, 0, "film_base/simd/1_thread",
             "grain_colour/simd/1_thread"}) &&
    addGoal({"grain SIMD / scalar, 1 thread", Goal::kRatioAtLeast, 4.0,
             "grain/simd/1_thread", "grain/scalar/1_thread"});

}  // namespace
}  // namespace filmlook::bench
