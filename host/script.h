// Script: the host's handle to the filmlook module.
//
// The module has one set of exported variables per process. Every Script
// shares it: the module is loaded (all variables zero) when the first Script
// is made and torn down when the last one goes. Each call is atomic and a
// launch is synchronous; a host thread that configures and launches in
// several calls holds lock() across them so no other thread interleaves.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "runtime/allocation.h"
#include "runtime/error.h"
#include "runtime/loaded_module.h"
#include "runtime/sampler.h"
#include "runtime/types.h"

namespace filmlook {

// Kernel slots of the module.
inline constexpr int kSlotRoot = 0;
inline constexpr int kSlotCreateLookupTable = 1;
inline constexpr int kSlotResample = 2;
inline constexpr int kSlotFilmBase = 3;

// Variable indices of the module.
namespace var {
inline constexpr int overWm1 = 0;
inline constexpr int overHm1 = 1;
inline constexpr int blurLookupTexture1 = 2;
inline constexpr int blurLookupTexture2 = 3;
inline constexpr int curveLookupTexture = 4;
inline constexpr int saturation = 5;
inline constexpr int blurStrength = 6;
inline constexpr int vignetteStrength = 7;
inline constexpr int vignetteStretchFac0 = 8;
inline constexpr int vignetteStretchFac1 = 9;
inline constexpr int blurBlend = 10;
inline constexpr int brightnessSource = 11;
inline constexpr int curveSourceDef = 12;
inline constexpr int blendStyleMem = 13;
inline constexpr int styleMemY = 14;
inline constexpr int brightnessY = 15;
inline constexpr int blendStyleFac = 16;
inline constexpr int blendStyleFacInv = 17;
inline constexpr int sampler = 18;
inline constexpr int blurTextureWidth = 19;
inline constexpr int blurTextureHeight = 20;
inline constexpr int gResampleSource = 21;
}  // namespace var

class Script {
 public:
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
  // variables keep their values. The module stays loaded.
  void teardown() { m_->teardown(); }

  std::unique_lock<std::recursive_mutex> lock() const { return m_->lock(); }

  // Threads a launch can use at most.
  static int hardwareThreads();

 private:
  std::shared_ptr<LoadedModule> m_;
};

}  // namespace filmlook
