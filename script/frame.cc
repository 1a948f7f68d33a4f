/*
 * Turns a module's variable and kernel lists into descriptor text and into the tables and
 * ModuleDef the runtime loads.
 */
#include "script/frame.h"

namespace filmlook::script {
namespace {

bool isObjectSlot(VarType t) {
  return t == VarType::kAllocationRef || t == VarType::kSamplerRef;
}

}  // namespace

std::string descriptorFor(std::span<const VariableSymbol> variables,
                          std::span<const KernelEntry> kernels) {
  std::string t = "exportVarCount: " + std::to_string(variables.size()) + "\n";
  size_t slots = 0;
  for (const VariableSymbol& v : variables) {
    t += std::string(v.name) + "\n";
    slots += isObjectSlot(v.type) ? 1 : 0;
  }
  t += "exportFuncCount: 0\n";
  t += "exportForEachCount: " + std::to_string(kernels.size()) + "\n";
  for (const KernelEntry& k : kernels) {
    t += std::to_string(k.signature) + " - " + std::string(k.name) + "\n";
  }
  t += "objectSlotCount: " + std::to_string(slots) + "\n";
  for (size_t i = 0; i < variables.size(); ++i) {
    if (isObjectSlot(variables[i].type)) t += std::to_string(i) + "\n";
  }
  return t;
}

ModuleFrame::ModuleFrame(std::span<const VariableSymbol> variables,
                         std::span<const KernelEntry> kernels,
                         size_t blockSize, size_t blockAlign,
                         void (*teardown)(void*))
    : variables_(variables.begin(), variables.end()),
      text_(descriptorFor(variables, kernels)) {
  for (const KernelEntry& k : kernels) {
    // A kernel without a launch keeps its line and its place in the text's count but gets no
    // symbol, so positions in kernels_ can differ from slot numbers.
    if (k.launch != nullptr) kernels_.push_back({k.name, k.launch});
  }
  def_ = ModuleDef{descriptorText(), variables_, kernels_, blockSize,
                   blockAlign, teardown};
}

}  // namespace filmlook::script
