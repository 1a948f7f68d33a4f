// The runtime's name for <filmlook/allocation.h>, part of the public API.
#pragma once

#include <filmlook/allocation.h>
