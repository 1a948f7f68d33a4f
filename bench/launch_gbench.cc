// What a launch costs besides its elements: film_base over a tiny rectangle,
// a full 256-level createLookupTable, film_base over a preview-sized
// rectangle on every thread and on one, the pool waking every worker for
// empty tasks, and for one task of 20 us each. An editor re-runs the look per slider event, so the first two
// must stay within 20 us. Items: pixels for film_base, launches otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/film_settings.h"
#include "bench/goals.h"
#include "host/script.h"
#include "runtime/thread_pool.h"

namespace filmlook::bench {
namespace {

Ref<Allocation> pixels(int32_t w, int32_t h, uint8_t value) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < a->rows(); ++y) {
    for (int32_t x = 0; x < 4 * w; ++x)
      a->at(0, y)[x] = static_cast<uint8_t>(value + x);
  }
  return a;
}

// film_base over w x h elements with a look's settings, on `threads`
// threads (0: all).
void filmBaseLaunch(benchmark::State& state, int32_t w, int32_t h,
                    int threads) {
  Script script;
  Ref<Allocation> in = pixels(w, h, 10);
  Ref<Allocation> out = pixels(w, h, 0);
  Ref<Allocation> blur = pixels(w, h, 90);
  Ref<Allocation> curve = pixels(512, 0, 0);
  bindFilmLook(script, w, h, blur, blur, curve);
  const LaunchOptions options{threads, 0};
  for (auto _ : state) {
    script.launch(kSlotFilmBase, in.get(), out.get(), options);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{w} * h);
  script.teardown();
}

// createLookupTable over 256 levels: an identity brightness row and two
// style rows cross-faded 80 / 20.
void createLookupTableLaunch(benchmark::State& state) {
  Script script;
  Ref<Allocation> brightness = Allocation::create(Element::byte(), 256, 0);
  Ref<Allocation> style = pixels(511, 0, 0);
  Ref<Allocation> blend = pixels(511, 0, 40);
  Ref<Allocation> table = Allocation::create(Element::pixel(), 512, 0);
  Ref<Allocation> levels = Allocation::create(Element::byte(), 256, 0);
  for (int v = 0; v < 256; ++v) brightness->data()[v] = static_cast<uint8_t>(v);
  script.set(var::brightnessSource, brightness);
  script.set(var::curveSourceDef, style);
  script.set(var::blendStyleMem, blend);
  script.set(var::brightnessY, int32_t{0});
  script.set(var::styleMemY, int32_t{0});
  script.set(var::blendStyleFac, 0.2f);
  script.set(var::blendStyleFacInv, 0.8f);
  script.set(var::curveLookupTexture, table);
  for (auto _ : state) {
    script.launch(kSlotCreateLookupTable, levels.get(), nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  script.teardown();
}

void noTask(void*, uint32_t) {}

// The pool alone: one empty task per thread, every worker woken.
void poolWakeAll(benchmark::State& state) {
  ThreadPool& pool = ThreadPool::shared();
  const uint32_t tasks = static_cast<uint32_t>(pool.concurrency());
  for (auto _ : state) pool.run(tasks, 0, &noTask, nullptr);
  state.SetItemsProcessed(state.iterations());
}

// Keeps its thread busy for 20 us.
void busyTask(void*, uint32_t) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  while (std::chrono::steady_clock::now() < end) {
  }
}

// The pool with one task of 20 us per thread: the run takes 20 us once
// every thread is in it, so the rest is the time to wake them all.
void poolShortTasks(benchmark::State& state) {
  ThreadPool& pool = ThreadPool::shared();
  const uint32_t tasks = static_cast<uint32_t>(pool.concurrency());
  for (auto _ : state) pool.run(tasks, 0, &busyTask, nullptr);
  state.SetItemsProcessed(state.iterations());
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("launch/film_base_4x4", filmBaseLaunch, 4, 4, 0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("launch/createLookupTable_256",
                               createLookupTableLaunch)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  // 512 x 512, a preview's size: 16 tasks of the launcher, over every thread
  // and on one.
  benchmark::RegisterBenchmark("launch/film_base_512x512/all_threads",
                               filmBaseLaunch, 512, 512, 0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("launch/film_base_512x512/1_thread",
                               filmBaseLaunch, 512, 512, 1)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("launch/pool_wake_all", poolWakeAll)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("launch/pool_20us_a_thread", poolShortTasks)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

const bool kGoals =
    addGoal({"launch of film_base over 4 x 4 elements", Goal::kMicrosAtMost,
             20.0, "launch/film_base_4x4", ""}) &&
    addGoal({"launch of createLookupTable, 256 levels", Goal::kMicrosAtMost,
             20.0, "launch/createLookupTable_256", ""}) &&
    addGoal({"film_base 512 x 512, all threads / 1 thread", Goal::kRatioShown,
             0, "launch/film_base_512x512/all_threads",
             "launch/film_base_512x512/1_thread"});

}  // namespace
}  // namespace filmlook::bench
