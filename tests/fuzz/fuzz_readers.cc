// The file readers over arbitrary bytes: JPEG, PNG and WebP pictures, style
// files, 1-D and 3-D .cube LUTs and HaldCLUT pictures give a result or a
// filmlook::Error, never a crash, a hang or memory beyond the pixel limit.
// A file that streams is also read by the row reader, which must give
// decode()'s pixels or decode()'s error.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "imageio/imageio.h"
#ifdef FILMLOOK_FUZZ_LOOK
#include "look/lut3d_file.h"
#include "look/style.h"
#endif

namespace {

using namespace filmlook;

// The row reader over `file`, 7 rows at a time, against decode()'s `image`
// (or its `error` when it threw).
void rowsAgree(std::span<const uint8_t> file,
               const imageio::DecodeOptions& opt,
               const std::optional<imageio::Image>& image,
               const std::string& error) {
  if (imageio::whyNotRowByRow(file)) return;
  try {
    auto reader = imageio::openRowReader(file, "fuzz", opt);
    const size_t rowBytes = size_t{4} * static_cast<size_t>(reader->width());
    std::vector<uint8_t> band(rowBytes * 7);
    int32_t y = 0;
    while (const int32_t n = reader->read(band.data(), rowBytes, 7)) {
      if (!image) continue;
      for (int32_t i = 0; i < n; ++i, ++y) {
        if (std::memcmp(band.data() + rowBytes * static_cast<size_t>(i),
                        image->pixels->at(0, y), rowBytes) != 0) {
          __builtin_trap();
        }
      }
    }
    if (!image || y != image->height()) __builtin_trap();
  } catch (const Error& e) {
    if (image || error != e.what()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace filmlook;
  if (size == 0) return 0;
  // The first byte picks the reader, the rest is the file.
  const uint8_t which = data[0];
  std::span<const uint8_t> file(data + 1, size - 1);
  try {
    switch (which % 5) {
      case 0: {
        imageio::DecodeOptions opt;
        opt.maxPixels = 1u << 22;  // holds before any pixel memory is taken
        std::optional<imageio::Image> decoded;
        std::string error;
        try {
          decoded = imageio::decode(file, "fuzz", opt);
        } catch (const Error& e) {
          error = e.what();
        }
        rowsAgree(file, opt, decoded, error);
        if (!decoded) break;
        imageio::Image& image = *decoded;
        if (static_cast<uint64_t>(image.width()) * image.height() >
            opt.maxPixels) {
          __builtin_trap();
        }
        imageio::applyOrientation(image);
        // Small pictures go out again: the metadata is edited to describe
        // them.
        if (static_cast<uint64_t>(image.width()) * image.height() <= 4096) {
          imageio::encode(image, imageio::Format::kPng);
        }
        break;
      }
#ifdef FILMLOOK_FUZZ_LOOK
      case 1:
        look::parseStyles(
            std::string_view(reinterpret_cast<const char*>(file.data()),
                             file.size()),
            "fuzz.style");
        break;
      case 2:
        look::parseCube(
            std::string_view(reinterpret_cast<const char*>(file.data()),
                             file.size()),
            "fuzz.cube", "fuzz");
        break;
      case 3:
        look::parseCube3d(
            std::string_view(reinterpret_cast<const char*>(file.data()),
                             file.size()),
            "fuzz.cube");
        break;
      default: {
        imageio::DecodeOptions opt;
        opt.maxPixels = 1u << 22;
        const imageio::Image image = imageio::decode(file, "fuzz", opt);
        const look::Lut3dFile hald =
            look::haldFromPixels(*image.pixels, "fuzz");
        if (hald.lattice.rgb.size() !=
            3 * static_cast<size_t>(image.width()) *
                static_cast<size_t>(image.height())) {
          __builtin_trap();
        }
        break;
      }
#else
      default:
        break;
#endif
    }
  } catch (const Error&) {
    // A refusal with a message is a correct answer.
  }
  return 0;
}
