/*
 * Tests a launch's halation parameters in turn and throws at the first that fails, quoting the
 * numbers involved. A normal return means the glow image, as its fields describe it, covers the
 * launch's columns and rows.
 */
#include "halation/halation_check.h"

#include <string>

#include "runtime/error.h"

namespace filmlook::halation {
namespace {

[[noreturn]] void refuse(std::string_view kernel, const std::string& what) {
  throw Error(std::string(kernel) + ": " + what);
}

}  // namespace

void checkHalation(std::string_view kernel, const HalationParams& p,
                   int32_t width, int32_t firstRow, int32_t rows) {
  if (p.glow == nullptr) refuse(kernel, "no glow image; bind one");
  if (p.strength > kFullStrength) {
    refuse(kernel, "strength " + std::to_string(p.strength) + " is above " +
                       std::to_string(kFullStrength));
  }
  // Widened before multiplying, so a large width cannot overflow 32 bits; a longer stride passes,
  // which allows padded rows.
  if (p.glowStride < 4 * static_cast<int64_t>(p.glowWidth)) {
    refuse(kernel, "the glow image's rows are " +
                       std::to_string(p.glowStride) + " bytes apart, less than " +
                       std::to_string(p.glowWidth) + " texels of 4 bytes");
  }
  // Row ends are exclusive and summed in 64 bits so they cannot wrap. With glow rows 10 .. 19,
  // firstRow 15 takes 5 rows (20 <= 20) but not 6.
  if (width > p.glowWidth || firstRow < p.glowFirstRow || rows < 0 ||
      int64_t{firstRow} + rows > int64_t{p.glowFirstRow} + p.glowRows) {
    refuse(kernel, "the glow image holds " + std::to_string(p.glowWidth) +
                       " columns of rows " + std::to_string(p.glowFirstRow) +
                       " .. " +
                       std::to_string(int64_t{p.glowFirstRow} + p.glowRows - 1) +
                       ", not the launch's " + std::to_string(width) +
                       " columns of rows " + std::to_string(firstRow) + " .. " +
                       std::to_string(int64_t{firstRow} + rows - 1));
  }
}

}  // namespace filmlook::halation
