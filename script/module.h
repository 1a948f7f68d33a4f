// The filmlook module as the runtime loads it: descriptor, symbol table,
// kernel table and teardown.
#pragma once

#include <span>

#include "runtime/module.h"

namespace filmlook::script {

// The descriptor text: 484 bytes, its terminating zero included.
std::span<const char> descriptorText();

// Clears the eight object slots in ascending index order, the sampler
// through the sampler form of the clear-object operation.
void teardown();

// Everything the runtime needs to load the module.
const ModuleDef& moduleDef();

}  // namespace filmlook::script
