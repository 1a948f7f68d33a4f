// The imageio room's name for <filmlook/imageio.h> and
// <filmlook/imageio_rows.h>, part of the public API.
#pragma once

#include <filmlook/imageio.h>
#include <filmlook/imageio_rows.h>
