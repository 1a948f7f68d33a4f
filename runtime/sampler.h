// The runtime's name for <filmlook/sampler.h>, part of the public API.
#pragma once

#include <filmlook/sampler.h>
