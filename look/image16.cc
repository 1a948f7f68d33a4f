#include "look/image16.h"

#include <thread>

#include "host/script.h"

namespace filmlook::look {

Ref<Allocation> toPixels(const Image16& image) {
  Ref<Allocation> out =
      Allocation::create(Element::pixel(), image.width, image.height);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* src = image.row(y);
    uint8_t* dst = out->at(0, y);
    for (size_t i = 0; i < static_cast<size_t>(image.width) * 4; ++i) {
      dst[i] = static_cast<uint8_t>((src[i] + 128u) >> 8);
    }
  }
  return out;
}

int hostThreads(int threads) {
  return threads > 0 ? threads : Script::hardwareThreads();
}

}  // namespace filmlook::look
