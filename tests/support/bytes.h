// Comparing byte buffers in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace filmlook::test {

// Index of the first byte where two equal-length buffers differ, or -1.
inline long firstDifference(const std::vector<uint8_t>& a,
                            const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(a.size());
}

}  // namespace filmlook::test
