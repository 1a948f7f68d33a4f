// Checks on an ICC profile's header (ICC.1, section 7.2).
#pragma once

#include <cstdint>
#include <span>

namespace filmlook::imageio::internal {

// True when the profile's header is whole and consistent and its data
// colour space is RGB: at least the 128-byte header and the tag count,
// declared size equal to the byte count, 'acsp' at offset 36, 'RGB ' at 16.
bool iccDescribesRgb(std::span<const uint8_t> icc);

}  // namespace filmlook::imageio::internal
