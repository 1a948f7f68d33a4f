/*
 * Turns a working image back into byte pixels by rounding and narrowing each sample, 16 rows to a
 * task; tasks write separate rows, so they share no output.
 */
#include "look/image16.h"

#include <algorithm>
#include <thread>

#include "host/script.h"
#include "look/parallel_for.h"

namespace filmlook::look {

Ref<Allocation> toPixels(const Image16& image, int threads) {
  Ref<Allocation> out =
      Allocation::create(Element::pixel(), image.width, image.height);
  constexpr int32_t kRowsPerTask = 16;
  const uint32_t tasks =
      static_cast<uint32_t>((image.height + kRowsPerTask - 1) / kRowsPerTask);
  parallelFor(tasks, threads, [&](uint32_t t) {
    const int32_t y0 = static_cast<int32_t>(t) * kRowsPerTask;
    const int32_t y1 = std::min(image.height, y0 + kRowsPerTask);
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* src = image.row(y);
      uint8_t* dst = out->at(0, y);
      for (size_t i = 0; i < static_cast<size_t>(image.width) * 4; ++i) {
        // Byte 200 is held as 51200 and gives (51200 + 128) >> 8 = 200; the full value 65280 gives
        // 255.
        dst[i] = static_cast<uint8_t>((src[i] + 128u) >> 8);
      }
    }
  });
  return out;
}

int hostThreads(int threads) {
  return threads > 0 ? threads : Script::hardwareThreads();
}

}  // namespace filmlook::look
