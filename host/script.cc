#include "host/script.h"

#include <condition_variable>
#include <mutex>

#include "script/module.h"

namespace filmlook {
namespace {

// The one loaded instance of the module, shared by every Script alive. A
// new instance is loaded only after the last one has finished its teardown,
// so the two never touch the variables at the same time.
std::mutex gLoadMutex;
std::condition_variable gUnloaded;
std::weak_ptr<LoadedModule> gLoaded;
bool gInstanceExists = false;

void unload(LoadedModule* m) {
  delete m;
  std::lock_guard<std::mutex> l(gLoadMutex);
  gInstanceExists = false;
  gUnloaded.notify_all();
}

}  // namespace

Script::Script() {
  std::unique_lock<std::mutex> l(gLoadMutex);
  for (;;) {
    m_ = gLoaded.lock();
    if (m_) return;
    if (!gInstanceExists) break;
    gUnloaded.wait(l);
  }
  m_ = std::shared_ptr<LoadedModule>(
      new LoadedModule(script::moduleDef(), ThreadPool::shared()), &unload);
  gInstanceExists = true;
  gLoaded = m_;
}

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
