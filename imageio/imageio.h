// The imageio room's name for <filmlook/imageio.h>, part of the public API.
#pragma once

#include <filmlook/imageio.h>
