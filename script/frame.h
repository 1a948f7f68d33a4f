// The module frame: what turns one declared list of variables and one list
// of kernels into everything the runtime loads (descriptor text, symbol
// table, variable block, teardown) and the host's indices.
//
// Declaring a module takes two lists and the kernels' launch functions:
//
//   // grain/variables.h: index, name, kind (a VarType enumerator), one
//   // entry a line (each line but the last ended by a backslash). The
//   // reference kinds are the object slots, cleared in index order.
//   #define GRAIN_VARIABLES(X)
//     X(0, grainAmount, kFloat)
//     X(1, grainSeed, kInt32)
//     X(2, grainTexture, kAllocationRef)
//   FILMLOOK_MODULE_VARIABLES(GrainVariables, GRAIN_VARIABLES)
//   namespace grainvar { GRAIN_VARIABLES(FILMLOOK_VARIABLE_INDEX) }
//
//   // grain/module.cc: slot 0 is the root, which holds no kernel.
//   const KernelEntry kGrainKernels[] = {
//       {"root", 0, nullptr},
//       {"grain", SIG_INPUT | SIG_OUTPUT | SIG_X | SIG_Y | SIG_KERNEL,
//        &launchKernel<GrainVariables, GrainParams, &grainParams,
//                      &checkGrainLaunch, &dispatchRow<...>>},
//   };
//   const ModuleFrame& grainFrame() {
//     static const ModuleFrame frame = FILMLOOK_MODULE_FRAME(
//         GrainVariables, GRAIN_VARIABLES, kGrainKernels);
//     return frame;
//   }
//
// and grainFrame().def() is what the runtime loads instances of; the host
// makes an instance with LoadedModule(grainFrame().def(), pool). A kernel's
// launch function builds its parameter struct from the variables once per
// launch, checks the launch against it, and hands it to every row; kernels
// never see the variable block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/allocation.h"
#include "runtime/clear_object.h"
#include "runtime/module.h"
#include "runtime/sampler.h"
#include "runtime/types.h"

namespace filmlook::script {

// The C++ type a variable of kind K is stored as.
template <VarType K>
struct VarStorage;
template <>
struct VarStorage<VarType::kFloat> {
  using type = float;
};
template <>
struct VarStorage<VarType::kInt32> {
  using type = int32_t;
};
template <>
struct VarStorage<VarType::kOpaque32> {
  using type = int32_t;
};
template <>
struct VarStorage<VarType::kAllocationRef> {
  using type = Allocation*;
};
template <>
struct VarStorage<VarType::kSamplerRef> {
  using type = Sampler*;
};

// X-macro callbacks over a variable list of X(index, name, kind) entries.
// A member of the variable block, zero at load.
#define FILMLOOK_VARIABLE_MEMBER(index, name, kind) \
  ::filmlook::script::VarStorage<::filmlook::VarType::kind>::type name{};
// The index constant the host sets a variable by.
#define FILMLOOK_VARIABLE_INDEX(index, name, kind) \
  inline constexpr int name = index;
// One entry of the symbol table; `FilmlookVariableBlock` names the block
// type where the table is written (see FILMLOOK_VARIABLE_SYMBOLS).
#define FILMLOOK_VARIABLE_SYMBOL(index, name, kind)             \
  ::filmlook::VariableSymbol{#name, ::filmlook::VarType::kind, \
                             offsetof(FilmlookVariableBlock, name)},
#define FILMLOOK_VARIABLE_COUNT(index, name, kind) +1
#define FILMLOOK_VARIABLE_INDEX_ENTRY(index, name, kind) index,
#define FILMLOOK_VARIABLE_CLEAR(index, name, kind) \
  ::filmlook::script::clearIfObject(&block.name);

// The variable block of one instance: one member per variable, in index
// order. A plain struct, so that all-zero bytes are every variable at zero.
#define FILMLOOK_MODULE_VARIABLES(Block, LIST)                        \
  struct Block {                                                      \
    LIST(FILMLOOK_VARIABLE_MEMBER)                                    \
    static constexpr size_t kCount = 0 LIST(FILMLOOK_VARIABLE_COUNT); \
  };                                                                  \
  static_assert(::filmlook::script::indicesAreInOrder(                \
                    std::array<int, Block::kCount>{                   \
                        LIST(FILMLOOK_VARIABLE_INDEX_ENTRY)}),        \
                #LIST " lists its variables out of index order")

// The symbol table of a variable block, by index: a std::array.
#define FILMLOOK_VARIABLE_SYMBOLS(Block, LIST)                     \
  [] {                                                             \
    using FilmlookVariableBlock = Block;                           \
    return std::array<::filmlook::VariableSymbol, Block::kCount>{ \
        {LIST(FILMLOOK_VARIABLE_SYMBOL)}};                         \
  }()

// The teardown of a variable block: a function pointer that clears its
// reference variables in index order through the clear-object operation.
#define FILMLOOK_MODULE_TEARDOWN(Block, LIST)              \
  static_cast<void (*)(void*)>([](void* FilmlookBlock) {  \
    Block& block = *static_cast<Block*>(FilmlookBlock);    \
    LIST(FILMLOOK_VARIABLE_CLEAR)                          \
  })

// The ModuleFrame of a variable block, its list and its kernel entries.
#define FILMLOOK_MODULE_FRAME(Block, LIST, kernels)                      \
  ::filmlook::script::ModuleFrame(FILMLOOK_VARIABLE_SYMBOLS(Block, LIST), \
                                  kernels, sizeof(Block), alignof(Block),  \
                                  FILMLOOK_MODULE_TEARDOWN(Block, LIST))

template <size_t N>
constexpr bool indicesAreInOrder(const std::array<int, N>& indices) {
  for (size_t i = 0; i < N; ++i) {
    if (indices[i] != static_cast<int>(i)) return false;
  }
  return true;
}

// The teardown's step for one variable: the clear-object operation for a
// reference, nothing for a value.
inline void clearIfObject(Allocation** slot) { clearObject(slot); }
inline void clearIfObject(Sampler** slot) { clearObject(slot); }
inline void clearIfObject(float*) {}
inline void clearIfObject(int32_t*) {}

// One kernel slot: its name, signature bits (SIG_*) and launch; the root
// slot has signature 0 and no launch.
struct KernelEntry {
  std::string_view name;
  uint32_t signature;
  KernelLaunch launch;
};

// The descriptor text of a module: its variables by index, no exported
// functions, its kernel slots, and the indices of its reference variables
// (the object slots) ascending; each line ended by a line feed, the text by
// a zero byte.
std::string descriptorFor(std::span<const VariableSymbol> variables,
                          std::span<const KernelEntry> kernels);

// The runtime's view of a module, built once from its two lists.
class ModuleFrame {
 public:
  ModuleFrame(std::span<const VariableSymbol> variables,
              std::span<const KernelEntry> kernels, size_t blockSize,
              size_t blockAlign, void (*teardown)(void*));
  ModuleFrame(const ModuleFrame&) = delete;
  ModuleFrame& operator=(const ModuleFrame&) = delete;

  const ModuleDef& def() const { return def_; }
  // The descriptor text, its terminating zero included.
  std::span<const char> descriptorText() const {
    return {text_.data(), text_.size() + 1};
  }

 private:
  std::vector<VariableSymbol> variables_;
  std::vector<KernelSymbol> kernels_;
  std::string text_;
  ModuleDef def_;
};

// The row function the runtime calls for a kernel whose row function takes
// its parameter struct: hands it RowLaunch::params.
template <typename Params,
          void (*Row)(const Params&, const RowLaunch*, int32_t, int32_t)>
void rowWithParams(const RowLaunch* launch, int32_t x1, int32_t x2) {
  Row(*static_cast<const Params*>(launch->params), launch, x1, x2);
}

// A kernel's launch function: builds Params from the variable block with
// Make (Params(const Block&)), refuses with Check (void(Params&, const
// LaunchArgs&), or taking const Params&; it may complete the parameters, as
// with a copy of what it checked) and runs Row over the launch with them.
template <typename Block, typename Params, auto Make, auto Check,
          RowFunction Row>
void launchKernel(const void* variables, const LaunchArgs& args,
                  LaunchRows& rows) {
  Params params = Make(*static_cast<const Block*>(variables));
  Check(params, args);
  rows(Row, &params);
}

}  // namespace filmlook::script
