// sheet: one picture with a photo in every style, each labelled with its
// name, in a grid: for choosing a look from a file rather than a page.
#pragma once

#include <string>
#include <vector>

#include "host/script.h"
#include "look/settings.h"
#include "look/style.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::sheet {

struct SheetOptions {
  int32_t tileSide = 360;  // longer side of each photo in the grid
  int32_t columns = 0;     // 0: as many as keep the grid near square, <= 4
  std::string font;        // empty: findLabelFont()
  LaunchOptions launch;
};

// The contact sheet of `photo` (Pixels, upright) in each of `styleNames`
// (all of `styles` when empty), in that order, with the other settings of
// `settings`. Each tile is the photo fitted inside tileSide x tileSide (as
// --resize NxN> would) with the look applied at that size, its style's name
// centred below it. Throws Error for an unknown style or when no font is
// found ("install fonts-dejavu-core or set FILMLOOK_FONT").
Ref<Allocation> contactSheet(Script& script, const Ref<Allocation>& photo,
                             const look::StyleBook& styles,
                             const std::vector<std::string>& styleNames,
                             const look::Settings& settings,
                             const SheetOptions& options = {});

}  // namespace filmlook::sheet
