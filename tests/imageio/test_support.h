// Fixtures for the imageio tests: small pictures, hand-made files and
// payloads, a scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace filmlook::imageio::fixture {

// A w x h image whose bytes come from a fixed-seed generator; alpha random
// too when `alpha`, else 255.
Image randomImage(int32_t w, int32_t h, uint32_t seed, bool alpha);

// Pixel (x, y) as {r, g, b, a}.
std::vector<uint8_t> pixelAt(const Image& image, int32_t x, int32_t y);

// Mean absolute difference over the R, G and B bytes of equal-sized images.
double meanAbsError(const Image& a, const Image& b);

// True when every R, G, B, A byte is equal (strides may differ).
bool samePixels(const Image& a, const Image& b);

// Path of a bundled photo (data/).
std::string photoPath(const std::string& name);

std::vector<uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path,
                const std::vector<uint8_t>& bytes);

// A TIFF stream holding IFD0 with the entries (tag, type, count, value):
// the value is stored in the entry as its type's bytes (SHORT: 2, LONG: 4).
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
std::vector<uint8_t> makeTiff(bool bigEndian,
                              const std::vector<TiffEntry>& entries,
                              const std::vector<uint8_t>& trailer = {});
// Offset of the first byte after IFD0 in makeTiff()'s layout.
constexpr uint32_t tiffTrailerOffset(size_t entries) {
  return static_cast<uint32_t>(8 + 2 + 12 * entries + 4);
}
// EXIF with IFD0 holding a Software string (stored after the IFD) and the
// orientation tag as a SHORT.
std::vector<uint8_t> makeExif(int orientation, bool bigEndian = false);

// An ICC profile of `size` bytes (>= 164): a consistent v2 display-class
// header for `colourSpace` ("RGB " or "GRAY") with XYZ connection space and
// D50 illuminant, one white-point tag, the rest filled with a byte pattern.
// Tests use 240 bytes or more: libpng 1.6.39 refuses to read an iCCP chunk
// shorter than 92 bytes, which a profile under about 180 bytes compresses
// to (real profiles are several hundred bytes at least).
std::vector<uint8_t> makeIcc(size_t size, const char colourSpace[4] = "RGB ");

// An XMP packet of about `size` bytes.
std::vector<uint8_t> makeXmp(size_t size);

// A PNG chunk: length, type, data, CRC (zlib's crc32 over type and data).
std::vector<uint8_t> pngChunk(const char type[4],
                              const std::vector<uint8_t>& data);

// A PNG written by libpng from raw rows in the file's own sample layout.
struct RawPng {
  uint32_t width = 0, height = 0;
  int bitDepth = 8;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  bool interlaced = false;
  std::vector<std::vector<uint8_t>> rows{};  // packed, big-endian 16-bit
  std::vector<uint8_t> palette{};            // r, g, b triples
  std::vector<uint8_t> trnsAlpha{};          // palette alphas
  std::vector<uint16_t> trnsColour{};        // grey {g} or RGB {r, g, b}
};
std::vector<uint8_t> writeRawPng(const RawPng& png);

// A baseline JPEG written by libjpeg from `components` bytes per pixel in
// `colourSpace` (a J_COLOR_SPACE: 1 grey, 4 CMYK), quality 95, 4:4:4.
std::vector<uint8_t> writeRawJpeg(uint32_t width, uint32_t height,
                                  int components, int colourSpace,
                                  const std::vector<uint8_t>& samples);

// A folder removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// The message of the filmlook::Error that `f` throws; fails the test (and
// returns "") when it throws nothing or something else.
template <typename F>
std::string errorOf(F&& f);

}  // namespace filmlook::imageio::fixture

#include <gtest/gtest.h>

template <typename F>
std::string filmlook::imageio::fixture::errorOf(F&& f) {
  try {
    f();
  } catch (const filmlook::Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw a non-Error exception: " << e.what();
    return "";
  }
  ADD_FAILURE() << "threw nothing";
  return "";
}
