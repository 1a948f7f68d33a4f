// Script: the host's handle to one instance of the filmlook module.
//
// Each Script made by its constructor loads an instance of its own: its own
// 22 variables (all zero at first) and bound objects, torn down when the
// last handle to it goes. Copies of a Script are handles to the same
// instance. Scripts of different instances never wait for each other and
// may launch at the same time from different threads.
//
// Each call is atomic and a launch is synchronous; a host thread that
// configures and launches one instance in several calls holds lock() across
// them so no other thread using that instance interleaves.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "runtime/allocation.h"
#include "runtime/error.h"
#include "runtime/loaded_module.h"
#include "runtime/sampler.h"
#include "runtime/types.h"
#include "script/variables.h"

namespace filmlook {

// Kernel slots of the module.
inline constexpr int kSlotRoot = 0;
inline constexpr int kSlotCreateLookupTable = 1;
inline constexpr int kSlotResample = 2;
inline constexpr int kSlotFilmBase = 3;

// Variable indices of the module (var::overWm1 = 0 ... var::gResampleSource
// = 21), from its variable list.
namespace var {
FILMLOOK_FILM_VARIABLES(FILMLOOK_VARIABLE_INDEX)
}  // namespace var

class Script {
 public:
  // Loads a new instance of the module.
  Script();

  const Descriptor& descriptor() const { return m_->descriptor(); }
  // The descriptor's bytes, its terminating zero included.
  std::span<const char> descriptorText() const { return m_->descriptorText(); }
  VarType variableType(int index) const { return m_->variableType(index); }
  int variableIndex(std::string_view name) const {
    return m_->variableIndex(name);
  }
  int slotIndex(std::string_view name) const { return m_->slotIndex(name); }

  template <typename T>
  void set(int index, const T& value) { m_->set(index, value); }
  template <typename T>
  void set(std::string_view name, const T& value) {
    m_->set(m_->variableIndex(name), value);
  }
  void set(int index, double) = delete;  // say 1.0f: floats are single
  void set(int index, int64_t) = delete;
  // Empties a reference variable (either kind).
  void clear(int index);
  VariableValue get(int index) const { return m_->get(index); }
  VariableValue get(std::string_view name) const {
    return m_->get(m_->variableIndex(name));
  }

  void launch(int slot, const Allocation* in, Allocation* out,
              const LaunchOptions& options = {}) {
    m_->launch(slot, in, out, options);
  }
  void launch(std::string_view kernel, const Allocation* in, Allocation* out,
              const LaunchOptions& options = {}) {
    m_->launch(m_->slotIndex(kernel), in, out, options);
  }

  // Clears the eight object slots now (the module's teardown); the other
  // variables keep their values. The instance stays loaded.
  void teardown() { m_->teardown(); }

  // The instance's lock (recursive): held across several calls, it keeps
  // other threads using this instance out of them.
  std::unique_lock<std::recursive_mutex> lock() const { return m_->lock(); }

  // The instance's variable block, for tests and tools that inspect it
  // (hold lock() while reading it).
  const script::Variables& variables() const {
    return *static_cast<const script::Variables*>(m_->variables());
  }

  // Threads a launch can use at most.
  static int hardwareThreads();

 private:
  std::shared_ptr<LoadedModule> m_;
};

}  // namespace filmlook
