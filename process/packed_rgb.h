// Opaque pictures held as packed RGB, 3 bytes a pixel, between their decoding
// and the look's bands: rows of RGBA (the decoders' and the look's layout)
// packed by dropping alpha, and unpacked with alpha 255. Each step is a
// scalar reference and a SIMD body that gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filmlook::process {

// rgb[3i + c] = rgba[4i + c] for i < n and c < 3: the alpha byte dropped.
void packRgb(const uint8_t* rgba, size_t n, uint8_t* rgb);
// rgba[4i + c] = rgb[3i + c] for c < 3 and rgba[4i + 3] = 255, for i < n.
void unpackRgb(const uint8_t* rgb, size_t n, uint8_t* rgba);

// The same bytes, computed with the best Highway target of this CPU.
void packRgbSimd(const uint8_t* rgba, size_t n, uint8_t* rgb);
void unpackRgbSimd(const uint8_t* rgb, size_t n, uint8_t* rgba);

}  // namespace filmlook::process
