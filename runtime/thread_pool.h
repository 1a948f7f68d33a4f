// ThreadPool: persistent worker threads that run the spans of a launch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace filmlook {

class ThreadPool {
 public:
  // `workers` threads besides the caller; -1: one fewer than the hardware's
  // threads (the caller works too).
  explicit ThreadPool(int workers = -1);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Threads a run can use, the caller included.
  int concurrency() const { return static_cast<int>(threads_.size()) + 1; }

  using TaskFn = void (*)(void* ctx, uint32_t index);

  // Calls task(ctx, i) once for every i in [0, count) on up to `threads`
  // threads (the caller included; 0 or more than concurrency(): all) and
  // returns when all calls have returned. A run of one task, or with one
  // thread, stays on the caller. Runs are serialised: one at a time.
  void run(uint32_t count, int threads, TaskFn task, void* ctx);

  // The process-wide pool the module's launches use.
  static ThreadPool& shared();

 private:
  void workerLoop(int index);
  void drain();

  std::vector<std::thread> threads_;
  std::mutex runMutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;
  int active_ = 0;      // workers asked to join the current run
  int finished_ = 0;    // of those, how many have left it
  bool stop_ = false;
  TaskFn task_ = nullptr;
  void* ctx_ = nullptr;
  uint32_t count_ = 0;
  std::atomic<uint32_t> next_{0};
};

}  // namespace filmlook
