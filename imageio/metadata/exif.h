// Reading and editing an EXIF payload (a TIFF stream). Every read is
// bounds-checked against the payload; malformed input reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace filmlook::imageio::internal {

// True when `exif` starts with a TIFF header: "II" 42 or "MM" 42.
bool isTiffHeader(std::span<const uint8_t> exif);

// Where IFD0's orientation tag (0x0112, SHORT or LONG, count 1) keeps its
// value: offset into `exif` and width in bytes. Empty when there is none.
struct OrientationField {
  size_t offset;
  size_t width;
  bool bigEndian;
};
std::optional<OrientationField> findOrientation(std::span<const uint8_t> exif);

// Rewrites the orientation tag's value in place; no tag, no change.
void setExifOrientation(std::vector<uint8_t>& exif, int orientation);

// Returns `bytes` without a leading "Exif\0\0", which some PNG and WebP
// writers put in front of the TIFF stream.
std::vector<uint8_t> withoutExifPrefix(std::span<const uint8_t> bytes);

}  // namespace filmlook::imageio::internal
