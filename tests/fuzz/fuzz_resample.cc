// resample over sources of any shape, element description, usage and
// sampler, with overWm1 and overHm1 of any bit pattern: no sanitizer report,
// and the SIMD bytes equal the scalar ones.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "host/script.h"
#include "script/simd.h"

namespace filmlook::fuzz {
namespace {

const int32_t kKinds[] = {KIND_L, KIND_A, KIND_LA, KIND_RGB, KIND_RGBA, 0, 12};
const int32_t kTypes[] = {TYPE_UNSIGNED_8, TYPE_UNSIGNED_565, 5};
const int32_t kFilters[] = {FILTER_NEAREST, FILTER_LINEAR, SAMPLER_VALUE_NONE};
const int32_t kWraps[] = {WRAP_CLAMP, WRAP_REPEAT, WRAP_MIRRORED_REPEAT,
                          SAMPLER_VALUE_NONE};

}  // namespace
}  // namespace filmlook::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace filmlook;
  fuzz::Input in(data, size);
  Script script;
  auto hold = script.lock();

  Ref<Allocation> source;
  std::vector<uint8_t> memory;
  if (in.byte() % 8 != 0) {
    Element e;
    e.described = in.byte() % 8 != 0;
    e.kind = in.code(fuzz::kKinds, std::size(fuzz::kKinds));
    e.type = in.code(fuzz::kTypes, std::size(fuzz::kTypes));
    e.size = texelSizeFor(e.kind, e.type);
    if (e.size == 0 || !e.described) e.size = 1 + in.byte() % 4;
    const int32_t width = in.range(1, 40);
    const int32_t height = in.range(0, 24);
    const int64_t stride = width * static_cast<int64_t>(e.size) + in.byte() % 9;
    const uint32_t usage = in.byte() % 4 != 0 ? USAGE_TEXTURE : 0;
    const size_t rows = height == 0 ? 1 : static_cast<size_t>(height);
    // Exactly the bytes the shape needs, so ASan sees any read past them.
    memory.resize((rows - 1) * static_cast<size_t>(stride) +
                  static_cast<size_t>(width) * e.size);
    in.fill(memory.data(), memory.size());
    source = Allocation::wrap(memory.data(), memory.size(), stride, e, width,
                              height, usage);
  }
  Ref<Sampler> sampler;
  if (in.byte() % 8 != 0) {
    sampler = Sampler::create(in.code(fuzz::kFilters, 3), in.code(fuzz::kFilters, 3),
                              in.code(fuzz::kWraps, 4), in.code(fuzz::kWraps, 4));
  }
  const float overW = in.rawFloat();
  const float overH = in.rawFloat();
  const int32_t outW = in.range(1, 70);
  const int32_t outH = in.range(1, 6);

  script.set(var::gResampleSource, source);
  script.set(var::sampler, sampler);
  script.set(var::overWm1, overW);
  script.set(var::overHm1, overH);
  Ref<Allocation> scalar = Allocation::create(Element::pixel(), outW, outH);
  Ref<Allocation> simd = Allocation::create(Element::pixel(), outW, outH);
  script::forceScalar(true);
  script.launch(kSlotResample, nullptr, scalar.get(), {.threads = 1});
  script::forceScalar(false);
  script.launch(kSlotResample, nullptr, simd.get(), {.threads = 2, .maxSpanColumns = 7});
  for (int32_t y = 0; y < outH; ++y) {
    if (std::memcmp(scalar->at(0, y), simd->at(0, y), static_cast<size_t>(outW) * 4) != 0) {
      std::abort();
    }
  }
  script.clear(var::gResampleSource);
  script.clear(var::sampler);
  return 0;
}
