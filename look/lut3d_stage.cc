#include "look/lut3d_stage.h"

#include <string>
#include <vector>

#include "look/kernel_rows.h"
#include "lut3d/lut3d_hwy.h"
#include "runtime/error.h"
#include "script/simd.h"

namespace filmlook::look {

void applyLut3d(const lut3d::Lattice& lattice, float strength,
                Allocation& image, const LaunchOptions& launch) {
  if (!isPixelElement(image.element())) {
    throw Error("lut3d: the picture does not hold Pixels (4 unsigned bytes)");
  }
  const size_t n = static_cast<size_t>(lattice.size);
  if (lattice.size < lut3d::kMinSize || lattice.size > lut3d::kMaxSize ||
      lattice.rgb.size() != 3 * n * n * n) {
    throw Error("lut3d: a lattice of size " + std::to_string(lattice.size) +
                " needs 3 x size^3 values, size 2 to 256");
  }
  const std::vector<lut3d::Entry> table =
      lut3d::prepareTable(lattice, strength);
  const lut3d::Params params{table.data(), lattice.size};
  lut3d::checkLut3d("lut3d", params);
  runRowsInPlace(
      script::scalarForced() ? lut3d::lut3d_row : lut3d::lut3d_row_simd, params,
      image, launch);
}

}  // namespace filmlook::look
