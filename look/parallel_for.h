// Running a host stage's independent pieces on the shared thread pool.
#pragma once

#include <cstdint>

#include "runtime/thread_pool.h"

namespace filmlook::look {

// Calls fn(i) once for every i in [0, count) on up to `threads` threads of
// ThreadPool::shared() (0: all) and returns when all calls have returned.
// fn must not throw.
template <typename Fn>
void parallelFor(uint32_t count, int threads, Fn&& fn) {
  auto call = [](void* ctx, uint32_t i) { (*static_cast<Fn*>(ctx))(i); };
  ThreadPool::shared().run(count, threads, call, &fn);
}

}  // namespace filmlook::look
