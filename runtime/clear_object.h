// The clear-object operation: ends the module's hold on the object a
// reference variable refers to and leaves the variable empty.
#pragma once

#include "runtime/allocation.h"
#include "runtime/sampler.h"

namespace filmlook {

// An empty variable is accepted and stays empty.
void clearObject(Allocation** slot);
void clearObject(Sampler** slot);

// Observer of clear-object calls, for tests: called before each clear with
// the form used (true: sampler form), the variable's address and the object
// it refers to (null when empty). Not thread-safe to change during a call.
using ClearObjectObserver = void (*)(bool samplerForm, const void* slot,
                                     const RefCounted* object);
void setClearObjectObserver(ClearObjectObserver observer);

}  // namespace filmlook
