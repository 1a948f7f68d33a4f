// Running a host stage's independent pieces on the shared thread pool.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/thread_pool.h"

namespace filmlook::look {

// Pixels below which a further thread costs more (waking it, ~10 us) than
// its share of a look saves: a look spends about 30 ns a pixel on one core.
inline constexpr int64_t kPixelsPerThread = 32768;

// The threads a look of `pixels` pixels runs on: `threads` (0: all), but
// no more than one a kPixelsPerThread, so that a small picture stays on
// the caller. The bytes are the same on any count.
inline int threadsForPixels(int64_t pixels, int threads) {
  const int64_t most = std::max<int64_t>(1, pixels / kPixelsPerThread);
  const int64_t all = ThreadPool::shared().concurrency();
  return static_cast<int>(std::min(threads > 0 ? threads : all, most));
}

// Calls fn(i) once for every i in [0, count) on up to `threads` threads of
// ThreadPool::shared() (0: all) and returns when all calls have returned.
// fn must not throw.
template <typename Fn>
void parallelFor(uint32_t count, int threads, Fn&& fn) {
  auto call = [](void* ctx, uint32_t i) { (*static_cast<Fn*>(ctx))(i); };
  ThreadPool::shared().run(count, threads, call, &fn);
}

}  // namespace filmlook::look
