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

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include <filmlook/allocation.h>
#include <filmlook/error.h>
#include <filmlook/launch.h>
#include <filmlook/sampler.h>
#include <filmlook/types.h>
#include <filmlook/variables.h>

namespace filmlook {

class LoadedModule;

// Kernel slots of the module.
inline constexpr int kSlotRoot = 0;
inline constexpr int kSlotCreateLookupTable = 1;
inline constexpr int kSlotResample = 2;
inline constexpr int kSlotFilmBase = 3;

// Variable indices of the module (var::overWm1 = 0 ... var::gResampleSource
// = 21), from its variable list.
namespace var {
#define FILMLOOK_VAR_INDEX_(index, name, kind) inline constexpr int name = index;
FILMLOOK_FILM_VARIABLES(FILMLOOK_VAR_INDEX_)
#undef FILMLOOK_VAR_INDEX_
}  // namespace var

class Script {
 public:
  // Loads a new instance of the module.
  Script();

  const Descriptor& descriptor() const;
  // The descriptor's bytes, its terminating zero included.
  std::span<const char> descriptorText() const;
  VarType variableType(int index) const;
  // Index of a variable or kernel slot by name; throws Error if unknown.
  int variableIndex(std::string_view name) const;
  int slotIndex(std::string_view name) const;

  // Sets variable `index` (or the variable named `name`). Throws Error for
  // an unknown variable and TypeError for a value of the wrong kind. A
  // reference variable takes its own reference to the object and releases
  // the one it held; a null Ref empties it.
  void set(int index, float value);
  void set(int index, int32_t value);
  void set(int index, const Ref<Allocation>& value);
  void set(int index, const Ref<Sampler>& value);
  template <typename T>
  void set(std::string_view name, const T& value) {
    set(variableIndex(name), value);
  }
  void set(int index, double) = delete;  // say 1.0f: floats are single
  void set(int index, int64_t) = delete;
  // Empties a reference variable (either kind).
  void clear(int index);
  VariableValue get(int index) const;
  VariableValue get(std::string_view name) const {
    return get(variableIndex(name));
  }

  // Runs kernel slot `slot` over `in` and `out` (null where its signature
  // takes none) and returns when it has finished; refused with Error, before
  // any row runs, for anything that would take it outside its limits.
  void launch(int slot, const Allocation* in, Allocation* out,
              const LaunchOptions& options = {});
  void launch(std::string_view kernel, const Allocation* in, Allocation* out,
              const LaunchOptions& options = {}) {
    launch(slotIndex(kernel), in, out, options);
  }

  // Clears the eight object slots now (the module's teardown); the other
  // variables keep their values. The instance stays loaded.
  void teardown();

  // The instance's lock (recursive): held across several calls, it keeps
  // other threads using this instance out of them.
  std::unique_lock<std::recursive_mutex> lock() const;

  // Threads a launch can use at most.
  static int hardwareThreads();

 private:
  friend const void* instanceVariables(const Script& s);
  std::shared_ptr<LoadedModule> m_;
};

}  // namespace filmlook
