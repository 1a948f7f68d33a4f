/*
 * Recognises a TIFF stream by its first bytes and copies a payload out without its Exif prefix.
 */
#include "imageio/metadata/exif.h"

#include <cstring>

namespace filmlook::imageio::internal {

bool isTiffHeader(std::span<const uint8_t> exif) {
  if (exif.size() < 8) return false;
  // The 42 is stored in the byte order just named: 2A 00 after II, 00 2A after MM.
  if (exif[0] == 'I' && exif[1] == 'I') return exif[2] == 42 && exif[3] == 0;
  if (exif[0] == 'M' && exif[1] == 'M') return exif[2] == 0 && exif[3] == 42;
  return false;
}

std::vector<uint8_t> withoutExifPrefix(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (bytes.size() >= sizeof kPrefix &&
      std::memcmp(bytes.data(), kPrefix, sizeof kPrefix) == 0) {
    bytes = bytes.subspan(sizeof kPrefix);
  }
  return {bytes.begin(), bytes.end()};
}

}  // namespace filmlook::imageio::internal
