// A host program driving the module through the C++ API: reads a photo,
// builds the two blur images and a gentle tone table with the module's own
// kernels, runs film_base and writes a PNG.
//
//   film_look_example input.png output.png
#include <cstdio>
#include <exception>

#include <filmlook/resize.h>
#include <filmlook/script.h>

#include "imageio/imageio.h"

using namespace filmlook;

namespace {

// A blurred copy of `image`: shrunk by `factor` with bilinear sampling and
// grown back. Cheap, and soft enough for the glow of the look.
Ref<Allocation> blurred(Script& script, const Ref<Allocation>& image,
                        int factor) {
  const int32_t w = image->width(), h = image->rows();
  Ref<Allocation> small = resize(script, image, w / factor > 0 ? w / factor : 1,
                                 h / factor > 0 ? h / factor : 1);
  return resize(script, small, w, h);
}

// The tone table: the identity curve (curveSourceDef) cross-faded by 20%
// towards a lifted, softened one (blendStyleMem), through the identity
// brightness mapping.
Ref<Allocation> toneTable(Script& script) {
  Ref<Allocation> brightness = Allocation::create(Element::byte(), 256, 0);
  Ref<Allocation> identity = Allocation::create(Element::pixel(), 511, 0);
  Ref<Allocation> soft = Allocation::create(Element::pixel(), 511, 0);
  for (int v = 0; v < 256; ++v) {
    brightness->data()[v] = static_cast<uint8_t>(v);
    uint8_t* id = identity->at(2 * v, 0);
    id[0] = id[1] = id[2] = static_cast<uint8_t>(v);
    uint8_t* s = soft->at(2 * v, 0);
    s[0] = static_cast<uint8_t>(24 + v * 215 / 255);  // lifted blacks, warm
    s[1] = static_cast<uint8_t>(16 + v * 224 / 255);
    s[2] = static_cast<uint8_t>(12 + v * 220 / 255);
  }
  Ref<Allocation> table = Allocation::create(Element::pixel(), 512, 0);
  Ref<Allocation> levels = Allocation::create(Element::byte(), 256, 0);
  auto hold = script.lock();
  script.set(var::brightnessSource, brightness);
  script.set(var::curveSourceDef, identity);
  script.set(var::blendStyleMem, soft);
  script.set(var::brightnessY, int32_t{0});
  script.set(var::styleMemY, int32_t{0});
  script.set(var::blendStyleFac, 0.2f);
  script.set(var::blendStyleFacInv, 0.8f);
  script.set(var::curveLookupTexture, table);
  // Ends before the film_base launch that reads the table starts.
  script.launch(kSlotCreateLookupTable, levels.get(), nullptr);
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input output.png\n", argv[0]);
    return 2;
  }
  try {
    imageio::Image photo = imageio::readImage(argv[1]);
    Script script;
    const Ref<Allocation>& in = photo.pixels;
    const int32_t w = in->width(), h = in->rows();
    Ref<Allocation> blur1 = blurred(script, in, 16);
    Ref<Allocation> blur2 = blurred(script, in, 48);
    Ref<Allocation> table = toneTable(script);

    auto hold = script.lock();
    script.set(var::overWm1, w > 1 ? 1.0f / static_cast<float>(w - 1) : 0.0f);
    script.set(var::overHm1, h > 1 ? 1.0f / static_cast<float>(h - 1) : 0.0f);
    script.set(var::vignetteStretchFac0, 1.0f);
    script.set(var::vignetteStretchFac1, static_cast<float>(h) / static_cast<float>(w));
    script.set(var::blurLookupTexture1, blur1);
    script.set(var::blurLookupTexture2, blur2);
    script.set(var::curveLookupTexture, table);
    script.set(var::blurStrength, 0.5f);
    script.set(var::blurBlend, 0.4f);
    script.set(var::saturation, 1.1f);
    script.set(var::vignetteStrength, 0.6f);
    // In place: each element reads its own input before writing it.
    script.launch(kSlotFilmBase, in.get(), in.get());
    script.teardown();

    imageio::writeFileAtomic(argv[2], imageio::encode(photo, imageio::Format::kPng));
    std::printf("wrote %s (%d x %d)\n", argv[2], w, h);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "film_look_example: %s\n", e.what());
    return 1;
  }
  return 0;
}
