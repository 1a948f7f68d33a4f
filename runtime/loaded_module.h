// LoadedModule: one instance of a module the runtime has loaded. It reads
// the descriptor, links every name in it to the module's symbols, and owns
// its own block of the module's variables: it sets them, validates and runs
// launches over them, and tears them down. Any number of instances of one
// module may live and launch at once; none sees another's variables.
//
// Every operation takes the instance's lock, so a variable never changes
// while a launch over it runs: a launch is synchronous, and a configuration
// call made from another thread waits for it. A host thread that must
// configure and launch without others interleaving holds lock() across its
// calls. Two instances never wait for each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <filmlook/launch.h>

#include "runtime/allocation.h"
#include "runtime/descriptor.h"
#include "runtime/module.h"
#include "runtime/sampler.h"
#include "runtime/thread_pool.h"

namespace filmlook {

class LoadedModule {
 public:
  // Loads an instance of `def`: parses its descriptor and links it. Every
  // variable is zero. Throws Error for a malformed descriptor or a name it gives that
  // the module does not define. `pool` runs the launches.
  LoadedModule(const ModuleDef& def, ThreadPool& pool);
  // Runs the teardown unless teardown() already did.
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  const Descriptor& descriptor() const { return desc_; }
  std::span<const char> descriptorText() const { return def_.descriptor; }
  VarType variableType(int index) const;

  // Index of a variable or kernel slot by name; throws Error if unknown.
  int variableIndex(std::string_view name) const;
  int slotIndex(std::string_view name) const;

  // Sets variable `index`. Throws Error for an index outside the table and
  // TypeError for a value of the wrong kind. A reference variable takes its
  // own reference to the object and releases the one it held; a null Ref
  // empties it. An int32_t into a float variable, or a float into an
  // integer one, is a TypeError too.
  void set(int index, float value);
  void set(int index, int32_t value);
  void set(int index, const Ref<Allocation>& value);
  void set(int index, const Ref<Sampler>& value);
  VariableValue get(int index) const;

  // Launches kernel slot `slot` over `in` and `out` and returns when every
  // span has run. The rectangle is the output's (or, without an output, the
  // input's) width by the rows of options.rows, or by the rows it holds.
  // Refused with Error, before any row function runs, for a slot outside
  // the table, a slot with no kernel, an allocation the signature calls for
  // that is missing or one it does not take, an input and output of
  // different widths, of different rows when options.rows is unset, or not
  // holding the rows it names (a range with end < begin or begin < 0 is
  // refused too), or whatever the kernel's own check refuses.
  void launch(int slot, const Allocation* in, Allocation* out,
              const LaunchOptions& options = {});

  // Clears the object slots (the module's own teardown); variables other
  // than the references keep their values. The destructor runs it again
  // only if references were bound since.
  void teardown();

  // The instance's variable block, laid out as the module's symbol table
  // says (for tests and tools that inspect it; hold lock() while reading).
  const void* variables() const { return vars_block_.get(); }

  // Held across a sequence of calls to keep other threads out of it.
  std::unique_lock<std::recursive_mutex> lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

 private:
  const VariableSymbol& symbol(int index, const char* what) const;
  void* address(const VariableSymbol& s) const {
    return vars_block_.get() + s.offset;
  }

  struct BlockDelete {
    size_t align;
    void operator()(std::byte* p) const {
      ::operator delete[](p, std::align_val_t(align));
    }
  };

  ModuleDef def_;
  ThreadPool& pool_;
  Descriptor desc_;
  std::vector<const VariableSymbol*> vars_;  // by index
  std::vector<const KernelSymbol*> slots_;   // by slot; null: no kernel
  std::unique_ptr<std::byte[], BlockDelete> vars_block_;
  bool tornDown_ = false;
  bool boundSinceTeardown_ = false;
  mutable std::recursive_mutex mutex_;
};

}  // namespace filmlook
