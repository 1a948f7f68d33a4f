#include "host/script.h"

#include "script/module.h"

namespace filmlook {

Script::Script()
    : m_(std::make_shared<LoadedModule>(script::moduleDef(),
                                        ThreadPool::shared())) {}

void Script::clear(int index) {
  auto l = m_->lock();
  if (m_->variableType(index) == VarType::kSamplerRef) {
    m_->set(index, Ref<Sampler>());
  } else {
    m_->set(index, Ref<Allocation>());
  }
}

int Script::hardwareThreads() { return ThreadPool::shared().concurrency(); }

}  // namespace filmlook
