// The file readers over arbitrary bytes: JPEG, PNG and WebP pictures, style
// files and .cube LUTs give a result or a filmlook::Error, never a crash, a
// hang or memory beyond the pixel limit.
#include <string_view>

#include "fuzz_input.h"
#include "imageio/imageio.h"
#ifdef FILMLOOK_FUZZ_LOOK
#include "look/style.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace filmlook;
  if (size == 0) return 0;
  // The first byte picks the reader, the rest is the file.
  const uint8_t which = data[0];
  std::span<const uint8_t> file(data + 1, size - 1);
  try {
    switch (which % 3) {
      case 0: {
        imageio::DecodeOptions opt;
        opt.maxPixels = 1u << 22;  // holds before any pixel memory is taken
        imageio::Image image = imageio::decode(file, "fuzz", opt);
        if (static_cast<uint64_t>(image.width()) * image.height() > opt.maxPixels) {
          __builtin_trap();
        }
        imageio::applyOrientation(image);
        break;
      }
#ifdef FILMLOOK_FUZZ_LOOK
      case 1:
        look::parseStyles(std::string_view(reinterpret_cast<const char*>(file.data()),
                                           file.size()),
                          "fuzz.style");
        break;
      default:
        look::parseCube(std::string_view(reinterpret_cast<const char*>(file.data()),
                                         file.size()),
                        "fuzz.cube", "fuzz");
        break;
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
