/*
 * Keeps one process-wide flag, seeded from the environment on first use, that launches read and
 * forceScalar() overwrites.
 */
#include "script/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <hwy/targets.h>

namespace filmlook::script {
namespace {

int fromEnvironment() {
  const char* v = std::getenv("FILMLOOK_SCALAR");
  // Unset, empty and exactly "0" leave SIMD on; other text, even "00" or "false", forces scalar.
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0 ? 1 : 0;
}

std::atomic<int>& state() {
  static std::atomic<int> s{fromEnvironment()};
  return s;
}

}  // namespace

bool scalarForced() { return state().load(std::memory_order_relaxed) != 0; }

void forceScalar(bool on) {
  state().store(on ? 1 : 0, std::memory_order_relaxed);
}

const char* simdTargetName() {
  if (scalarForced()) return "scalar";
  return hwy::TargetName(hwy::SupportedAndGeneratedTargets()[0]);
}

}  // namespace filmlook::script
