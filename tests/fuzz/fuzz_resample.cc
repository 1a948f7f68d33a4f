// resample over sources of any shape, element description, usage and
// sampler, with overWm1 and overHm1 of any bit pattern or those of a resize:
// no sanitizer report, and the SIMD bytes equal the scalar ones.
//
// The input gives the output's shape, the scales, the sampler and the
// source's description first, then the source's bytes; a source longer
// than the input continues with bytes of a generator the input seeds, so
// that short inputs still give wide sources of varied texels.
#include <algorithm>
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

  // Half the inputs take the scales a resize to outW x outH sets, so that
  // the vector body's paths for ordinary reductions (columns that halve the
  // source) come up; half of them run whole rows as one span.
  const uint8_t mode = in.byte();
  const int32_t outW = in.range(1, 70);
  const int32_t outH = in.range(1, 6);
  float overW = in.rawFloat();
  float overH = in.rawFloat();
  if (mode % 2 != 0) {
    overW = 1.0f / static_cast<float>(outW - 1);
    overH = 1.0f / static_cast<float>(outH - 1);
  }
  const int32_t maxSpan = mode / 2 % 2 != 0 ? 0 : 7;
  Ref<Sampler> sampler;
  if (in.byte() % 8 != 0) {
    sampler = Sampler::create(in.code(fuzz::kFilters, 3), in.code(fuzz::kFilters, 3),
                              in.code(fuzz::kWraps, 4), in.code(fuzz::kWraps, 4));
  }

  Ref<Allocation> source;
  std::vector<uint8_t> memory;
  if (in.byte() % 8 != 0) {
    Element e;
    e.described = in.byte() % 8 != 0;
    e.kind = in.code(fuzz::kKinds, std::size(fuzz::kKinds));
    e.type = in.code(fuzz::kTypes, std::size(fuzz::kTypes));
    e.size = texelSizeFor(e.kind, e.type);
    if (e.size == 0 || !e.described) e.size = 1 + in.byte() % 4;
    // Up to 160 texels: wide enough for groups of 16 columns past the edge
    // ones to halve the source.
    const int32_t width = in.range(1, 160);
    const int32_t height = in.range(0, 24);
    const int64_t stride = width * static_cast<int64_t>(e.size) + in.byte() % 9;
    const uint32_t usage = in.byte() % 4 != 0 ? USAGE_TEXTURE : 0;
    uint32_t state = in.u32() | 1u;
    const size_t rows = height == 0 ? 1 : static_cast<size_t>(height);
    // Exactly the bytes the shape needs, so ASan sees any read past them.
    memory.resize((rows - 1) * static_cast<size_t>(stride) +
                  static_cast<size_t>(width) * e.size);
    const size_t given = std::min(memory.size(), in.left());
    in.fill(memory.data(), given);
    for (size_t i = given; i < memory.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      memory[i] = static_cast<uint8_t>(state >> 24);
    }
    source = Allocation::wrap(memory.data(), memory.size(), stride, e, width,
                              height, usage);
  }

  script.set(var::gResampleSource, source);
  script.set(var::sampler, sampler);
  script.set(var::overWm1, overW);
  script.set(var::overHm1, overH);
  Ref<Allocation> scalar = Allocation::create(Element::pixel(), outW, outH);
  Ref<Allocation> simd = Allocation::create(Element::pixel(), outW, outH);
  script::forceScalar(true);
  script.launch(kSlotResample, nullptr, scalar.get(), {.threads = 1});
  script::forceScalar(false);
  script.launch(kSlotResample, nullptr, simd.get(), {.threads = 2, .maxSpanColumns = maxSpan});
  for (int32_t y = 0; y < outH; ++y) {
    if (std::memcmp(scalar->at(0, y), simd->at(0, y), static_cast<size_t>(outW) * 4) != 0) {
      std::abort();
    }
  }
  script.clear(var::gResampleSource);
  script.clear(var::sampler);
  return 0;
}
