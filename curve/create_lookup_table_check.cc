/*
 * Vets a table-building launch before it runs. Shape comes first, then bindings, element sizes,
 * row indices and widths, in that order because later steps dereference pointers and read rows
 * that earlier ones have proved present. The brightness levels are then copied into p.levelCopy,
 * the largest copied level decides how wide the style rows must be, and p.levels is pointed at the
 * copy. Last, the bytes to be written are compared with the source rows. Every refusal is thrown
 * through Checker, which puts the kernel's name in front.
 */
#include "curve/create_lookup_table_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "runtime/allocation.h"
#include "runtime/error.h"

namespace filmlook::curve {
namespace {

// Levels from 0 to this one read the next brightness column as well.
constexpr int64_t kLastLevelWithNext = 254;
// Brightness columns a launch must find, whatever its width.
constexpr int64_t kMinBrightnessColumns = 256;

class Checker {
 public:
  // An empty kernel name falls back to createLookupTable, so a message still says where it comes
  // from.
  explicit Checker(const LaunchArgs& args)
      : prefix_(std::string(args.kernel.empty() ? "createLookupTable"
                                                : args.kernel) +
                ": ") {}

  // Never returns, so code after a failed test can use the tested value without an else branch.
  [[noreturn]] void fail(const std::string& reason) const {
    throw Error(prefix_ + reason);
  }

  void bound(const Allocation* a, const char* name) const {
    if (a == nullptr) fail(std::string(name) + " is empty; bind it first");
  }

  void elementSize(const Allocation* a, const char* name, uint32_t want,
                   const char* what) const {
    if (a->elementSize() != want) {
      fail(std::string(name) + " has " + std::to_string(a->elementSize()) +
           "-byte elements; it needs " + std::to_string(want) + "-byte " +
           what);
    }
  }

  // rows() is the limit, while height() only picks the wording: a height of 0 marks a
  // one-dimensional allocation. With 4 rows, y = 3 passes and y = 4 is refused as outside rows 0
  // to 3.
  void rowIndex(int32_t y, const char* yName, const Allocation* a,
                const char* name) const {
    if (y < 0 || y >= a->rows()) {
      fail(std::string(yName) + " = " + std::to_string(y) +
           " is not a row of " + name + " (" +
           (a->height() == 0 ? std::string("one-dimensional: row 0 only")
                             : "rows 0 to " + std::to_string(a->rows() - 1)) +
           ")");
    }
  }

 private:
  std::string prefix_;
};

// Bytes [begin, end) of one row of an allocation.
struct ByteRange {
  uintptr_t begin;
  uintptr_t end;
};

// Expects y to have passed rowIndex, since a negative one would wrap when cast. The end counts
// width, not stride, so padding after the row is left out: row 2 with stride 1024 and 256 one-byte
// elements spans bytes 2048 to 2304 from data().
ByteRange rowBytes(const Allocation* a, int32_t y) {
  const uintptr_t begin =
      reinterpret_cast<uintptr_t>(a->data()) +
      static_cast<uintptr_t>(y) * static_cast<uintptr_t>(a->stride());
  return {begin, begin + static_cast<uintptr_t>(a->width()) *
                             static_cast<uintptr_t>(a->elementSize())};
}

// Half-open ranges that merely touch do not overlap: [0, 2048) and [2048, 2304) are apart.
bool overlap(const ByteRange& a, const ByteRange& b) {
  return a.begin < b.end && b.begin < a.end;
}

}  // namespace

void checkCreateLookupTableLaunch(CreateLookupTableParams& p,
                                  const LaunchArgs& args) {
  const Checker check(args);
  if (args.rows != 1) {
    check.fail("the launch covers " + std::to_string(args.rows) +
               " rows; the table is built by a launch of a single row");
  }
  // Held in 64 bits so that doubling it below cannot overflow.
  const int64_t levels = args.width;
  if (levels < 1) {
    check.fail("the launch covers " + std::to_string(levels) + " levels");
  }

  p.levels = nullptr;
  const Allocation* bright = p.brightnessSource;
  const Allocation* curve = p.curveSourceDef;
  const Allocation* blend = p.blendStyleMem;
  const Allocation* table = p.curveLookupTexture;
  check.bound(bright, "brightnessSource");
  check.bound(curve, "curveSourceDef");
  check.bound(blend, "blendStyleMem");
  check.bound(table, "curveLookupTexture");

  check.elementSize(bright, "brightnessSource", 1, "levels");
  check.elementSize(curve, "curveSourceDef", 4, "Pixel texels");
  check.elementSize(blend, "blendStyleMem", 4, "Pixel texels");
  check.elementSize(table, "curveLookupTexture", 4, "Pixel texels");

  const int32_t brightY = p.brightnessY;
  const int32_t styleY = p.styleMemY;
  check.rowIndex(brightY, "brightnessY", bright, "brightnessSource");
  check.rowIndex(styleY, "styleMemY", curve, "curveSourceDef");
  // One index selects the row in both style allocations, so it has to fit each of them.
  check.rowIndex(styleY, "styleMemY", blend, "blendStyleMem");

  // 100 levels still need 256 columns; 300 levels need 300.
  const int64_t needColumns = std::max(kMinBrightnessColumns, levels);
  if (bright->width() < needColumns) {
    check.fail("brightnessSource rows hold " + std::to_string(bright->width()) +
               " levels; a launch of " + std::to_string(levels) +
               " levels needs " + std::to_string(needColumns));
  }
  const int64_t needTexels = 2 * levels;
  if (table->width() < needTexels) {
    check.fail("curveLookupTexture holds " + std::to_string(table->width()) +
               " texels in its first row; a launch of " +
               std::to_string(levels) + " levels writes " +
               std::to_string(needTexels));
  }

  // The columns read: x for x < N, and x + 1 for x <= 254, x < N. They are
  // copied once, and the check below and every row read the copy, so the
  // levels the style rows were sized for are the levels built whatever
  // another thread writes into brightnessSource meanwhile.
  const int64_t lastColumn =
      std::max(levels - 1, std::min(levels - 1, kLastLevelWithNext) + 1);
  // lastColumn is 100 for 100 levels, 255 for 256 and 299 for 300. It stays below needColumns, so
  // the copy ends inside the row whose width was checked above.
  const uint8_t* mapping = brightnessRow(p);
  p.levelCopy.assign(mapping, mapping + lastColumn + 1);
  // Points into levelCopy's own storage, so p.levels holds only until levelCopy is reassigned or
  // resized.
  const uint8_t* row = p.levelCopy.data();
  int64_t maxColumn = 0;
  for (int64_t col = 1; col <= lastColumn; ++col) {
    // The strict comparison keeps the first column holding the largest level, which is the one the
    // message names.
    if (row[col] > row[maxColumn]) maxColumn = col;
  }
  // Level m needs texel 2m, hence a width of 2m + 1: a largest level of 200 asks for 401 texels,
  // 255 for 511.
  const int64_t needStyle = 2 * int64_t{row[maxColumn]} + 1;
  for (const auto& [style, name] : {std::pair{curve, "curveSourceDef"},
                                    std::pair{blend, "blendStyleMem"}}) {
    if (style->width() < needStyle) {
      check.fail(std::string(name) + " rows hold " +
                 std::to_string(style->width()) + " texels; level " +
                 std::to_string(row[maxColumn]) + " (brightnessSource column " +
                 std::to_string(maxColumn) + ", row " +
                 std::to_string(brightY) + ") needs texel " +
                 std::to_string(needStyle - 1));
    }
  }

  p.levels = row;

  // Covers just the 2N texels written, not the whole table: 256 levels make 512 texels, or 2048
  // bytes.
  const ByteRange written{reinterpret_cast<uintptr_t>(table->data()),
                          reinterpret_cast<uintptr_t>(table->data()) +
                              static_cast<uintptr_t>(needTexels) * 4};
  // Only the row read from each source is compared, so the table may share an allocation with rows
  // the launch does not read.
  for (const auto& [source, y, name] :
       {std::tuple{bright, brightY, "brightnessSource"},
        std::tuple{curve, styleY, "curveSourceDef"},
        std::tuple{blend, styleY, "blendStyleMem"}}) {
    if (overlap(written, rowBytes(source, y))) {
      check.fail(std::string("curveLookupTexture shares memory with row ") +
                 std::to_string(y) + " of " + name +
                 ", which the launch reads");
    }
  }
}

}  // namespace filmlook::curve
