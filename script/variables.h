// The variable block of one instance of the filmlook module, from the list
// of its 22 exported variables (<filmlook/variables.h>), which also gives
// the symbol table, the descriptor's variable and object-slot sections, the
// teardown and the host's index constants (filmlook::var).
//
// Every variable is zero (0.0, 0 or an empty reference) at load; the host
// sets them between launches only, and no kernel writes one. The reference
// variables hold one reference each to the object bound to them, released
// by the teardown's clear-object calls in index order.
#pragma once

#include <filmlook/variables.h>

#include "script/frame.h"

namespace filmlook::script {

// One instance's variables.
FILMLOOK_MODULE_VARIABLES(Variables, FILMLOOK_FILM_VARIABLES);

}  // namespace filmlook::script
