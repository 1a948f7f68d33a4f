// ThreadPool: persistent worker threads that run the tasks of launches.
//
// One pool serves every caller: several host threads may run at once, each
// works on its own run, and idle workers join whichever runs are queued.
// Workers that have nothing to do sleep, each on a semaphore of its own. A
// run hands its seats to sleeping workers directly and wakes each through
// its semaphore, so no woken worker waits for a lock or for another; a worker
// that wakes while seats are left (others were busy) wakes idle ones in
// turn. Nothing spins but a caller waiting for its helpers, at most 50 us.
//
// Limits and faults:
// - a worker thread the system refuses to start (a process or memory limit)
//   is left out: the pool runs with the workers it could start, down to the
//   caller alone, and never aborts;
// - a child forked after the pool started has none of its threads: an
//   at-fork handler gives every pool a fresh set of bookkeeping in the
//   child, whose workers start on its first run there;
// - the shared pool is never destroyed, so process exit waits for no worker.
#pragma once

#include <cstdint>

namespace filmlook {

class ThreadPool {
 public:
  // `workers` threads besides the caller; -1: one fewer than the cores this
  // process may run on (the caller works too).
  explicit ThreadPool(int workers = -1);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Threads a run can use, the caller included: the workers that could be
  // started, plus one.
  int concurrency();

  // The workers asked for at construction, plus one; more than
  // concurrency() when the system refused to start some.
  int requested() const { return requested_ + 1; }

  using TaskFn = void (*)(void* ctx, uint32_t index);

  // Calls task(ctx, i) once for every i in [0, count) on up to `threads`
  // threads (the caller included; 0 or more than concurrency(): all) and
  // returns when all calls have returned. The caller works on its own run
  // until no task is left; workers join it as they become free. A run of
  // one task, or with one thread, stays on the caller. Any number of
  // threads may call run() at once; a task may not call run() on the same
  // pool. The tasks must not throw.
  void run(uint32_t count, int threads, TaskFn task, void* ctx);

  // The process-wide pool the module's launches and the look's stages use:
  // one worker per core but one, made on first use, never destroyed.
  static ThreadPool& shared();

  // The cores this process may run on (its CPU affinity), at least 1.
  static int cores();

 private:
  struct State;
  struct Run;

  // Called in a forked child for every pool: the parent's state (its
  // threads are gone, its locks may be held) is abandoned for a new one.
  void forgetThreadsAfterFork();

  State* state_;
  int requested_;
  ThreadPool* prev_ = nullptr;  // the list of live pools the fork handler walks
  ThreadPool* next_ = nullptr;
};

}  // namespace filmlook
