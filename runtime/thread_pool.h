// ThreadPool: persistent worker threads that run the spans of a launch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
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
  int concurrency() const { return static_cast<int>(workers_.size()) + 1; }

  using TaskFn = void (*)(void* ctx, uint32_t index);

  // Calls task(ctx, i) once for every i in [0, count) on up to `threads`
  // threads (the caller included; 0 or more than concurrency(): all) and
  // returns when all calls have returned. A run of one task, or with one
  // thread, stays on the caller. Runs are serialised: one at a time.
  void run(uint32_t count, int threads, TaskFn task, void* ctx);

  // The process-wide pool the module's launches use.
  static ThreadPool& shared();

 private:
  // One worker: its thread and the semaphore that starts it on a run, so a
  // run wakes only the workers it asks for.
  struct Worker {
    std::binary_semaphore go{0};
    std::thread thread;
  };

  void workerLoop(Worker& self);
  void drain();

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex runMutex_;  // one run at a time
  std::atomic<bool> stop_{false};
  std::atomic<int> remaining_{0};  // workers of the current run not done yet
  TaskFn task_ = nullptr;
  void* ctx_ = nullptr;
  uint32_t count_ = 0;
  std::atomic<uint32_t> next_{0};
};

}  // namespace filmlook
