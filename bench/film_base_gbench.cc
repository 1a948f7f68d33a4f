// film_base at 4000 x 3000, scalar reference and SIMD body, on one thread
// and on every thread, beside the memory floor: a loop that moves the same
// bytes (three 4-byte reads and one 4-byte write per pixel, the traffic of
// film_base) over the same buffers through the same launcher.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/film_settings.h"
#include "bench/goals.h"
#include "host/script.h"
#include "runtime/launcher.h"
#include "runtime/thread_pool.h"
#include "script/simd.h"

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int64_t kBytesPerPixel = 16;  // input, two blur texels, output

// Fills every byte of `a` from a xorshift generator.
void fillNoise(Allocation& a, uint32_t seed) {
  uint32_t s = seed;
  for (int32_t y = 0; y < a.rows(); ++y) {
    uint8_t* row = a.at(0, y);
    for (int32_t x = 0; x < a.width() * static_cast<int32_t>(a.elementSize());
         ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      row[x] = static_cast<uint8_t>(s >> 24);
    }
  }
}

// A 12-megapixel photo with its blur images and a tone table, bound with a
// look's settings.
struct Scene {
  Script script;
  Ref<Allocation> in = Allocation::create(Element::pixel(), kWidth, kHeight);
  Ref<Allocation> blur1 = Allocation::create(Element::pixel(), kWidth, kHeight);
  Ref<Allocation> blur2 = Allocation::create(Element::pixel(), kWidth, kHeight);
  Ref<Allocation> out = Allocation::create(Element::pixel(), kWidth, kHeight);
  Ref<Allocation> curve = Allocation::create(Element::pixel(), 512, 0);

  Scene() {
    fillNoise(*in, 1);
    fillNoise(*blur1, 2);
    fillNoise(*blur2, 3);
    fillNoise(*out, 4);
    fillNoise(*curve, 5);
  }

  void bind() { bindFilmLook(script, kWidth, kHeight, blur1, blur2, curve); }
};

Scene& scene() {
  static Scene s;
  return s;
}

void setCounts(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * kBytesPerPixel);
}

// threads 0: every thread of the pool.
void filmBase(benchmark::State& state, bool scalar, int threads) {
  Scene& s = scene();
  s.bind();
  const bool wasScalar = script::scalarForced();
  script::forceScalar(scalar);
  const LaunchOptions options{threads, 0};
  for (auto _ : state) {
    s.script.launch(kSlotFilmBase, s.in.get(), s.out.get(), options);
  }
  script::forceScalar(wasScalar);
  setCounts(state);
}

// The memory floor's row function: out = in ^ blur1 ^ blur2 per 4-byte
// element, a loop the compiler vectorises; the blur rows come from globals as
// film_base's do.
const Allocation* gFloorBlur1 = nullptr;
const Allocation* gFloorBlur2 = nullptr;

void floorRow(const RowLaunch* launch, int32_t x1, int32_t x2) {
  const auto* __restrict in = static_cast<const uint32_t*>(launch->in);
  auto* __restrict out = static_cast<uint32_t*>(launch->out);
  const int32_t y = static_cast<int32_t>(launch->y);
  const auto* __restrict a =
      reinterpret_cast<const uint32_t*>(gFloorBlur1->at(x1, y));
  const auto* __restrict b =
      reinterpret_cast<const uint32_t*>(gFloorBlur2->at(x1, y));
  const int32_t n = x2 - x1;
  for (int32_t i = 0; i < n; ++i) out[i] = in[i] ^ a[i] ^ b[i];
}

void memoryFloor(benchmark::State& state, int threads) {
  Scene& s = scene();
  gFloorBlur1 = s.blur1.get();
  gFloorBlur2 = s.blur2.get();
  LaunchRect rect;
  rect.row = &floorRow;
  rect.in = {s.in->data(), s.in->stride(), 4};
  rect.out = {s.out->data(), s.out->stride(), 4};
  rect.width = kWidth;
  rect.rows = kHeight;
  for (auto _ : state) runLaunch(ThreadPool::shared(), rect, threads, 0);
  setCounts(state);
}

const bool kRegistered = [] {
  const struct {
    const char* suffix;
    int threads;
  } counts[] = {{"1_thread", 1}, {"all_threads", 0}};
  for (const auto& c : counts) {
    const std::string t = c.suffix;
    benchmark::RegisterBenchmark(("film_base/scalar/" + t).c_str(), filmBase,
                                 true, c.threads)
        ->MeasureProcessCPUTime()
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("film_base/simd/" + t).c_str(), filmBase,
                                 false, c.threads)
        ->MeasureProcessCPUTime()
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memory_floor/" + t).c_str(), memoryFloor,
                                 c.threads)
        ->MeasureProcessCPUTime()
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

const bool kGoals =
    addGoal({"film_base SIMD / scalar, 1 thread", Goal::kRatioAtLeast, 9.0,
             "film_base/simd/1_thread", "film_base/scalar/1_thread"}) &&
    addGoal({"film_base SIMD / memory floor, all threads", Goal::kRatioAtLeast,
             0.90, "film_base/simd/all_threads", "memory_floor/all_threads"}) &&
    addGoal({"film_base SIMD / memory floor, 1 thread", Goal::kRatioShown, 0,
             "film_base/simd/1_thread", "memory_floor/1_thread"}) &&
    addGoal({"film_base SIMD, all threads / 1 thread", Goal::kRatioShown, 0,
             "film_base/simd/all_threads", "film_base/simd/1_thread"}) &&
    addGoal({"film_base scalar, all threads / 1 thread", Goal::kRatioShown, 0,
             "film_base/scalar/all_threads", "film_base/scalar/1_thread"}) &&
    addGoal({"memory floor, all threads / 1 thread", Goal::kRatioShown, 0,
             "memory_floor/all_threads", "memory_floor/1_thread"}) &&
    addGoal({"film_base SIMD, all threads: cores kept busy",
             Goal::kBusyCoresShown, 0, "film_base/simd/all_threads", ""}) &&
    addGoal({"memory floor, all threads: cores kept busy",
             Goal::kBusyCoresShown, 0, "memory_floor/all_threads", ""});

}  // namespace
}  // namespace filmlook::bench
