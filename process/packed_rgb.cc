/*
 * Converts pixels between RGBA and packed RGB one at a time, as the scalar reference that the SIMD
 * bodies also call for their leftover pixels.
 */
#include "process/packed_rgb.h"

namespace filmlook::process {

void packRgb(const uint8_t* rgba, size_t n, uint8_t* rgb) {
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = rgba[4 * i];
    rgb[3 * i + 1] = rgba[4 * i + 1];
    rgb[3 * i + 2] = rgba[4 * i + 2];
  }
}

void unpackRgb(const uint8_t* rgb, size_t n, uint8_t* rgba) {
  for (size_t i = 0; i < n; ++i) {
    rgba[4 * i] = rgb[3 * i];
    rgba[4 * i + 1] = rgb[3 * i + 1];
    rgba[4 * i + 2] = rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
}

}  // namespace filmlook::process
