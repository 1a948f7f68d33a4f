// film_base and createLookupTable with every float variable of any bit
// pattern, over tables within the caller's limits: no sanitizer report, and
// the SIMD bytes equal the scalar ones.
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "fuzz_pixels.h"
#include "host/script.h"
#include "script/simd.h"

namespace {

using namespace filmlook;

using fuzz::randomPixels;
using fuzz::sameBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Script script;
  auto hold = script.lock();

  // The tone table: brightness rows of 256 bytes, style rows of 511 texels.
  const int32_t rows = in.range(1, 3);
  // Past the input's end the fill writes zeros, so a short input still gives a complete table.
  Ref<Allocation> brightness = Allocation::create(Element::byte(), 256, rows);
  for (int32_t y = 0; y < rows; ++y) in.fill(brightness->at(0, y), 256);
  Ref<Allocation> styleA = randomPixels(in, 511, rows);
  Ref<Allocation> styleB = randomPixels(in, 511, rows);
  // Height 0 still means one row of storage, here 512 texels. The launches below pass no output
  // and write through the bound curveLookupTexture, so each run needs a table of its own.
  Ref<Allocation> tableScalar = Allocation::create(Element::pixel(), 512, 0);
  Ref<Allocation> tableSimd = Allocation::create(Element::pixel(), 512, 0);
  Ref<Allocation> levels = Allocation::create(Element::byte(), 256, 0);
  script.set(var::brightnessSource, brightness);
  script.set(var::curveSourceDef, styleA);
  script.set(var::blendStyleMem, styleB);
  // Both row numbers stay within 0 .. rows - 1, so they name existing rows; the blend factors
  // below are free to be NaN or infinite.
  script.set(var::brightnessY, in.range(0, rows - 1));
  script.set(var::styleMemY, in.range(0, rows - 1));
  script.set(var::blendStyleFac, in.rawFloat());
  script.set(var::blendStyleFacInv, in.rawFloat());
  script::forceScalar(true);
  script.set(var::curveLookupTexture, tableScalar);
  script.launch(kSlotCreateLookupTable, levels.get(), nullptr, {.threads = 1});
  // The switch outlives the launch: left on, the second run would be scalar too and the comparison
  // would prove nothing.
  script::forceScalar(false);
  script.set(var::curveLookupTexture, tableSimd);
  script.launch(kSlotCreateLookupTable, levels.get(), nullptr, {.threads = 2});
  if (!sameBytes(*tableScalar, *tableSimd)) std::abort();

  // The film look over that table.
  const int32_t w = in.range(1, 67);
  const int32_t h = in.range(0, 5);
  Ref<Allocation> input = randomPixels(in, w, h);
  // The blur pictures are never smaller than the input: this one is up to 3 columns wider, the
  // next up to 2 rows taller.
  script.set(var::blurLookupTexture1, randomPixels(in, w + in.range(0, 3), h));
  script.set(var::blurLookupTexture2, randomPixels(in, w, h + in.range(0, 2)));
  for (int v : {var::overWm1, var::overHm1, var::saturation, var::blurStrength,
                var::vignetteStrength, var::vignetteStretchFac0,
                var::vignetteStretchFac1, var::blurBlend}) {
    script.set(v, in.rawFloat());
  }
  Ref<Allocation> scalar = Allocation::create(Element::pixel(), w, h);
  Ref<Allocation> simd = Allocation::create(Element::pixel(), w, h);
  // curveLookupTexture still holds tableSimd, just shown equal to tableScalar, so both runs read
  // the same table.
  script::forceScalar(true);
  script.launch(kSlotFilmBase, input.get(), scalar.get(), {.threads = 1});
  script::forceScalar(false);
  // Spans of at most 5 columns cut a 67-column row into at least 14, so the vector body also meets
  // short spans and starts inside a row.
  script.launch(kSlotFilmBase, input.get(), simd.get(), {.threads = 2, .maxSpanColumns = 5});
  if (!sameBytes(*scalar, *simd)) std::abort();
  script.teardown();
  return 0;
}
