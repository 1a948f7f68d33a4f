#include "runtime/thread_pool.h"

#include <algorithm>

namespace filmlook {

ThreadPool::ThreadPool(int workers) {
  if (workers < 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    workers = hw > 1 ? static_cast<int>(hw) - 1 : 0;
  }
  threads_.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    threads_.emplace_back([this, i] { workerLoop(i); });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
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
  const int workers = static_cast<int>(threads_.size());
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
  {
    std::lock_guard<std::mutex> l(mutex_);
    active_ = helpers;
    finished_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  drain();
  std::unique_lock<std::mutex> l(mutex_);
  done_.wait(l, [&] { return finished_ == active_; });
  active_ = 0;
}

void ThreadPool::workerLoop(int index) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait(l, [&] {
        return stop_ || (generation_ != seen && index < active_);
      });
      if (stop_) return;
      seen = generation_;
    }
    drain();
    {
      std::lock_guard<std::mutex> l(mutex_);
      ++finished_;
    }
    done_.notify_one();
  }
}

}  // namespace filmlook
