// Pictures for the kernel fuzz targets: filled from the fuzzer's bytes, and
// compared byte for byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"

namespace filmlook::fuzz {

// A w x h picture of Pixels whose bytes come from `in`.
inline Ref<Allocation> randomPixels(Input& in, int32_t w, int32_t h) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < a->rows(); ++y) {
    in.fill(a->at(0, y), static_cast<size_t>(w) * 4);
  }
  return a;
}

// Whether two pictures of Pixels of one shape hold the same bytes.
inline bool sameBytes(const Allocation& a, const Allocation& b) {
  for (int32_t y = 0; y < a.rows(); ++y) {
    if (std::memcmp(a.at(0, y), b.at(0, y),
                    static_cast<size_t>(a.width()) * 4) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace filmlook::fuzz
