// lut3d applying a 33^3 table to 4000 x 3000 pixels of noise (every
// colour, so every cell of the table, is as likely as any other): the
// scalar reference and the SIMD body on one thread and on every thread,
// rows shared over the pool.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/goals.h"
#include "lut3d/lut3d.h"
#include "lut3d/lut3d_hwy.h"
#include "runtime/thread_pool.h"

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct LutScene {
  std::vector<Pixel> in;
  std::vector<Pixel> out;
  std::vector<lut3d::Entry> table;
  lut3d::Params params;

  LutScene() : in(kPixels), out(kPixels) {
    uint32_t s = 1;
    auto next = [&s] {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      return s;
    };
    for (Pixel& p : in) {
      const uint32_t v = next();
      p = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
           static_cast<uint8_t>(v >> 16), 255};
    }
    lut3d::Lattice l = lut3d::Lattice::identity(33);
    for (float& v : l.rgb) v = v * v * (3.0f - 2.0f * v);  // an S-curve
    table = lut3d::prepareTable(l, 1.0f);
    params = {table.data(), 33};
  }
};

LutScene& lutScene() {
  static LutScene s;
  return s;
}

using RowFunction = void (*)(const lut3d::Params&, const RowLaunch*, int32_t,
                             int32_t);

struct RowTask {
  LutScene* s;
  RowFunction row;
};

void lut3dRows(benchmark::State& state, bool scalar, int threads) {
  LutScene& s = lutScene();
  RowTask task{&s, scalar ? lut3d::lut3d_row : lut3d::lut3d_row_simd};
  for (auto _ : state) {
    ThreadPool::shared().run(
        kHeight, threads,
        [](void* ctx, uint32_t y) {
          const RowTask& t = *static_cast<RowTask*>(ctx);
          const size_t at = static_cast<size_t>(y) * kWidth;
          const RowLaunch l{t.s->in.data() + at, t.s->out.data() + at, y};
          t.row(t.s->params, &l, 0, kWidth);
        },
        &task);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 8);
}

const bool kRegistered = [] {
  for (const auto& [suffix, threads] :
       {std::pair{"1_thread", 1}, std::pair{"all_threads", 0}}) {
    const std::string t = suffix;
    for (const bool scalar : {true, false}) {
      benchmark::RegisterBenchmark(
          ((scalar ? "lut3d_33/scalar/" : "lut3d_33/simd/") + t).c_str(),
          lut3dRows, scalar, threads)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// 400 megapixels/s on one core: 12 megapixels in 30 ms.
const bool kGoals =
    addGoal({"lut3d 33^3 SIMD, 1 thread: 400 Mpx/s", Goal::kMicrosAtMost,
             1e6 * kPixels / 400e6, "lut3d_33/simd/1_thread", ""}) &&
    addGoal({"lut3d SIMD / scalar, 1 thread", Goal::kRatioShown, 0,
             "lut3d_33/simd/1_thread", "lut3d_33/scalar/1_thread"}) &&
    addGoal({"lut3d SIMD, all threads / 1 thread", Goal::kRatioShown, 0,
             "lut3d_33/simd/all_threads", "lut3d_33/simd/1_thread"});

}  // namespace
}  // namespace filmlook::bench
