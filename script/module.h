// The filmlook module as the runtime loads it: its frame (descriptor,
// symbol table, kernel table, teardown) built from the variable list in
// script/variables.h, and the parameters each kernel takes from an
// instance's variables.
#pragma once

#include <span>

#include "curve/create_lookup_table.h"
#include "film/film_base.h"
#include "resample/resample.h"
#include "runtime/module.h"
#include "script/variables.h"

namespace filmlook::script {

// The descriptor text: 484 bytes, its terminating zero included.
std::span<const char> descriptorText();

// Clears the eight object slots of `v` in ascending index order, the
// sampler through the sampler form of the clear-object operation.
void teardown(Variables& v);

// Everything the runtime needs to load instances of the module.
const ModuleDef& moduleDef();

// Each kernel's parameters, as a launch takes them from its instance's
// variables.
film::FilmBaseParams filmBaseParams(const Variables& v);
resample::ResampleParams resampleParams(const Variables& v);
curve::CreateLookupTableParams createLookupTableParams(const Variables& v);

}  // namespace filmlook::script
