// grain, halation and lut3d through the finishing module with every float
// variable of any bit pattern, frames, pictures and glow images of any
// small size, and lut3d tables of any entries, sizes and lengths, over the
// picture's rows or a band of them anywhere in the frame: a launch is
// refused with Error or runs with no sanitizer report, and the SIMD bytes
// equal the scalar ones.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "fuzz_pixels.h"
#include "host/finish_script.h"
#include "runtime/error.h"
#include "script/simd.h"

namespace {

using namespace filmlook;

using fuzz::randomPixels;
using fuzz::sameBytes;

// An output for the picture rows `picture` holds.
Ref<Allocation> outputFor(const Allocation& picture) {
  return Allocation::window(
      Allocation::create(Element::pixel(), picture.width(), picture.rows()),
      picture.firstRow());
}

// Scalar on one thread against SIMD on two, over the picture rows `picture`
// holds; true when both ran.
bool compare(FinishScript& s, int slot, const Allocation& picture) {
  Ref<Allocation> a = outputFor(picture);
  Ref<Allocation> b = outputFor(picture);
  const RowRange rows{picture.firstRow(), picture.firstRow() + picture.rows()};
  try {
    script::forceScalar(true);
    s.launch(slot, &picture, a.get(), {.threads = 1, .rows = rows});
  } catch (const Error&) {
    script::forceScalar(false);
    return false;
  }
  script::forceScalar(false);
  s.launch(slot, &picture, b.get(),
           {.threads = 2, .maxSpanColumns = 5, .rows = rows});
  if (!sameBytes(*a, *b)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  FinishScript s;
  const int32_t w = in.range(1, 40);
  const int32_t h = in.range(1, 12);
  Ref<Allocation> picture = randomPixels(in, w, h);
  s.set(finishvar::frameWidth, in.range(-2, 3000));
  s.set(finishvar::frameHeight, in.range(-2, 3000));
  // Floats mostly in range, sometimes any bit pattern.
  const auto value = [&](float lo, float hi) {
    const uint8_t pick = in.byte();
    if (pick < 64) return in.rawFloat();
    return lo + (hi - lo) * static_cast<float>(pick - 64) / 191.0f;
  };
  s.set(finishvar::grainStrength, value(0.0f, 1.0f));
  s.set(finishvar::grainSize, value(0.25f, 4.0f));
  s.set(finishvar::grainColour, value(0.0f, 1.0f));
  s.set(finishvar::grainSeed, static_cast<int32_t>(in.u32()));
  s.set(finishvar::grainShadows, value(0.0f, 4.0f));
  s.set(finishvar::grainMidtones, value(0.0f, 4.0f));
  s.set(finishvar::grainHighlights, value(0.0f, 4.0f));
  s.set(finishvar::halationStrength, value(0.0f, 1.0f));
  const Ref<Allocation> glow =
      randomPixels(in, in.range(1, 45), in.range(1, 14));
  s.set(finishvar::halationGlow, glow);
  // A table of 1 to 9 points a side, mostly as long as its size needs.
  const int32_t n = in.range(1, 9);
  const int32_t entries = in.byte() < 32 ? in.range(0, 800) : n * n * n;
  s.set(finishvar::lut3dSize, n);
  s.set(finishvar::lut3dTable, randomPixels(in, std::max(1, 2 * entries), 1));
  // Mostly the picture's own rows; sometimes a band from row 1 to 3000 of
  // the frame, its glow starting there or up to 2 rows above. (Read last,
  // so that inputs made before decode as they did.)
  if (in.byte() >= 160) {
    const int32_t firstRow = in.range(1, 3000);
    picture = Allocation::window(picture, firstRow);
    s.set(finishvar::halationGlow,
          Allocation::window(glow, std::max(0, firstRow - in.range(0, 2))));
  }
  compare(s, kSlotGrain, *picture);
  compare(s, kSlotHalation, *picture);
  compare(s, kSlotLut3d, *picture);
  return 0;
}
