// The tone-curve table of a look, built by the module's createLookupTable
// kernel from host-made source tables.
#pragma once

#include <array>
#include <cstdint>

#include "host/script.h"
#include "look/style.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::look {

// The brightness mapping of row `row` (0 to kBrightnessRows - 1): level x
// goes to 255 b(x / 255) rounded, where b(t) = t / ((1 / a - 2)(1 - t) + 1)
// is Schlick's bias with a = 0.5 + 0.2 (row x kBrightnessStep - 1), so
// mid-grey moves from 128 by up to 51 levels and 0 and 255 stay put.
std::array<uint8_t, 256> brightnessMapping(int row);

// Source tables for createLookupTable:
struct ToneSources {
  Ref<Allocation> brightness;  // brightnessSource: kBrightnessRows x 256 bytes
  Ref<Allocation> curves;      // curveSourceDef: one row of 512 Pixels a style
  Ref<Allocation> faded;       // blendStyleMem: the styles' faded curves
};

// The tables for every style of `book`, a style's row being its index.
ToneSources makeToneSources(const StyleBook& book);

// Builds `table` (at least 512 Pixels in its first row) for style row
// `styleRow`, brightness row `brightnessRow` and the cross-fade `fade`
// (blendStyleFac = fade, blendStyleFacInv = 1 - fade) with one launch of
// createLookupTable. The caller holds script.lock() and clears the four
// table bindings when done.
void buildCurveTable(Script& script, const ToneSources& sources, int styleRow,
                     int brightnessRow, float fade,
                     const Ref<Allocation>& table, const LaunchOptions& launch);

}  // namespace filmlook::look
