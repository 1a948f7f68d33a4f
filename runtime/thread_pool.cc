#include "runtime/thread_pool.h"

#include <algorithm>

namespace filmlook {
namespace {

constexpr int kSpinsBeforeSleep = 4000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

ThreadPool::ThreadPool(int workers) {
  if (workers < 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    workers = hw > 1 ? static_cast<int>(hw) - 1 : 0;
  }
  workers_.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& w = *workers_.back();
    w.thread = std::thread([this, &w] { workerLoop(w); });
  }
}

ThreadPool::~ThreadPool() {
  stop_.store(true, std::memory_order_release);
  for (auto& w : workers_) w->go.release();
  for (auto& w : workers_) w->thread.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool;
  return pool;
}

void ThreadPool::drain() {
  for (;;) {
    const uint32_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    task_(ctx_, i);
  }
}

void ThreadPool::run(uint32_t count, int threads, TaskFn task, void* ctx) {
  if (count == 0) return;
  std::lock_guard<std::mutex> runLock(runMutex_);
  const int workers = static_cast<int>(workers_.size());
  int helpers = threads <= 0 ? workers : std::min(threads - 1, workers);
  helpers = std::min<int>(helpers, static_cast<int>(count - 1));
  task_ = task;
  ctx_ = ctx;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  if (helpers <= 0) {
    drain();
    return;
  }
  // The semaphores publish the task; the count of workers still running
  // publishes their work back.
  remaining_.store(helpers, std::memory_order_relaxed);
  for (int i = 0; i < helpers; ++i) workers_[static_cast<size_t>(i)]->go.release();
  drain();
  for (int i = 0; i < kSpinsBeforeSleep &&
                  remaining_.load(std::memory_order_acquire) != 0;
       ++i) {
    cpuRelax();
  }
  for (int r; (r = remaining_.load(std::memory_order_acquire)) != 0;) {
    remaining_.wait(r, std::memory_order_acquire);
  }
}

void ThreadPool::workerLoop(Worker& self) {
  for (;;) {
    // An editor launches again and again: a worker stays awake a little
    // (about 0.1 ms) before it sleeps, so the next launch need not wait for
    // the scheduler to wake it.
    bool started = false;
    for (int i = 0; i < kSpinsBeforeSleep && !started; ++i) {
      started = self.go.try_acquire();
      if (!started) cpuRelax();
    }
    if (!started) self.go.acquire();
    if (stop_.load(std::memory_order_acquire)) return;
    drain();
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      remaining_.notify_one();
    }
  }
}

}  // namespace filmlook
