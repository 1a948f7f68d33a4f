// What the machine gives a compute-bound kernel: a chain of dependent integer
// multiply-adds per task, on one thread and on every thread of the launch
// pool. The ratio of the two is how many cores' worth of arithmetic the
// machine delivers at once, which bounds any compute-bound kernel's scaling
// (on a shared or oversubscribed VM it can be far below the thread count).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/goals.h"
#include "runtime/thread_pool.h"

namespace filmlook::bench {
namespace {

constexpr uint32_t kStepsPerTask = 1u << 20;
constexpr uint32_t kTasksPerThread = 4;

struct Chains {
  std::vector<uint64_t> sinks;
};

// One task: kStepsPerTask steps of a 64-bit linear congruential generator,
// each depending on the last, so that nothing overlaps or vectorises.
void chainTask(void* ctx, uint32_t index) {
  auto& c = *static_cast<Chains*>(ctx);
  uint64_t x = index + 1;
  for (uint32_t i = 0; i < kStepsPerTask; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
  }
  c.sinks[index] = x;
}

void aluCapacity(benchmark::State& state, int threads) {
  ThreadPool& pool = ThreadPool::shared();
  const int used = threads <= 0 ? pool.concurrency() : threads;
  const uint32_t tasks = kTasksPerThread * static_cast<uint32_t>(used);
  Chains chains{std::vector<uint64_t>(tasks)};
  for (auto _ : state) {
    pool.run(tasks, threads, &chainTask, &chains);
    benchmark::DoNotOptimize(chains.sinks.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{tasks} * kStepsPerTask);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("machine/alu_chain/1_thread", aluCapacity, 1)
      ->MeasureProcessCPUTime()
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("machine/alu_chain/all_threads", aluCapacity, 0)
      ->MeasureProcessCPUTime()
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

const bool kGoals =
    addGoal({"machine: cores' worth of arithmetic, all threads",
             Goal::kRatioShown, 0, "machine/alu_chain/all_threads",
             "machine/alu_chain/1_thread"}) &&
    addGoal({"machine, all threads: cores kept busy", Goal::kBusyCoresShown, 0,
             "machine/alu_chain/all_threads", ""});

}  // namespace
}  // namespace filmlook::bench
