/*
 * Empties a reference variable and drops its hold on the object, first reporting the call to an
 * observer if one is set.
 */
#include "runtime/clear_object.h"

#include <atomic>

namespace filmlook {
namespace {
std::atomic<ClearObjectObserver> gObserver{nullptr};

template <typename T>
void clear(T** slot, bool samplerForm) {
  if (slot == nullptr) return;
  if (ClearObjectObserver o = gObserver.load(std::memory_order_acquire)) {
    o(samplerForm, slot, *slot);
  }
  // Emptying the slot before the release keeps it from pointing at an object that release may
  // destroy.
  if (T* obj = *slot) {
    *slot = nullptr;
    obj->release();
  }
}
}  // namespace

void clearObject(Allocation** slot) { clear(slot, false); }
void clearObject(Sampler** slot) { clear(slot, true); }

void setClearObjectObserver(ClearObjectObserver observer) {
  gObserver.store(observer, std::memory_order_release);
}

}  // namespace filmlook
