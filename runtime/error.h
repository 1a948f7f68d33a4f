// The runtime's name for <filmlook/error.h>, part of the public API.
#pragma once

#include <filmlook/error.h>
