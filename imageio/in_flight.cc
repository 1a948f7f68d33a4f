// The table of temporary files being written. A signal handler may run
// removeTemporariesInFlight() at any point, so the table is a fixed array
// whose slots change state through lock-free atomics only.
//
// Other threads go on while the handler runs: one may create a temporary
// after the handler has looked at its slot and before the process ends. So
// a file is created only within beginCreating() .. endCreating(), counted
// in gCreating; the handler first sets gStopping, then waits until no file
// is being created, and only then unlinks. A writer that begins after
// gStopping is set never creates its file (both sides use sequentially
// consistent atomics, so one of them sees the other's write).
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "imageio/imageio.h"
#include "imageio/temporary_files.h"

namespace filmlook::imageio {
namespace {

constexpr int kSlots = 256;
constexpr size_t kMaxPath = 4096;  // PATH_MAX, terminating zero included

enum SlotState : int { kFree = 0, kFilling = 1, kInFlight = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kMaxPath];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot gSlots[kSlots];

std::atomic<bool> gStopping{false};
std::atomic<int> gCreating{0};
// Whether this thread is counted in gCreating (so that a handler run on it
// does not wait for itself).
thread_local volatile int tCreating = 0;
static_assert(std::atomic<bool>::is_always_lock_free);

// Nanoseconds on the monotonic clock (clock_gettime is async-signal-safe).
int64_t nowNanoseconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

namespace internal {

int registerInFlight(const std::string& path) noexcept {
  if (path.size() >= kMaxPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kFilling,
                                                 std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(kInFlight, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregisterInFlight(int slot) noexcept {
  if (slot >= 0 && slot < kSlots) {
    gSlots[slot].state.store(kFree, std::memory_order_release);
  }
}

void beginCreating() noexcept {
  gCreating.fetch_add(1);
  tCreating = 1;
  if (gStopping.load()) {
    // The handler is removing the temporaries and ends the process: this
    // thread creates nothing more and waits for the end.
    tCreating = 0;
    gCreating.fetch_sub(1);
    for (;;) pause();
  }
}

void endCreating() noexcept {
  tCreating = 0;
  gCreating.fetch_sub(1);
}

}  // namespace internal

void removeTemporariesInFlight() noexcept {
  gStopping.store(true);
  // Files being created now are created within microseconds; a thread
  // stopped in the middle (by a debugger, say) is not waited for past a
  // second.
  const int64_t deadline = nowNanoseconds() + 1000000000;
  while (gCreating.load() > tCreating && nowNanoseconds() < deadline) {
  }
  for (Slot& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) == kInFlight) {
      ::unlink(slot.path);
    }
  }
}

}  // namespace filmlook::imageio
