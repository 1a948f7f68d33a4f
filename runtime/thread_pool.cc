#include "runtime/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace filmlook {

// One caller's run: its tasks and the workers that joined it.
struct ThreadPool::Run {
  Run(TaskFn t, void* c, uint32_t n) : task(t), ctx(c), count(n) {}

  TaskFn task;
  void* ctx;
  uint32_t count;
  std::atomic<uint32_t> next{0};
  // Guarded by State::mutex:
  int seats = 0;    // workers that may still join; 0 once off the queue
  int working = 0;  // workers inside its tasks
  std::condition_variable helpersDone;

  void drain() {
    for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      task(ctx, i);
    }
  }
  bool exhausted() const {
    return next.load(std::memory_order_relaxed) >= count;
  }
};

// Everything the workers share. A forked child abandons it whole: its mutex
// may be held by a thread the child does not have.
struct ThreadPool::State {
  explicit State(int w) : wanted(w) {}

  const int wanted;
  std::atomic<bool> started{false};
  std::atomic<int> workers{0};  // threads started
  std::mutex mutex;
  // Guarded by mutex:
  std::condition_variable work;
  std::deque<Run*> queue;  // runs with seats left, oldest first
  std::vector<std::thread> threads;
  int idle = 0;
  bool stop = false;

  // Starts the workers once; those the system refuses are left out.
  void start() {
    if (started.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> l(mutex);
    if (started.load(std::memory_order_relaxed)) return;
    try {
      threads.reserve(static_cast<size_t>(wanted));
      for (int i = 0; i < wanted; ++i) {
        threads.emplace_back(&ThreadPool::workerLoop, this);
      }
    } catch (const std::exception&) {
      // std::system_error (EAGAIN: a process, thread or memory limit) or
      // std::bad_alloc: run with the threads there are.
    }
    workers.store(static_cast<int>(threads.size()), std::memory_order_relaxed);
    started.store(true, std::memory_order_release);
  }
};

namespace {

// The live pools, for the fork handler.
std::mutex gPoolsMutex;
ThreadPool* gPools = nullptr;
std::once_flag gForkHandlerOnce;

}  // namespace

ThreadPool::ThreadPool(int workers) {
  requested_ = workers >= 0 ? workers : cores() - 1;
  state_ = new State(requested_);
  std::call_once(gForkHandlerOnce, [] {
    pthread_atfork([] { gPoolsMutex.lock(); }, [] { gPoolsMutex.unlock(); },
                   [] {
                     for (ThreadPool* p = gPools; p != nullptr; p = p->next_) {
                       p->forgetThreadsAfterFork();
                     }
                     gPoolsMutex.unlock();
                   });
  });
  const std::lock_guard<std::mutex> l(gPoolsMutex);
  next_ = gPools;
  if (gPools != nullptr) gPools->prev_ = this;
  gPools = this;
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard<std::mutex> l(gPoolsMutex);
    (prev_ != nullptr ? prev_->next_ : gPools) = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
  }
  {
    const std::lock_guard<std::mutex> l(state_->mutex);
    state_->stop = true;
  }
  state_->work.notify_all();
  for (std::thread& t : state_->threads) t.join();
  delete state_;
}

void ThreadPool::forgetThreadsAfterFork() {
  // The old state is leaked on purpose: destroying its joinable threads or
  // its possibly locked mutex is not allowed.
  state_ = new State(requested_);
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool* const pool = new ThreadPool();
  return *pool;
}

int ThreadPool::cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int ThreadPool::concurrency() {
  State* s = state_;
  s->start();
  return s->workers.load(std::memory_order_relaxed) + 1;
}

void ThreadPool::run(uint32_t count, int threads, TaskFn task, void* ctx) {
  if (count == 0) return;
  const int64_t asked = threads <= 0 ? INT_MAX : int64_t{threads} - 1;
  int helpers = static_cast<int>(std::min<int64_t>(asked, int64_t{count} - 1));
  State* s = state_;
  if (helpers > 0) {
    s->start();
    helpers = std::min(helpers, s->workers.load(std::memory_order_relaxed));
  }
  Run r(task, ctx, count);
  if (helpers <= 0) {
    r.drain();
    return;
  }
  r.seats = helpers;
  int wake;
  {
    const std::lock_guard<std::mutex> l(s->mutex);
    s->queue.push_back(&r);
    wake = std::min(helpers, s->idle);
  }
  for (int i = 0; i < wake; ++i) s->work.notify_one();
  r.drain();
  std::unique_lock<std::mutex> l(s->mutex);
  if (r.seats > 0) {
    s->queue.erase(std::find(s->queue.begin(), s->queue.end(), &r));
    r.seats = 0;
  }
  r.helpersDone.wait(l, [&] { return r.working == 0; });
}

void ThreadPool::workerLoop(State* s) {
  std::unique_lock<std::mutex> l(s->mutex);
  for (;;) {
    while (!s->stop && s->queue.empty()) {
      ++s->idle;
      s->work.wait(l);
      --s->idle;
    }
    if (s->stop) return;
    Run* r = s->queue.front();
    if (r->exhausted() || --r->seats == 0) {
      s->queue.pop_front();
      if (r->exhausted()) {
        r->seats = 0;
        continue;
      }
    }
    ++r->working;
    l.unlock();
    r->drain();
    l.lock();
    if (--r->working == 0) r->helpersDone.notify_one();
  }
}

}  // namespace filmlook
