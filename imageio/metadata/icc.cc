/*
 * Judges an ICC profile by a few header fields alone, reading no tags.
 */
#include "imageio/metadata/icc.h"

#include <cstring>

namespace filmlook::imageio::internal {

bool iccDescribesRgb(std::span<const uint8_t> icc) {
  constexpr size_t kHeaderAndTagCount = 132;
  if (icc.size() < kHeaderAndTagCount) return false;
  // Big-endian, widened before the shift, which could overflow an int: 00 00 02 0C gives 524.
  const uint64_t declared = uint64_t{icc[0]} << 24 | uint64_t{icc[1]} << 16 |
                            uint64_t{icc[2]} << 8 | uint64_t{icc[3]};
  return declared == icc.size() && std::memcmp(&icc[36], "acsp", 4) == 0 &&
         std::memcmp(&icc[16], "RGB ", 4) == 0;
}

}  // namespace filmlook::imageio::internal
