/*
 * Links a module's descriptor to its symbol tables once, in the constructor, so that later calls
 * reach variables and kernels by plain index. set() and get() check the index in symbol(), then
 * access the raw variable block at the symbol's offset, according to its type. launch() checks the
 * allocations and the row range, then hands the block to the module's own launch function, which
 * calls back through RowsOnPool into runLaunch. Object slots hold raw counted pointers, so two
 * flags record whether the module's teardown must still run before the block is freed.
 */
#include "runtime/loaded_module.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <string>

#include "runtime/clear_object.h"
#include "runtime/error.h"
#include "runtime/launcher.h"

namespace filmlook {

const char* varTypeName(VarType t) {
  switch (t) {
    case VarType::kFloat:
      return "float";
    case VarType::kInt32:
      return "32-bit integer";
    case VarType::kAllocationRef:
      return "allocation reference";
    case VarType::kSamplerRef:
      return "sampler reference";
    case VarType::kOpaque32:
      return "4-byte value";
  }
  return "?";
}

namespace {

bool isReference(VarType t) {
  return t == VarType::kAllocationRef || t == VarType::kSamplerRef;
}

// The constructor also uses this size as the alignment a variable's offset must keep.
size_t storageSize(VarType t) {
  switch (t) {
    case VarType::kAllocationRef:
      return sizeof(Allocation*);
    case VarType::kSamplerRef:
      return sizeof(Sampler*);
    default:
      return 4;
  }
}

void zero(void* address, VarType t) {
  switch (t) {
    case VarType::kFloat:
      *static_cast<float*>(address) = 0.0f;
      break;
    case VarType::kInt32:
    case VarType::kOpaque32:
      *static_cast<int32_t*>(address) = 0;
      break;
    case VarType::kAllocationRef:
      *static_cast<Allocation**>(address) = nullptr;
      break;
    case VarType::kSamplerRef:
      *static_cast<Sampler**>(address) = nullptr;
      break;
  }
}

// The runtime's side of a kernel's launch: spreads the rows the kernel asks
// for over the pool.
class RowsOnPool final : public LaunchRows {
 public:
  // The pool and options are held by reference, so this must not outlive the launch() call that
  // makes it.
  RowsOnPool(ThreadPool& pool, LaunchRect rect, const LaunchOptions& options)
      : pool_(pool), rect_(rect), options_(options) {}
  void operator()(RowFunction row, const void* params) override {
    rect_.row = row;
    rect_.params = params;
    runLaunch(pool_, rect_, options_.threads, options_.maxSpanColumns);
  }

 private:
  ThreadPool& pool_;
  LaunchRect rect_;
  const LaunchOptions& options_;
};

template <typename T>
void bind(void* address, T* object) {
  T** slot = static_cast<T**>(address);
  // Retaining before releasing lets a slot be bound to the object it already holds: a count of 1
  // goes to 2 and back, never to 0.
  if (object) object->retain();
  T* old = *slot;
  *slot = object;
  if (old) old->release();
}

// " (picture rows a to b)" for a window, nothing otherwise.
std::string rowsText(const Allocation& a) {
  // An allocation that starts at row 0 adds no text, whatever its height. Otherwise the last row
  // is inclusive: 20 rows from row 40 read as 40 to 59.
  if (a.firstRow() == 0) return "";
  return " (picture rows " + std::to_string(a.firstRow()) + " to " +
         std::to_string(a.firstRow() + a.rows() - 1) + ")";
}

std::string kernelLabel(const Descriptor& d, int slot) {
  return "slot " + std::to_string(slot) + " (" + d.kernels[slot].name + ")";
}

}  // namespace

LoadedModule::LoadedModule(const ModuleDef& def, ThreadPool& pool)
    : def_(def), pool_(pool), desc_(parseDescriptor(def.descriptor)) {
  // A power of two has a single bit set: 16 & 15 is 0, but 12 & 11 is 8. Zero would pass the mask,
  // hence its own test. The aligned new below requires such a value.
  if (def_.variablesAlign == 0 ||
      (def_.variablesAlign & (def_.variablesAlign - 1)) != 0) {
    throw Error("module: variable block alignment " +
                std::to_string(def_.variablesAlign) + " is not a power of two");
  }
  for (const VariableSymbol& s : def_.variables) {
    const size_t size = storageSize(s.type);
    // For a 4-byte variable in a 16-byte block, offset 12 fits (12 + 4 = 16), 14 is off its
    // alignment and 16 runs past the end.
    if (s.offset % size != 0 || s.offset + size > def_.variablesSize) {
      throw Error("module: variable '" + std::string(s.name) +
                  "' lies outside its " + std::to_string(def_.variablesSize) +
                  "-byte block or off its alignment");
    }
  }
  // vars_ follows the descriptor's order, so a variable's index is its position in
  // desc_.variables. The pointers lead into the module's own table, which must outlive this
  // instance. If that table repeats a name, the last entry wins.
  for (const std::string& name : desc_.variables) {
    const VariableSymbol* found = nullptr;
    for (const VariableSymbol& s : def_.variables) {
      if (s.name == name) found = &s;
    }
    if (found == nullptr) {
      throw Error("module: the descriptor names variable '" + name +
                  "', which the module does not define");
    }
    vars_.push_back(found);
  }
  // Type and slot list must agree both ways: a reference left off the list is refused just like a
  // plain value on it.
  for (size_t i = 0; i < vars_.size(); ++i) {
    bool slot = false;
    for (uint32_t o : desc_.objectSlots) slot = slot || o == i;
    if (slot != isReference(vars_[i]->type)) {
      throw Error("module: variable '" + desc_.variables[i] + "' is a " +
                  varTypeName(vars_[i]->type) + (slot ? " but" : " and not") +
                  " listed as an object slot");
    }
  }
  for (const DescriptorKernel& k : desc_.kernels) {
    const KernelSymbol* found = nullptr;
    // An entry without SIG_KERNEL still gets a null place in slots_, which keeps slot numbers
    // equal to descriptor positions; launch() refuses such a slot.
    if (k.signature & SIG_KERNEL) {
      for (const KernelSymbol& s : def_.kernels) {
        if (s.name == k.name) found = &s;
      }
      if (found == nullptr || found->launch == nullptr) {
        throw Error("module: the descriptor names kernel '" + k.name +
                    "', which the module does not define");
      }
    }
    slots_.push_back(found);
  }
  // The empty parentheses zero every byte, including variables the descriptor does not name.
  // BlockDelete carries the alignment because the aligned delete must match this new.
  vars_block_ = std::unique_ptr<std::byte[], BlockDelete>(
      new (std::align_val_t(def_.variablesAlign))
          std::byte[std::max<size_t>(def_.variablesSize, 1)](),
      BlockDelete{def_.variablesAlign});
  for (const VariableSymbol* s : vars_) zero(address(*s), s->type);
}

LoadedModule::~LoadedModule() {
  // The block is plain bytes, so freeing it would release none of the references in it. This body
  // runs before the members are destroyed, while the block still exists.
  if (!tornDown_ || boundSinceTeardown_) def_.teardown(vars_block_.get());
}

const VariableSymbol& LoadedModule::symbol(int index, const char* what) const {
  if (index < 0 || static_cast<size_t>(index) >= vars_.size()) {
    throw Error(std::string(what) + ": variable index " +
                std::to_string(index) + " does not exist (the module has " +
                std::to_string(vars_.size()) + ", 0 to " +
                std::to_string(vars_.size() - 1) + ")");
  }
  return *vars_[static_cast<size_t>(index)];
}

VarType LoadedModule::variableType(int index) const {
  return symbol(index, "type").type;
}

int LoadedModule::variableIndex(std::string_view name) const {
  for (size_t i = 0; i < desc_.variables.size(); ++i) {
    if (desc_.variables[i] == name) return static_cast<int>(i);
  }
  throw Error("no variable named '" + std::string(name) + "'");
}

int LoadedModule::slotIndex(std::string_view name) const {
  // Entries that hold no kernel are found too, so launch() may still refuse the index returned.
  for (size_t i = 0; i < desc_.kernels.size(); ++i) {
    if (desc_.kernels[i].name == name) return static_cast<int>(i);
  }
  throw Error("no kernel named '" + std::string(name) + "'");
}

namespace {
[[noreturn]] void wrongKind(const std::string& name, VarType want,
                            const char* given) {
  throw TypeError("set " + name + ": " + withArticle(varTypeName(want)) +
                  " variable cannot take " + withArticle(given));
}
}  // namespace

void LoadedModule::set(int index, float value) {
  auto l = lock();
  const VariableSymbol& s = symbol(index, "set");
  if (s.type == VarType::kFloat || s.type == VarType::kOpaque32) {
    // An opaque variable takes the float's bits unconverted, and get() reads them as an int32_t:
    // 1.0f comes back as 1065353216.
    std::memcpy(address(s), &value, sizeof value);
    return;
  }
  wrongKind(std::string(s.name), s.type, "float");
}

void LoadedModule::set(int index, int32_t value) {
  auto l = lock();
  const VariableSymbol& s = symbol(index, "set");
  if (s.type == VarType::kInt32 || s.type == VarType::kOpaque32) {
    *static_cast<int32_t*>(address(s)) = value;
    return;
  }
  wrongKind(std::string(s.name), s.type, "32-bit integer");
}

void LoadedModule::set(int index, const Ref<Allocation>& value) {
  auto l = lock();
  const VariableSymbol& s = symbol(index, "set");
  if (s.type == VarType::kAllocationRef) {
    // Only a non-null value raises the flag, since an empty slot leaves nothing to release.
    // Emptying the slot later does not lower it; teardown() does.
    boundSinceTeardown_ = boundSinceTeardown_ || value;
    bind(address(s), value.get());
    return;
  }
  // A null Ref empties either kind of slot, whichever overload it arrives through. bind needs its
  // type spelled out because nullptr gives it nothing to deduce from.
  if (s.type == VarType::kSamplerRef && !value) {
    bind<Sampler>(address(s), nullptr);
    return;
  }
  wrongKind(std::string(s.name), s.type, "allocation");
}

void LoadedModule::set(int index, const Ref<Sampler>& value) {
  auto l = lock();
  const VariableSymbol& s = symbol(index, "set");
  if (s.type == VarType::kSamplerRef) {
    boundSinceTeardown_ = boundSinceTeardown_ || value;
    bind(address(s), value.get());
    return;
  }
  if (s.type == VarType::kAllocationRef && !value) {
    bind<Allocation>(address(s), nullptr);
    return;
  }
  wrongKind(std::string(s.name), s.type, "sampler");
}

VariableValue LoadedModule::get(int index) const {
  auto l = lock();
  const VariableSymbol& s = symbol(index, "get");
  switch (s.type) {
    case VarType::kFloat:
      return *static_cast<const float*>(address(s));
    case VarType::kInt32:
    case VarType::kOpaque32:
      return *static_cast<const int32_t*>(address(s));
    case VarType::kAllocationRef:
      return Ref<Allocation>::share(*static_cast<Allocation* const*>(address(s)));
    case VarType::kSamplerRef:
      return Ref<Sampler>::share(*static_cast<Sampler* const*>(address(s)));
  }
  return 0.0f;
}

void LoadedModule::launch(int slot, const Allocation* in, Allocation* out,
                          const LaunchOptions& options) {
  // Held until the kernel returns or throws. The mutex is recursive, so a thread already holding
  // lock() gets through.
  auto l = lock();
  if (slot < 0 || static_cast<size_t>(slot) >= slots_.size()) {
    throw Error("launch: slot " + std::to_string(slot) +
                " does not exist (the module has slots 0 to " +
                std::to_string(slots_.size() - 1) + ")");
  }
  const KernelSymbol* k = slots_[static_cast<size_t>(slot)];
  const std::string label = kernelLabel(desc_, slot);
  if (k == nullptr) throw Error("launch: " + label + " holds no kernel");
  if (options.threads < 0) {
    throw Error("launch " + label + ": thread count " +
                std::to_string(options.threads) + " is negative");
  }
  const uint32_t sig = desc_.kernels[static_cast<size_t>(slot)].signature;
  const bool wantIn = (sig & SIG_INPUT) != 0;
  const bool wantOut = (sig & SIG_OUTPUT) != 0;
  if (wantIn && in == nullptr) {
    throw Error("launch " + label + ": needs an input allocation");
  }
  if (!wantIn && in != nullptr) {
    throw Error("launch " + label + ": takes no input allocation");
  }
  if (wantOut && out == nullptr) {
    throw Error("launch " + label + ": needs an output allocation");
  }
  if (!wantOut && out != nullptr) {
    throw Error("launch " + label + ": takes no output allocation");
  }
  // The output sets the shape when both are given. The range is half open: 20 rows from row 40
  // give 40 to 60.
  const Allocation* shape = out ? out : in;
  RowRange range;
  if (shape) range = {shape->firstRow(), shape->firstRow() + shape->rows()};
  // An explicit range replaces the allocation's own. One with begin equal to end passes this
  // check, and runLaunch returns at once for 0 rows.
  if (options.rows) {
    range = *options.rows;
    if (range.begin < 0 || range.end < range.begin) {
      throw Error("launch " + label + ": rows " + std::to_string(range.begin) +
                  " to " + std::to_string(range.end) +
                  " are not a range of picture rows");
    }
  }
  // With options.rows set, only the widths must match here. An input of rows 0 to 99 and an output
  // window of 40 to 59 are refused by default, but can run with a range of 40 to 60, since the
  // loop below checks each for just those rows.
  if (in && out &&
      (in->width() != out->width() ||
       (!options.rows && (in->rows() != out->rows() ||
                          in->firstRow() != out->firstRow())))) {
    throw Error("launch " + label + ": input is " + std::to_string(in->width()) +
                " x " + std::to_string(in->rows()) + rowsText(*in) +
                " but output is " + std::to_string(out->width()) + " x " +
                std::to_string(out->rows()) + rowsText(*out));
  }
  using Named = std::pair<const Allocation*, const char*>;
  for (const auto& [a, role] : {Named{in, "input"}, Named{out, "output"}}) {
    if (a == nullptr || a->coversRows(range.begin, range.end)) continue;
    throw Error("launch " + label + ": " + role + " holds picture rows " + std::to_string(a->firstRow()) +
                " to " + std::to_string(a->firstRow() + a->rows() - 1) +
                ", not all of the launch's rows " +
                std::to_string(range.begin) + " to " +
                std::to_string(range.end - 1));
  }
  LaunchArgs args{k->name, in, out, shape ? shape->width() : 0,
                  range.end - range.begin, range.begin};

  LaunchRect rect;
  if (in) {
    // The launcher subtracts this firstRow from the picture row: row 45 in a window from row 40
    // lies 5 strides past the base.
    rect.in = {in->data(), in->stride(), in->elementSize(), in->firstRow()};
  }
  if (out) {
    rect.out = {out->data(), out->stride(), out->elementSize(),
                out->firstRow()};
  }
  rect.width = args.width;
  rect.rows = args.rows;
  rect.firstRow = args.firstRow;
  RowsOnPool rows(pool_, rect, options);
  k->launch(vars_block_.get(), args, rows);
}

void LoadedModule::teardown() {
  auto l = lock();
  // These flags keep the destructor from repeating the teardown until a non-null set() raises the
  // second again. The module's teardown must leave null in the slots, because the next bind()
  // releases whatever pointer it finds there.
  tornDown_ = true;
  boundSinceTeardown_ = false;
  def_.teardown(vars_block_.get());
}

}  // namespace filmlook
