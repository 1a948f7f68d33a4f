// The look's 3-D LUT stage: the lut3d kernel over a picture or a band of it.
#pragma once

#include <optional>
#include <vector>

#include "lut3d/lut3d.h"
#include "runtime/allocation.h"
#include "runtime/loaded_module.h"

namespace filmlook::look {

// A 3-D LUT made ready for a run: `lattice` mixed with the identity by
// `strength` (0 to 1) into the kernel's table, once. Throws Error for a
// lattice of a size outside 2 to 256.
class Lut3dStage {
 public:
  Lut3dStage(const lut3d::Lattice& lattice, float strength);
  Lut3dStage(const Lut3dStage&) = delete;  // params_ points into table_
  Lut3dStage& operator=(const Lut3dStage&) = delete;

  // Gives every Pixel of rows [rows.begin, rows.end) of `image` (every row
  // when unset) the table's colour (tetrahedral interpolation,
  // lut3d/lut3d.h), alpha kept. Rows run as runRowsInPlace() runs them
  // (look/kernel_rows.h); the bytes are the same for every thread count,
  // span and band, and with the scalar kernels forced. Throws Error before
  // any row for an image that does not hold Pixels.
  void run(Allocation& image, const LaunchOptions& launch,
           std::optional<RowRange> rows = std::nullopt) const;

 private:
  std::vector<lut3d::Entry> table_;
  lut3d::Params params_;
};

// The whole of `image` through Lut3dStage(lattice, strength).
void applyLut3d(const lut3d::Lattice& lattice, float strength,
                Allocation& image, const LaunchOptions& launch);

}  // namespace filmlook::look
