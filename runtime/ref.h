// The runtime's name for <filmlook/ref.h>, part of the public API.
#pragma once

#include <filmlook/ref.h>
