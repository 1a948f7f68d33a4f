// The file readers over arbitrary bytes: JPEG, PNG and WebP pictures, style
// files, 1-D and 3-D .cube LUTs and HaldCLUT pictures give a result or a
// filmlook::Error, never a crash, a hang or memory beyond the pixel limit.
#include <string_view>

#include "fuzz_input.h"
#include "imageio/imageio.h"
#ifdef FILMLOOK_FUZZ_LOOK
#include "look/lut3d_file.h"
#include "look/style.h"
#endif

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
        imageio::Image image = imageio::decode(file, "fuzz", opt);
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
