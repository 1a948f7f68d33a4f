// EXIF payloads as the containers hold them (a TIFF stream).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace filmlook::imageio::internal {

// True when `exif` starts with a TIFF header: "II" 42 or "MM" 42.
bool isTiffHeader(std::span<const uint8_t> exif);

// Returns `bytes` without a leading "Exif\0\0", which some PNG and WebP
// writers put in front of the TIFF stream.
std::vector<uint8_t> withoutExifPrefix(std::span<const uint8_t> bytes);

}  // namespace filmlook::imageio::internal
