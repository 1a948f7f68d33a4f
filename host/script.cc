/*
 * Implements the public Script as a thin front over a LoadedModule, to which its calls are passed
 * on. Each default-constructed Script makes a module instance of its own, while the thread pool is
 * shared between them.
 */
#include "host/script.h"

#include "runtime/loaded_module.h"
#include "runtime/thread_pool.h"
#include "script/module.h"

namespace filmlook {

Script::Script()
    : m_(std::make_shared<LoadedModule>(script::moduleDef(),
                                        ThreadPool::shared())) {}

const Descriptor& Script::descriptor() const { return m_->descriptor(); }
std::span<const char> Script::descriptorText() const {
  return m_->descriptorText();
}
VarType Script::variableType(int index) const {
  return m_->variableType(index);
}
int Script::variableIndex(std::string_view name) const {
  return m_->variableIndex(name);
}
int Script::slotIndex(std::string_view name) const {
  return m_->slotIndex(name);
}

void Script::set(int index, float value) { m_->set(index, value); }
void Script::set(int index, int32_t value) { m_->set(index, value); }
void Script::set(int index, const Ref<Allocation>& value) {
  m_->set(index, value);
}
void Script::set(int index, const Ref<Sampler>& value) {
  m_->set(index, value);
}

// Empties a reference variable. The setters are overloaded on the kind of reference, so the
// variable's type decides which empty Ref is passed; whatever is not a sampler is treated as an
// allocation.
void Script::clear(int index) {
  auto l = m_->lock();
  if (m_->variableType(index) == VarType::kSamplerRef) {
    m_->set(index, Ref<Sampler>());
  } else {
    m_->set(index, Ref<Allocation>());
  }
}

VariableValue Script::get(int index) const { return m_->get(index); }

void Script::launch(int slot, const Allocation* in, Allocation* out,
                    const LaunchOptions& options) {
  m_->launch(slot, in, out, options);
}

void Script::teardown() { m_->teardown(); }

// The caller owns the returned lock and can hold it over several calls, as resize does; discarding
// the result unlocks at once.
std::unique_lock<std::recursive_mutex> Script::lock() const {
  return m_->lock();
}

int Script::hardwareThreads() { return ThreadPool::shared().concurrency(); }

const void* instanceVariables(const Script& s) { return s.m_->variables(); }

}  // namespace filmlook
