#include "runtime/thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace filmlook {

namespace {

// A semaphore that one thread sleeps on and others post to: a futex word
// underneath, the system called only when a thread sleeps or must be woken.
// A signal's handler runs in a thread asleep on it as in any blocking call.
class Wakeup {
 public:
  Wakeup() { sem_init(&sem_, 0, 0); }
  ~Wakeup() { sem_destroy(&sem_); }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void post() { sem_post(&sem_); }
  void wait() {
    while (sem_wait(&sem_) != 0) {
      // EINTR: a signal's handler ran; wait on.
    }
  }

 private:
  sem_t sem_;
};

// How long a caller that has run out of tasks spins for its helpers before
// it sleeps. Waking a sleeping thread takes 20-40 us on a virtual machine
// whose core has halted; a run's workers usually finish within that of each
// other. The bound keeps a caller from taking a core other work needs.
constexpr int64_t kCallerSpinNs = 50'000;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Returns true as soon as done() holds, false once `ns` have passed without
// it: a pause between looks, no system call.
template <typename Done>
bool spinFor(int64_t ns, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  for (;;) {
    for (int k = 0; k < 16; ++k) {
      if (done()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return done();
  }
}

}  // namespace

// One caller's run: its tasks and the workers that joined it.
struct ThreadPool::Run {
  Run(TaskFn t, void* c, uint32_t n) : task(t), ctx(c), count(n) {}

  // Set in `working` once the caller sleeps on `done` for its helpers.
  static constexpr uint32_t kCallerAsleep = 1u << 31;

  TaskFn task;
  void* ctx;
  uint32_t count;
  std::atomic<uint32_t> next{0};
  // Workers that may still join; 0 once the caller has finished its tasks.
  std::atomic<int> seats{0};
  // Workers holding a seat and not yet done, plus kCallerAsleep. A worker
  // takes a seat only while the run cannot end under it: from the queue
  // under State::mutex (the caller leaves the queue under it before it
  // waits), or woken by a thread that holds a seat itself.
  std::atomic<uint32_t> working{0};
  Wakeup done;  // posted by the last to leave once kCallerAsleep is set
  bool queued = false;  // guarded by State::mutex

  void drain() {
    for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      task(ctx, i);
    }
  }
  bool exhausted() const {
    return next.load(std::memory_order_relaxed) >= count;
  }
  // Takes one seat for a worker; the caller of this holds the run open.
  bool takeSeat() {
    int n = seats.load(std::memory_order_relaxed);
    while (n > 0) {
      if (seats.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
        working.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }
  // A worker is done with its seat: its tasks' effects are released to the
  // caller, which is woken if it sleeps for this last one.
  void leave() {
    const uint32_t before = working.fetch_sub(1, std::memory_order_acq_rel);
    // A caller that set kCallerAsleep returns only once this post is made.
    if (before == (kCallerAsleep | 1)) done.post();
  }
  // The caller waits until every seated worker has left.
  void awaitHelpers() {
    if (spinFor(kCallerSpinNs, [&] {
          return working.load(std::memory_order_acquire) == 0;
        })) {
      return;
    }
    uint32_t w = working.load(std::memory_order_acquire);
    do {
      if (w == 0) return;
    } while (!working.compare_exchange_weak(w, w | kCallerAsleep,
                                            std::memory_order_acquire));
    done.wait();
  }
};

// Everything the workers share. A forked child abandons it whole: its mutex
// may be held by a thread the child does not have.
struct ThreadPool::State {
  // A worker's own wake-up and the run it is handed with it.
  struct alignas(64) Worker {
    static constexpr uint32_t kIdle = 0;   // in the idle set
    static constexpr uint32_t kWoken = 1;  // `run` is set (nullptr: stop)

    std::atomic<uint32_t> wake{kWoken};
    Run* run = nullptr;  // written by the waker before kWoken
    Wakeup posted;       // one post a wake-up
  };

  explicit State(int w)
      : wanted(w),
        slots(new Worker[static_cast<size_t>(std::max(w, 1))]),
        idleWords(static_cast<size_t>(std::max(w, 1) + 63) / 64) {}

  const int wanted;
  std::atomic<bool> started{false};
  std::atomic<int> workers{0};  // threads started
  std::atomic<bool> stop{false};
  const std::unique_ptr<Worker[]> slots;
  // One bit a worker that sleeps (or is about to) with no run: whoever
  // clears a bit owns that worker's next wake-up.
  std::vector<std::atomic<uint64_t>> idleWords;
  // The seats left in queued runs: lets a worker that comes free skip the
  // mutex when there is nothing to join.
  std::atomic<int> openSeats{0};
  std::mutex mutex;
  // Guarded by mutex:
  std::deque<Run*> queue;  // runs with seats left, oldest first
  std::vector<std::thread> threads;

  // Starts the workers once; those the system refuses are left out.
  void start() {
    if (started.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> l(mutex);
    if (started.load(std::memory_order_relaxed)) return;
    try {
      threads.reserve(static_cast<size_t>(wanted));
      for (int i = 0; i < wanted; ++i) {
        threads.emplace_back(&State::workerLoop, this, i);
      }
    } catch (const std::exception&) {
      // std::system_error (EAGAIN: a process, thread or memory limit) or
      // std::bad_alloc: run with the threads there are.
    }
    workers.store(static_cast<int>(threads.size()), std::memory_order_relaxed);
    started.store(true, std::memory_order_release);
  }

  void markIdle(int i) {
    idleWords[static_cast<size_t>(i) / 64].fetch_or(uint64_t{1} << (i % 64),
                                                    std::memory_order_seq_cst);
  }
  // Takes worker i back out of the idle set; false if a waker took it.
  bool unmarkIdle(int i) {
    const uint64_t bit = uint64_t{1} << (i % 64);
    return (idleWords[static_cast<size_t>(i) / 64].fetch_and(
                ~bit, std::memory_order_seq_cst) &
            bit) != 0;
  }
  // Takes one idle worker out of the idle set, or returns -1.
  int claimIdle() {
    for (size_t w = 0; w < idleWords.size(); ++w) {
      uint64_t bits = idleWords[w].load(std::memory_order_seq_cst);
      while (bits != 0) {
        const uint64_t bit = bits & (~bits + 1);
        bits = idleWords[w].fetch_and(~bit, std::memory_order_seq_cst);
        if ((bits & bit) != 0) {
          return static_cast<int>(w * 64) + __builtin_ctzll(bit);
        }
        bits &= ~bit;
      }
    }
    return -1;
  }
  void wakeWith(int i, Run* r) {
    Worker& w = slots[static_cast<size_t>(i)];
    w.run = r;
    w.wake.store(Worker::kWoken, std::memory_order_release);
    w.posted.post();
  }
  // Wakes up to `most` idle workers into r, a seat each; the calling thread
  // holds r open.
  void recruit(Run* r, int most) {
    for (int n = 0; n < most && !r->exhausted(); ++n) {
      const int i = claimIdle();
      if (i < 0) return;
      if (!r->takeSeat()) {
        markIdle(i);  // never woken: it is still waiting on its word
        return;
      }
      openSeats.fetch_sub(1, std::memory_order_relaxed);
      wakeWith(i, r);
    }
  }

  // A seat in the oldest queued run that has tasks left, or nullptr.
  Run* joinQueued() {
    if (openSeats.load(std::memory_order_seq_cst) <= 0) return nullptr;
    const std::lock_guard<std::mutex> l(mutex);
    while (!queue.empty()) {
      Run* r = queue.front();
      if (!r->exhausted() && r->takeSeat()) {
        openSeats.fetch_sub(1, std::memory_order_relaxed);
        return r;
      }
      // Its tasks are all taken: nobody joins it any more.
      openSeats.fetch_sub(r->seats.exchange(0, std::memory_order_relaxed),
                          std::memory_order_relaxed);
      queue.pop_front();
      r->queued = false;
    }
    return nullptr;
  }

  // Puts worker i in the idle set and waits to be handed a run; nullptr
  // when the pool stops, or when a run was queued as it was going idle (the
  // loop then looks at the queue again).
  Run* sleep(int i) {
    Worker& w = slots[static_cast<size_t>(i)];
    w.wake.store(Worker::kIdle, std::memory_order_relaxed);
    markIdle(i);
    // A caller queues its run and then looks for idle workers; this worker
    // marks itself idle and then looks for queued seats: one of the two
    // sees the other.
    if (stop.load(std::memory_order_seq_cst) ||
        openSeats.load(std::memory_order_seq_cst) > 0) {
      if (unmarkIdle(i)) return nullptr;
    }
    // A post left over from a wake-up that came before the wait is
    // consumed here and the wait goes on.
    while (w.wake.load(std::memory_order_acquire) != Worker::kWoken) {
      w.posted.wait();
    }
    return w.run;
  }

  void workerLoop(int i) {
    for (;;) {
      Run* r = joinQueued();
      if (r == nullptr) {
        r = sleep(i);
        if (r == nullptr) {
          if (stop.load(std::memory_order_seq_cst)) return;
          continue;
        }
      }
      recruit(r, INT_MAX);
      r->drain();
      r->leave();
    }
  }

  // Wakes every worker to stop; each leaves when it next goes idle.
  void stopAll() {
    stop.store(true, std::memory_order_seq_cst);
    for (int i; (i = claimIdle()) >= 0;) wakeWith(i, nullptr);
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
  state_->stopAll();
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
  r.seats.store(helpers, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> l(s->mutex);
    s->queue.push_back(&r);
    r.queued = true;
  }
  s->openSeats.fetch_add(helpers, std::memory_order_seq_cst);
  s->recruit(&r, helpers);
  r.drain();
  // No worker joins once the seats are gone; those seated are waited for.
  s->openSeats.fetch_sub(r.seats.exchange(0, std::memory_order_relaxed),
                         std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> l(s->mutex);
    if (r.queued) s->queue.erase(std::find(s->queue.begin(), s->queue.end(), &r));
  }
  r.awaitHelpers();
}

}  // namespace filmlook
