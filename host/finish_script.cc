/*
 * Constructs the handle by loading a new module instance on the shared thread pool.
 */
#include "host/finish_script.h"

#include "finish/module.h"
#include "runtime/thread_pool.h"

namespace filmlook {

FinishScript::FinishScript()
    : m_(std::make_shared<LoadedModule>(finish::moduleDef(),
                                        ThreadPool::shared())) {}

}  // namespace filmlook
