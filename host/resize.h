// The host's name for <filmlook/resize.h>, part of the public API.
#pragma once

#include <filmlook/resize.h>
