// The worker pool: every task once, concurrent runs from several host
// threads, a forked child, and threads the system refuses to start.
#include "runtime/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace filmlook {
namespace {

// Counts the calls of each index and the threads that made them.
struct Tally {
  explicit Tally(uint32_t n) : calls(n) {}
  std::vector<std::atomic<int>> calls;
  std::mutex mutex;
  std::set<std::thread::id> threads;

  static void task(void* ctx, uint32_t i) {
    auto& t = *static_cast<Tally*>(ctx);
    t.calls[i].fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> l(t.mutex);
    t.threads.insert(std::this_thread::get_id());
  }
  bool eachOnce() const {
    for (const auto& c : calls) {
      if (c.load() != 1) return false;
    }
    return true;
  }
};

struct RunCase {
  int workers;
  uint32_t count;
  int threads;
  size_t mostThreads;  // threads the run may use, the caller included
};

class PoolRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(PoolRun, CallsEveryIndexOnceOnNoMoreThreadsThanAsked) {
  const RunCase c = GetParam();
  ThreadPool pool(c.workers);
  for (int repeat = 0; repeat < 20; ++repeat) {
    Tally tally(c.count);
    pool.run(c.count, c.threads, &Tally::task, &tally);
    EXPECT_TRUE(tally.eachOnce());
    EXPECT_LE(tally.threads.size(), c.mostThreads);
    if (c.mostThreads == 1 && c.count > 0) {
      EXPECT_EQ(tally.threads, std::set{std::this_thread::get_id()});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolRun,
    ::testing::Values(RunCase{3, 0, 0, 0}, RunCase{3, 1, 0, 1},
                      RunCase{3, 2, 0, 2}, RunCase{3, 1000, 0, 4},
                      RunCase{3, 1000, 1, 1}, RunCase{3, 1000, 2, 2},
                      RunCase{3, 1000, 64, 4}, RunCase{0, 1000, 0, 1},
                      RunCase{7, 5, 0, 5}));

// Tasks that return only once `needed` threads are inside them at the same
// time (or after a generous timeout, which fails the test).
struct Rendezvous {
  explicit Rendezvous(int n) : needed(n) {}
  const int needed;
  std::mutex mutex;
  std::condition_variable cv;
  int inside = 0;
  bool timedOut = false;

  static void task(void* ctx, uint32_t) {
    auto& r = *static_cast<Rendezvous*>(ctx);
    std::unique_lock<std::mutex> l(r.mutex);
    if (++r.inside >= r.needed) r.cv.notify_all();
    if (!r.cv.wait_for(l, std::chrono::seconds(30),
                       [&] { return r.inside >= r.needed; })) {
      r.timedOut = true;
    }
  }
};

TEST(PoolConcurrentRuns, EachCallerGetsHelpWhileOthersRun) {
  // Two callers, each with a run that ends only when three threads work on
  // it at once: only possible if the six threads of the pool (the two
  // callers and four workers) are shared out between the two runs.
  ThreadPool pool(4);
  Rendezvous a(3);
  Rendezvous b(3);
  std::thread other([&] { pool.run(3, 3, &Rendezvous::task, &b); });
  pool.run(3, 3, &Rendezvous::task, &a);
  other.join();
  EXPECT_FALSE(a.timedOut);
  EXPECT_FALSE(b.timedOut);
}

TEST(PoolConcurrentRuns, SharedByManyHostThreadsCoversEveryRun) {
  ThreadPool pool(5);
  constexpr int kCallers = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int repeat = 0; repeat < 300; ++repeat) {
        Tally tally(static_cast<uint32_t>(1 + (c * 37 + repeat) % 90));
        pool.run(static_cast<uint32_t>(tally.calls.size()), 1 + c % 4,
                 &Tally::task, &tally);
        if (!tally.eachOnce()) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PoolLifetime, DestroyedRightAfterARunStopsEveryWorker) {
  // Some workers are still leaving the run, others asleep, when the pool
  // goes: the destructor must stop both kinds (a miss hangs here).
  for (int repeat = 0; repeat < 50; ++repeat) {
    ThreadPool pool(3);
    Tally tally(64);
    pool.run(64, 0, &Tally::task, &tally);
    EXPECT_TRUE(tally.eachOnce());
  }
}

TEST(PoolSize, FollowsTheCoresTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "needs two cores";
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cores = ThreadPool::cores();
  ThreadPool pool;
  const int requested = pool.requested();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(cores, 1);
  EXPECT_EQ(requested, 1);
  EXPECT_EQ(ThreadPool::cores(), CPU_COUNT(&saved));
}

// Runs `body` in a forked child and returns its exit status (or 128 + the
// signal that ended it). The child is stopped by an alarm if it hangs. It
// ends with _exit: a leak checker's end-of-process scan cannot stop the
// threads of a forked child (the Python tests cover a child's full exit).
template <typename Body>
int inChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PoolAfterFork, TheChildRunsOnAFreshPoolAndExitsCleanly) {
  // Every worker of both pools busy in the parent before the fork.
  ThreadPool own(3);
  Rendezvous warm(4);
  own.run(4, 0, &Rendezvous::task, &warm);
  ASSERT_FALSE(warm.timedOut);
  const int shared = ThreadPool::shared().concurrency();
  Rendezvous warmShared(shared);
  ThreadPool::shared().run(static_cast<uint32_t>(shared), 0,
                           &Rendezvous::task, &warmShared);
  ASSERT_FALSE(warmShared.timedOut);

  EXPECT_EQ(inChild([&] {
              Rendezvous four(4);
              own.run(4, 0, &Rendezvous::task, &four);
              Tally a(500);
              Tally b(500);
              own.run(500, 0, &Tally::task, &a);
              ThreadPool::shared().run(500, 0, &Tally::task, &b);
              return !four.timedOut && a.eachOnce() && b.eachOnce() &&
                     own.concurrency() == 4;
            }),
            0);
  // The parent's pool is untouched.
  Tally after(500);
  own.run(500, 0, &Tally::task, &after);
  EXPECT_TRUE(after.eachOnce());
}

TEST(PoolAfterFork, APoolDestroyedInTheChildLeavesItCleanly) {
  auto* own = new ThreadPool(3);
  Rendezvous warm(4);
  own->run(4, 0, &Rendezvous::task, &warm);
  ASSERT_FALSE(warm.timedOut);
  EXPECT_EQ(inChild([&] {
              delete own;
              return true;
            }),
            0);
  delete own;
}

TEST(PoolProcessLimit, RunsWithTheWorkersThatCouldStart) {
  // A process limit counts the threads of the user: as root it applies only
  // to another user, so the child takes one that has no processes, its own
  // (another run of this test at the same time has another).
  const uid_t kLoneUser = 3000000000u + static_cast<uid_t>(getpid());
  for (const rlim_t limit : {rlim_t{1}, rlim_t{3}}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(inChild([&] {
                if (getuid() == 0 && (setgid(kLoneUser) != 0 || setuid(kLoneUser) != 0)) {
                  return false;
                }
                const rlimit lim{limit, limit};
                if (setrlimit(RLIMIT_NPROC, &lim) != 0) return false;
                ThreadPool pool(8);
                Tally tally(1000);
                pool.run(1000, 0, &Tally::task, &tally);
                // Our own process is one of the `limit`; other processes of
                // a non-root user can only lower the count.
                const int most = static_cast<int>(limit);
                return tally.eachOnce() && pool.requested() == 9 &&
                       pool.concurrency() <= most &&
                       (getuid() != kLoneUser || pool.concurrency() == most) &&
                       static_cast<int>(tally.threads.size()) <= most;
              }),
              0);
  }
}

}  // namespace
}  // namespace filmlook
