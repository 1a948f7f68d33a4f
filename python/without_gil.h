// WithoutGil: the GIL released around C++ work, safely across Python's exit.
//
// At exit Python stops daemon threads where they stand, and one that takes
// the GIL back after finalization has begun is ended inside that call.
// Ended in the middle of a launch, or while the runtime's statics are being
// destroyed, it would crash the process. So the binding's exit hook (run
// with the atexit handlers, before finalization) waits until no thread is
// inside a WithoutGil section; from then on another thread that enters one
// releases the GIL and sleeps there for good, holding nothing of the
// runtime. A thread that holds a Script's lock (in a launch, or in a
// `with script.lock():` block) still finishes its calls while the hook
// waits, so that threads waiting for that lock finish too. The wait is
// bounded (about a second): a thread still inside a section then (waiting
// for a lock whose holder never lets go) is left there, and if it ever
// comes out it sleeps for good instead of taking the GIL back.
#pragma once

#include <Python.h>

#include "python/bindings.h"

namespace filmlook::python {

class WithoutGil {
 public:
  // Releases the GIL (and, for a thread arriving after the exit hook,
  // never returns).
  WithoutGil();
  // Takes the GIL back.
  ~WithoutGil();
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

 private:
  PyThreadState* state_;
};

// A Script's lock taken (+1) and given back (-1) by this thread.
void noteModuleLock(int delta);

// Registers the exit hook with Python's atexit.
void registerExitHook(py::module_& m);

}  // namespace filmlook::python
