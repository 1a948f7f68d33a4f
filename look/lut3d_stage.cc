/*
 * Packs a lattice into the lut3d kernel's table and runs the kernel with it. A Lut3dStage builds
 * its table once, so run() can be called band after band; applyLut3d() does a single picture and
 * then unbinds the table, whether or not the run threw.
 */
#include "look/lut3d_stage.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace filmlook::look {

Ref<Allocation> lut3dTable(const lut3d::Lattice& lattice, float strength) {
  const size_t n = static_cast<size_t>(lattice.size);
  if (lattice.size < lut3d::kMinSize || lattice.size > lut3d::kMaxSize ||
      lattice.rgb.size() != 3 * n * n * n) {
    throw Error("lut3d: a lattice of size " + std::to_string(lattice.size) +
                " needs 3 x size^3 values, size 2 to 256");
  }
  const std::vector<lut3d::Entry> entries =
      lut3d::prepareTable(lattice, strength);
  Ref<Allocation> table = Allocation::create(
      Element::pixel(), static_cast<int32_t>(2 * entries.size()), 0,
      USAGE_SCRIPT);
  // Copies the entries as raw bytes, so an Entry must stay exactly two Pixels in size.
  std::memcpy(table->data(), entries.data(),
              entries.size() * sizeof(lut3d::Entry));
  return table;
}

Lut3dStage::Lut3dStage(const lut3d::Lattice& lattice, float strength)
    : table_(lut3dTable(lattice, strength)), size_(lattice.size) {}

void Lut3dStage::run(FinishScript& finish, Allocation& image,
                     const LaunchOptions& launch,
                     std::optional<RowRange> rows) const {
  LaunchOptions o = launch;
  // Without `rows`, the row range already in `launch` stands.
  if (rows) o.rows = *rows;
  // Held over both bindings and the launch, so that another user of `finish` taking the lock
  // cannot swap the table in between.
  auto lock = finish.lock();
  finish.set(finishvar::lut3dTable, table_);
  finish.set(finishvar::lut3dSize, size_);
  finish.launch(kSlotLut3d, &image, &image, o);
}

void applyLut3d(FinishScript& finish, const lut3d::Lattice& lattice,
                float strength, Allocation& image,
                const LaunchOptions& launch) {
  const Lut3dStage stage(lattice, strength);
  try {
    stage.run(finish, image, launch);
  } catch (...) {
    finish.clear(finishvar::lut3dTable);
    throw;
  }
  finish.clear(finishvar::lut3dTable);
}

}  // namespace filmlook::look
