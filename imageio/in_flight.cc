// The table of temporary files being written. A signal handler may run
// removeTemporariesInFlight() at any point, so the table is a fixed array
// whose slots change state through lock-free atomics only.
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

}  // namespace internal

void removeTemporariesInFlight() noexcept {
  for (Slot& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) == kInFlight) {
      ::unlink(slot.path);
    }
  }
}

}  // namespace filmlook::imageio
