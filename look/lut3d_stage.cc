#include "look/lut3d_stage.h"

#include <string>
#include <vector>

#include "look/kernel_rows.h"
#include "lut3d/lut3d_hwy.h"
#include "runtime/error.h"
#include "script/simd.h"

namespace filmlook::look {

Lut3dStage::Lut3dStage(const lut3d::Lattice& lattice, float strength) {
  const size_t n = static_cast<size_t>(lattice.size);
  if (lattice.size < lut3d::kMinSize || lattice.size > lut3d::kMaxSize ||
      lattice.rgb.size() != 3 * n * n * n) {
    throw Error("lut3d: a lattice of size " + std::to_string(lattice.size) +
                " needs 3 x size^3 values, size 2 to 256");
  }
  table_ = lut3d::prepareTable(lattice, strength);
  params_ = {table_.data(), lattice.size};
  lut3d::checkLut3d("lut3d", params_);
}

void Lut3dStage::run(Allocation& image, const LaunchOptions& launch,
                     std::optional<RowRange> rows) const {
  if (!isPixelElement(image.element())) {
    throw Error("lut3d: the picture does not hold Pixels (4 unsigned bytes)");
  }
  runRowsInPlace(
      script::scalarForced() ? lut3d::lut3d_row : lut3d::lut3d_row_simd,
      params_, image, launch, rows);
}

void applyLut3d(const lut3d::Lattice& lattice, float strength,
                Allocation& image, const LaunchOptions& launch) {
  if (!isPixelElement(image.element())) {
    throw Error("lut3d: the picture does not hold Pixels (4 unsigned bytes)");
  }
  Lut3dStage(lattice, strength).run(image, launch);
}

}  // namespace filmlook::look
