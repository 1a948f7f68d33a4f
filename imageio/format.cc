#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"

namespace filmlook::imageio {
namespace {

constexpr uint8_t kJpegMagic[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Classic TIFF (42) and BigTIFF (43), little- and big-endian.
constexpr uint8_t kTiffMagics[][4] = {
    {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};

bool startsWith(std::span<const uint8_t> bytes,
                std::span<const uint8_t> magic) {
  return bytes.size() >= magic.size() &&
         std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// True when `bytes` is a proper prefix (two bytes or more) of `magic`: the
// start of such a file, cut short.
bool cutShortOf(std::span<const uint8_t> bytes,
                std::span<const uint8_t> magic) {
  return bytes.size() >= 2 && bytes.size() < magic.size() &&
         std::memcmp(bytes.data(), magic.data(), bytes.size()) == 0;
}

// An ISO base media file: its first box is 'ftyp' (size, "ftyp", major
// brand, minor version, compatible brands). AVIF when the major brand or a
// compatible one (among those the given bytes hold) is avif or avis; HEIC
// for the HEIF brands of HEVC and the generic image brands.
std::optional<Format> sniffHeif(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) {
    return std::nullopt;
  }
  const size_t boxSize = size_t{bytes[0]} << 24 | size_t{bytes[1]} << 16 |
                         size_t{bytes[2]} << 8 | bytes[3];
  const size_t end = std::min(boxSize, bytes.size());
  auto brandIs = [&](size_t at, const char* brand) {
    return std::memcmp(bytes.data() + at, brand, 4) == 0;
  };
  auto isAvif = [&](size_t at) {
    return brandIs(at, "avif") || brandIs(at, "avis");
  };
  if (isAvif(8)) return Format::kAvif;
  for (size_t at = 16; at + 4 <= end; at += 4) {
    if (isAvif(at)) return Format::kAvif;
  }
  for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx",
                            "mif1", "msf1"}) {
    if (brandIs(8, brand)) return Format::kHeic;
  }
  return std::nullopt;
}

}  // namespace

std::string_view formatName(Format format) {
  switch (format) {
    case Format::kJpeg:
      return "JPEG";
    case Format::kPng:
      return "PNG";
    case Format::kWebp:
      return "WebP";
    case Format::kTiff:
      return "TIFF";
    case Format::kHeic:
      return "HEIC";
    case Format::kAvif:
      return "AVIF";
  }
  return "unknown";
}

Format formatFromPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext(base.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (ext == "jpg" || ext == "jpeg") return Format::kJpeg;
    if (ext == "png") return Format::kPng;
    if (ext == "webp") return Format::kWebp;
    if (ext == "tif" || ext == "tiff") return Format::kTiff;
    if (ext == "heic" || ext == "heif") return Format::kHeic;
    if (ext == "avif") return Format::kAvif;
  }
  internal::fail(path,
                 "unknown output format (use .jpg, .png, .webp, .tif, .heic "
                 "or .avif)");
}

Format sniffFormat(std::span<const uint8_t> bytes, std::string_view name) {
  if (bytes.empty()) internal::fail(name, "empty file");
  if (startsWith(bytes, kJpegMagic)) return Format::kJpeg;
  if (startsWith(bytes, kPngMagic)) return Format::kPng;
  // RIFF <32-bit size> WEBP
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return Format::kWebp;
  }
  for (const auto& magic : kTiffMagics) {
    if (startsWith(bytes, magic)) return Format::kTiff;
  }
  if (cutShortOf(bytes, kJpegMagic))
    internal::fail(name, "truncated JPEG data");
  if (cutShortOf(bytes, kPngMagic)) internal::fail(name, "truncated PNG data");
  if (bytes.size() < 12 && bytes.size() >= 4 &&
      std::memcmp(bytes.data(), "RIFF", 4) == 0) {
    internal::fail(name, "truncated WebP data");
  }
  if (const std::optional<Format> heif = sniffHeif(bytes)) return *heif;
  internal::failNotAPicture(name);
}

namespace internal {

void failNotAPicture(std::string_view name) {
  fail(name, "not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file");
}

}  // namespace internal

}  // namespace filmlook::imageio
