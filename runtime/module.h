// What the runtime needs from a compute-script module to load instances of
// it: the descriptor text, the symbols it names (each variable's place in an
// instance's variable block, each kernel's launch), the size of that block
// and the teardown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <filmlook/launch.h>

#include "runtime/allocation.h"
#include "runtime/types.h"

namespace filmlook {

// One exported variable as the module's symbol table gives it: where it
// lies in an instance's variable block.
struct VariableSymbol {
  std::string_view name;
  VarType type;
  size_t offset;  // bytes from the start of the block
};

// The launch a kernel is asked to run: the allocations the caller named
// (null when absent) and the rectangle the row functions will cover, by the
// picture's rows (an allocation that is a window holds some of them: see
// Allocation::firstRow and coversRows).
struct LaunchArgs {
  std::string_view kernel;  // the slot's name, for messages
  const Allocation* in;
  const Allocation* out;
  int32_t width;     // columns 0 .. width - 1
  int32_t rows;      // rows firstRow .. firstRow + rows - 1
  int32_t firstRow;  // 0 but for a launch of a band or of a window
};

// What a kernel's launch function calls, once, after its checks: runs `row`
// over every element of the launch, each call handed `params` as
// RowLaunch::params, and returns when every span has run.
class LaunchRows {
 public:
  virtual void operator()(RowFunction row, const void* params) = 0;

 protected:
  ~LaunchRows() = default;
};

// A kernel's launch: reads its instance's variables (the block laid out as
// the symbol table says), refuses a launch the kernel cannot run within its
// limits by throwing Error with a message naming the variable or allocation
// and the reason, and otherwise builds the kernel's parameters from the
// variables and runs the rows through `rows`. Runs with the instance's
// variables stable; the parameters live until `rows` returns.
using KernelLaunch = void (*)(const void* variables, const LaunchArgs& args,
                              LaunchRows& rows);

// One kernel as the module's symbol table gives it.
struct KernelSymbol {
  std::string_view name;
  KernelLaunch launch;
};

struct ModuleDef {
  // The descriptor text including its terminating zero byte.
  std::span<const char> descriptor;
  std::span<const VariableSymbol> variables;
  std::span<const KernelSymbol> kernels;
  // Size and alignment of one instance's variable block. An all-zero block
  // is every variable at zero (0.0, 0 or an empty reference).
  size_t variablesSize;
  size_t variablesAlign;
  // Clears the object slots of one instance's block; the runtime calls it
  // at least once per instance.
  void (*teardown)(void* variables);
};

}  // namespace filmlook
