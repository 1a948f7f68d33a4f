#include "imageio/metadata/exif.h"

#include <cstring>

#include "imageio/imageio.h"

namespace filmlook::imageio {
namespace internal {
namespace {

constexpr uint16_t kTiffMagic = 42;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;

uint32_t readUnsigned(std::span<const uint8_t> b, size_t offset, size_t width,
                      bool bigEndian) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint32_t byte = b[offset + (bigEndian ? i : width - 1 - i)];
    v = (v << 8) | byte;
  }
  return v;
}

}  // namespace

bool isTiffHeader(std::span<const uint8_t> exif) {
  if (exif.size() < 8) return false;
  const bool big = exif[0] == 'M' && exif[1] == 'M';
  const bool little = exif[0] == 'I' && exif[1] == 'I';
  return (big || little) && readUnsigned(exif, 2, 2, big) == kTiffMagic;
}

std::optional<OrientationField> findOrientation(std::span<const uint8_t> exif) {
  if (!isTiffHeader(exif)) return std::nullopt;
  const bool big = exif[0] == 'M';
  const uint64_t ifd = readUnsigned(exif, 4, 4, big);
  if (ifd + 2 > exif.size()) return std::nullopt;
  const uint32_t count = readUnsigned(exif, static_cast<size_t>(ifd), 2, big);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + 2 + uint64_t{i} * kEntrySize;
    if (entry + kEntrySize > exif.size()) break;
    const size_t e = static_cast<size_t>(entry);
    if (readUnsigned(exif, e, 2, big) != kOrientationTag) continue;
    const uint32_t type = readUnsigned(exif, e + 2, 2, big);
    if (readUnsigned(exif, e + 4, 4, big) != 1) return std::nullopt;
    // A value of four bytes or fewer sits in the entry itself.
    if (type == kTypeShort) return OrientationField{e + 8, 2, big};
    if (type == kTypeLong) return OrientationField{e + 8, 4, big};
    return std::nullopt;
  }
  return std::nullopt;
}

void setExifOrientation(std::vector<uint8_t>& exif, int orientation) {
  const auto field = findOrientation(exif);
  if (!field) return;
  const auto value = static_cast<uint32_t>(orientation);
  for (size_t i = 0; i < field->width; ++i) {
    const size_t shift = 8 * (field->bigEndian ? field->width - 1 - i : i);
    exif[field->offset + i] = static_cast<uint8_t>(value >> shift);
  }
}

std::vector<uint8_t> withoutExifPrefix(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (bytes.size() >= sizeof kPrefix &&
      std::memcmp(bytes.data(), kPrefix, sizeof kPrefix) == 0) {
    bytes = bytes.subspan(sizeof kPrefix);
  }
  return {bytes.begin(), bytes.end()};
}

}  // namespace internal

int exifOrientation(const Metadata& meta) {
  const auto field = internal::findOrientation(meta.exif);
  if (!field) return 1;
  const uint32_t v = internal::readUnsigned(meta.exif, field->offset,
                                            field->width, field->bigEndian);
  return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
}

}  // namespace filmlook::imageio
