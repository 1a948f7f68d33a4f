// The host's side of <filmlook/script.h>: the public Script, and what the
// project's own tests and tools may see of its instance.
#pragma once

#include <filmlook/script.h>

#include "script/variables.h"

namespace filmlook {

// The variable block of `s`'s instance (hold s.lock() while reading it).
const void* instanceVariables(const Script& s);
inline const script::Variables& variablesOf(const Script& s) {
  return *static_cast<const script::Variables*>(instanceVariables(s));
}

}  // namespace filmlook
