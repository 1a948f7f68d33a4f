// FinishScript: the host's handle to one instance of the finishing module,
// whose kernels run on the film look's output: grain, halation and the 3-D
// LUT. Used by
// the look (not part of the installed API yet).
//
// Like Script (<filmlook/script.h>): each FinishScript made by its
// constructor loads an instance of its own, copies share it, instances never
// wait for each other, and a thread that sets variables and launches in
// several calls holds lock() across them.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "finish/variables.h"
#include "runtime/loaded_module.h"

namespace filmlook {

// Kernel slots of the finishing module.
inline constexpr int kSlotGrain = 1;
inline constexpr int kSlotHalation = 2;
inline constexpr int kSlotLut3d = 3;

// Variable indices of the finishing module (finishvar::frameWidth = 0 ...
// finishvar::lut3dSize = 12), from its variable list.
namespace finishvar {
FILMLOOK_FINISH_VARIABLES(FILMLOOK_VARIABLE_INDEX)
}  // namespace finishvar

class FinishScript {
 public:
  // Loads a new instance of the finishing module.
  FinishScript();

  std::span<const char> descriptorText() const { return m_->descriptorText(); }
  int variableIndex(std::string_view name) const {
    return m_->variableIndex(name);
  }
  int slotIndex(std::string_view name) const { return m_->slotIndex(name); }

  // As LoadedModule::set: Error for an unknown index, TypeError for a value
  // of the wrong kind.
  void set(int index, float value) { m_->set(index, value); }
  void set(int index, int32_t value) { m_->set(index, value); }
  void set(int index, const Ref<Allocation>& value) { m_->set(index, value); }
  void set(int index, double) = delete;  // say 1.0f: floats are single
  // Empties a reference variable.
  void clear(int index) { m_->set(index, Ref<Allocation>()); }

  // Runs slot `slot` over `in` and `out`; refused with Error, before any
  // row runs, for anything outside the kernel's limits.
  void launch(int slot, const Allocation* in, Allocation* out,
              const LaunchOptions& options = {}) {
    m_->launch(slot, in, out, options);
  }

  std::unique_lock<std::recursive_mutex> lock() const { return m_->lock(); }

  // The instance's variable block, for tests (hold lock() while reading).
  const finish::Variables& variables() const {
    return *static_cast<const finish::Variables*>(m_->variables());
  }

 private:
  std::shared_ptr<LoadedModule> m_;
};

}  // namespace filmlook
