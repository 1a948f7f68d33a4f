// filmlook::look: the film look of whole pictures, on top of the module.
//
//   settings.h   the settings table (names, defaults, ranges, help)
//   style.h      styles, the built-in style book, style files, .cube LUTs
//   geometry.h   resize geometry strings (1600x1200, 50%, 1600x1200>)
//   apply.h      the pipeline: blur images, tone table, film_base, alpha
//   resize_picture.h  resizing a picture through the resample kernel
#pragma once

#include "look/apply.h"
#include "look/geometry.h"
#include "look/resize_picture.h"
#include "look/settings.h"
#include "look/style.h"
