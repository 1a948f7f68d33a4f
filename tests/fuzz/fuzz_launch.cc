// Arbitrary bindings, variable values and launches through the public API:
// each is refused with an Error or runs without a sanitizer report.
#include <vector>

#include "fuzz_input.h"
#include "host/script.h"

namespace {

using namespace filmlook;

const int32_t kKinds[] = {KIND_RGBA, 0, KIND_L, KIND_LA, KIND_RGB, 12};
const int32_t kTypes[] = {TYPE_UNSIGNED_8, TYPE_UNSIGNED_565, 5};

// Memory is allocated to the shape's exact size, so ASan flags any read or
// write beyond what the allocation describes.
struct Pool {
  // Owns the bytes that the allocations wrap. Declared first, it is destroyed after them.
  std::vector<std::vector<uint8_t>> memory;
  std::vector<Ref<Allocation>> allocations;
};

Ref<Allocation> makeAllocation(fuzz::Input& in, Pool& pool) {
  Element e;
  e.described = in.byte() % 6 != 0;
  e.kind = in.code(kKinds, std::size(kKinds));
  e.type = in.code(kTypes, std::size(kTypes));
  // One draw in five takes a size of 1 to 6, but the next line replaces it when the element is
  // described and its kind and type have a known texel size.
  e.size = in.byte() % 5 == 0 ? 1u + in.byte() % 6 : 4u;
  if (e.described && texelSizeFor(e.kind, e.type) != 0) e.size = texelSizeFor(e.kind, e.type);
  const int32_t width = in.range(1, 600);
  const int32_t height = in.range(0, 4);
  const int64_t stride = width * static_cast<int64_t>(e.size) + in.byte() % 5;
  const size_t rows = height == 0 ? 1 : static_cast<size_t>(height);
  // The last row carries no stride padding: width 10, size 4, stride 43 and height 3 need 2 * 43 +
  // 40 = 126 bytes.
  pool.memory.emplace_back((rows - 1) * static_cast<size_t>(stride) +
                           static_cast<size_t>(width) * e.size);
  std::vector<uint8_t>& m = pool.memory.back();
  // Only every 97th byte is drawn, the rest stay zero, so big pictures leave input for the steps:
  // those 126 bytes use 2.
  for (size_t i = 0; i < m.size() && in.left() > 0; i += 97) m[i] = in.byte();
  return Allocation::wrap(m.data(), m.size(), stride, e, width, height,
                          in.byte() % 3 != 0 ? USAGE_TEXTURE : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Script script;
  auto hold = script.lock();
  Pool pool;
  pool.memory.reserve(16);
  const int count = 1 + in.byte() % 8;
  for (int i = 0; i < count; ++i) {
    try {
      // A refused shape adds no allocation, so the pool may end up smaller than count, or empty.
      pool.allocations.push_back(makeAllocation(in, pool));
    } catch (const Error&) {
    }
  }
  // Gives null for about one byte in five. The empty test must come before the modulo, which would
  // otherwise divide by zero.
  auto pick = [&]() -> Ref<Allocation> {
    const uint8_t b = in.byte();
    if (pool.allocations.empty() || b % 5 == 0) return nullptr;
    return pool.allocations[b % pool.allocations.size()];
  };
  const int steps = 1 + in.byte() % 24;
  // Stops when the input runs out, as the zeros read from there on would only repeat one step: a
  // float set at index -1.
  for (int s = 0; s < steps && in.left() > 0; ++s) {
    try {
      // The index is drawn apart from the value's type, so a variable may be offered the wrong
      // type, and -1 is tried too.
      const int index = in.range(-1, 22);
      switch (in.byte() % 5) {
        case 0:
          script.set(index, in.rawFloat());
          break;
        case 1:
          script.set(index, static_cast<int32_t>(in.range(-2, 3)));
          break;
        case 2:
          script.set(index, pick());
          break;
        case 3:
          script.set(index, in.byte() % 4 ? Sampler::create(in.range(-1, 1), 0,
                                                            in.range(0, 7), in.range(0, 7))
                                          : Ref<Sampler>());
          break;
        default: {
          Ref<Allocation> a = pick();
          Ref<Allocation> b = pick();
          // a and b may be null or the same allocation, so launches in place come up as well.
          script.launch(in.range(-1, 4), a.get(), b.get(),
                        {.threads = in.range(0, 3), .maxSpanColumns = in.range(0, 9)});
        }
      }
    } catch (const Error&) {
      // A refusal is a correct answer.
    }
  }
  // Runs while the wrapped bytes still exist: pool, declared after script, is destroyed before it.
  script.teardown();
  return 0;
}
