// The look's 3-D LUT stage: the finishing module's lut3d kernel over a
// picture or a band of it.
#pragma once

#include <optional>

#include "host/finish_script.h"
#include "lut3d/lut3d.h"
#include "runtime/allocation.h"
#include "runtime/loaded_module.h"

namespace filmlook::look {

// The kernel's table for `lattice` mixed with the identity by `strength`
// (lut3d::prepareTable), as the finishing module's lut3dTable: one row of
// Pixels, two an entry. Throws Error for a lattice whose size is outside 2
// to 256 or that does not hold 3 size^3 values.
Ref<Allocation> lut3dTable(const lut3d::Lattice& lattice, float strength);

// A 3-D LUT made ready for a run: its table made once.
class Lut3dStage {
 public:
  Lut3dStage(const lut3d::Lattice& lattice, float strength);

  // Gives every Pixel of rows [rows.begin, rows.end) of `image` (every row
  // when unset) the table's colour (tetrahedral interpolation,
  // lut3d/lut3d.h), alpha kept: binds lut3dTable and lut3dSize of `finish`
  // and launches its lut3d slot in place. The bytes are the same for every
  // thread count, span and band, and with the scalar kernels forced.
  // Throws Error before any row for an image that does not hold Pixels.
  void run(FinishScript& finish, Allocation& image, const LaunchOptions& launch,
           std::optional<RowRange> rows = std::nullopt) const;

 private:
  Ref<Allocation> table_;
  int32_t size_;
};

// The whole of `image` through Lut3dStage(lattice, strength), the table
// emptied from `finish` afterwards.
void applyLut3d(FinishScript& finish, const lut3d::Lattice& lattice,
                float strength, Allocation& image, const LaunchOptions& launch);

}  // namespace filmlook::look
