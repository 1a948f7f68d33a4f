// What the runtime needs from a compute-script module to load it: the
// descriptor text, the symbols it names, the row functions and their launch
// checks, and the teardown.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/allocation.h"
#include "runtime/types.h"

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

// One exported variable as the module's symbol table gives it.
struct VariableSymbol {
  std::string_view name;
  VarType type;
  void* address;
};

// The launch a check is asked about: the allocations the caller named (null
// when absent) and the rectangle the row functions will cover.
struct LaunchArgs {
  std::string_view kernel;  // the slot's name, for messages
  const Allocation* in;
  const Allocation* out;
  int32_t width;  // columns 0 .. width - 1
  int32_t rows;   // rows 0 .. rows - 1 (1 for a one-dimensional allocation)
};

// Refuses a launch that the kernel cannot run within its limits by throwing
// Error with a message naming the variable or allocation and the reason.
// Runs with the module's variables stable; returns normally when the launch
// may go ahead.
using LaunchCheck = void (*)(const LaunchArgs& args);

// One kernel as the module's symbol table gives it.
struct KernelSymbol {
  std::string_view name;
  RowFunction row;
  LaunchCheck check;  // may be null: nothing beyond the signature's needs
};

struct ModuleDef {
  // The descriptor text including its terminating zero byte.
  std::span<const char> descriptor;
  std::span<const VariableSymbol> variables;
  std::span<const KernelSymbol> kernels;
  // Clears the object slots; the runtime calls it once per load.
  void (*teardown)();
};

}  // namespace filmlook
