/*
 * Tests a resample launch and throws Error at the first failure: output present, output element,
 * source a whole picture, memory apart. The output's null test comes first because later tests
 * dereference it; a null source skips its own two.
 */
#include "resample/resample_check.h"

#include <cstdint>
#include <string>

#include "runtime/error.h"

namespace filmlook::resample {
namespace {

std::string elementText(const Element& e) {
  std::string s = std::to_string(e.size) + "-byte elements";
  if (e.described) {
    s += " of data type " + std::to_string(e.type) + " and data kind " +
         std::to_string(e.kind);
  }
  return s;
}

bool overlaps(const Allocation& a, const Allocation& b) {
  const auto a0 = reinterpret_cast<uintptr_t>(a.data());
  const auto b0 = reinterpret_cast<uintptr_t>(b.data());
  // Half-open ranges: 50 bytes at 100 and a block at 150 only touch, since 150 < 100 + 50 is
  // false, so adjacent blocks are accepted.
  return a0 < b0 + b.byteSize() && b0 < a0 + a.byteSize();
}

}  // namespace

void checkResampleLaunch(const ResampleParams& p, const LaunchArgs& args) {
  const std::string name(args.kernel);
  if (args.out == nullptr) {
    throw Error(name + ": no output allocation");
  }
  if (!isPixelElement(args.out->element())) {
    throw Error(name + ": output allocation has " +
                elementText(args.out->element()) +
                ", not Pixel elements (4 unsigned bytes R, G, B, A)");
  }
  const Allocation* src = p.gResampleSource;
  if (src != nullptr && src->firstRow() != 0) {
    // Both ends are inclusive: firstRow 10 with 10 rows reads "10 to 19".
    throw Error(name + ": gResampleSource is a window of picture rows " +
                std::to_string(src->firstRow()) + " to " +
                std::to_string(src->firstRow() + src->rows() - 1) +
                "; sampling reads a whole picture");
  }
  if (src != nullptr && overlaps(*src, *args.out)) {
    throw Error(name +
                ": output allocation overlaps the memory of gResampleSource, "
                "which must not change while the launch runs");
  }
}

}  // namespace filmlook::resample
