/*
 * Compares a launch with the GrainParams it would run with, and throws at the first mismatch or
 * returns having changed nothing. The row code indexes its arrays without bounds tests of its own,
 * so it relies on these limits. The order matters: the spacing is tested before it is cast to a
 * tap count, and the response is known to be finite before its size is compared.
 */
#include "grain/grain_check.h"

#include <cmath>
#include <string>

#include "runtime/error.h"

namespace filmlook::grain {
namespace {

// It never returns, so the code after each test may count on that test having passed.
[[noreturn]] void refuse(std::string_view kernel, const std::string& what) {
  throw Error(std::string(kernel) + ": " + what);
}

}  // namespace

void checkGrain(std::string_view kernel, const GrainParams& p, int32_t width,
                int32_t firstRow, int32_t rows) {
  // The negated range also refuses a NaN, as well as the 0 that makeGrainParams leaves for a size
  // it rejects.
  if (!(p.cellsPerPixel >= kMinCellsPerPixel &&
        p.cellsPerPixel <= kMaxCellsPerPixel)) {
    refuse(kernel, "lattice cells per pixel " + std::to_string(p.cellsPerPixel) +
                       " is outside [1/" +
                       std::to_string(static_cast<int>(1.0f / kMinCellsPerPixel)) +
                       ", " +
                       std::to_string(static_cast<int>(kMaxCellsPerPixel)) +
                       "]; make the parameters with makeGrainParams");
  }
  if (p.width > kMaxFrameSide || p.height > kMaxFrameSide) {
    refuse(kernel, "the frame " + std::to_string(p.width) + " x " +
                       std::to_string(p.height) + " is longer than " +
                       std::to_string(kMaxFrameSide) + " a side");
  }
  // A NaN would pass the limits below, because every comparison with it is false.
  if (!std::isfinite(p.a) || !std::isfinite(p.b) || !std::isfinite(p.c) ||
      !std::isfinite(p.mono) || !std::isfinite(p.colour)) {
    refuse(kernel, "the tone response or colour mix is not finite");
  }
  // Each term of the response within 2^24 (65536 levels), and a pixel's
  // mean weighing its values at most 1.124 x 1.124 (kMaxFrameSide), keep
  // every pixel's grain in 1/256 level below 2^27, far inside int32.
  constexpr float kLimit = 16777216.0f;
  // The factors are Y and Y squared at white, where each term is largest. The default response at
  // strength 1 reaches about 2317, 38239 and 39397.
  if (std::abs(p.a) > kLimit || std::abs(p.b) * 255.0f > kLimit ||
      std::abs(p.c) * 65025.0f > kLimit) {
    refuse(kernel, "the tone response reaches beyond 65536 levels");
  }
  // Summed in 64 bits, since firstRow + rows can overflow int32. On 3000 rows, 100 rows from 2900
  // pass and 101 do not.
  if (width > p.width || firstRow < 0 || rows < 0 ||
      static_cast<int64_t>(firstRow) + rows > p.height) {
    refuse(kernel, "the launch covers " + std::to_string(width) +
                       " columns of rows " + std::to_string(firstRow) +
                       " .. " +
                       std::to_string(static_cast<int64_t>(firstRow) + rows - 1) +
                       ", outside the " + std::to_string(p.width) + " x " +
                       std::to_string(p.height) +
                       " frame the grain was made for");
  }
  const int32_t taps = static_cast<int32_t>(p.cellsPerPixel) + 4;
  const GrainAxis* cols = p.columns.get();
  // The null test must come first, as the others read through cols. The size tests matter because
  // grain_row reads weights[t * count + x] directly.
  if (cols == nullptr || cols->taps != taps || cols->count < width ||
      cols->count > p.width ||
      cols->first.size() != static_cast<size_t>(cols->count) ||
      cols->weights.size() !=
          static_cast<size_t>(cols->count) * static_cast<size_t>(taps)) {
    refuse(kernel, "the column taps do not cover the launch's " +
                       std::to_string(width) +
                       " columns; make the parameters with makeGrainParams");
  }
}

}  // namespace filmlook::grain
