// What a host sees of a loaded module besides its objects: the kinds and
// values of its variables, its descriptor as read, and the options of a
// launch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <filmlook/allocation.h>
#include <filmlook/ref.h>
#include <filmlook/sampler.h>

namespace filmlook {

// Storage kind of one exported variable. Every variable is 4 bytes wide but
// the references, which are pointers.
enum class VarType : uint8_t {
  kFloat,          // float
  kInt32,          // int32_t
  kAllocationRef,  // Allocation*
  kSamplerRef,     // Sampler*
  kOpaque32,       // a 4-byte value no kernel reads (stored as int32_t)
};

const char* varTypeName(VarType t);

// A module's descriptor as read: its variables by index, its exported
// functions, its kernel slots and the indices of its object slots.
struct DescriptorKernel {
  uint32_t signature;  // SIG_* bits
  std::string name;
};

struct Descriptor {
  std::vector<std::string> variables;  // by index
  std::vector<std::string> functions;
  std::vector<DescriptorKernel> kernels;  // by slot
  std::vector<uint32_t> objectSlots;      // variable indices, ascending
};

// The value of one variable as get() returns it. An empty reference is a
// null Ref of its kind.
using VariableValue =
    std::variant<float, int32_t, Ref<Allocation>, Ref<Sampler>>;

// Rows begin .. end - 1 of the picture.
struct RowRange {
  int32_t begin = 0;
  int32_t end = 0;
};

struct LaunchOptions {
  // Worker threads to use, the calling thread included; 0: all of the pool.
  int threads = 0;
  // Largest span a row function is handed, in columns; 0: the launcher
  // chooses. The output never depends on it.
  int32_t maxSpanColumns = 0;
  // The picture rows to run, each row function called with its picture row
  // y; unset: the rows the output (without one, the input) holds. Every
  // allocation the launch reads or writes by row must hold them (see
  // Allocation::window), and a band-by-band run gives the bytes of one
  // launch over the whole.
  std::optional<RowRange> rows = std::nullopt;
};

}  // namespace filmlook
