// halation: the warm glow that film's base throws back around bright light,
// added to a picture from a glow image made beforehand (the highlights of a
// small copy of the picture, spread with a wider radius in red than in green
// and blue; look/halation_glow.h).
//
// Per element (x, y), for each of R, G and B, with G the glow texel's byte
// and A the strength in 1/256:
//
//   out = in + (((255 - in) * G * A) >> 16)
//
// in exact integer arithmetic: a screen-like blend that brightens dark
// pixels most and never passes 255. Alpha is kept. A glow of 0 leaves the
// pixel as it is, so a picture without highlights is unchanged.
#pragma once

#include <cstdint>

#include "runtime/types.h"

namespace filmlook::halation {

// The most a strength may be: 256, a glow of 255 then adds 255/256 of what
// is left below white.
inline constexpr uint32_t kFullStrength = 256;

// Everything a halation row needs.
struct HalationParams {
  uint32_t strength = 0;  // A, 0 .. kFullStrength
  // Texel (x, y) at glow + (y - glowFirstRow) * glowStride + 4 x: the glow
  // image holds picture rows glowFirstRow .. glowFirstRow + glowRows - 1.
  const uint8_t* glow = nullptr;
  int64_t glowStride = 0;
  int32_t glowWidth = 0;
  int32_t glowRows = 0;
  int32_t glowFirstRow = 0;
};

// The strength A of a 0..1 setting: round(s * 256), clamped.
uint32_t halationStrength(float setting);

// Row function: columns x1 .. x2 - 1 of row launch->y, Pixels from
// launch->in to launch->out (which may be the same). The caller holds the
// glow texels of the span (checkHalation).
void halation_row(const HalationParams& params, const RowLaunch* launch,
                  int32_t x1, int32_t x2);

}  // namespace filmlook::halation
