#include "python/without_gil.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace filmlook::python {
namespace {

enum class Phase { kOpen, kClosing, kClosed };

// Never destroyed: sleeping threads may still refer to it at process exit.
struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  int inside = 0;  // threads within a WithoutGil section
  Phase phase = Phase::kOpen;
  std::thread::id closer;  // the thread running the exit hook
};

Gate& gate() {
  static auto* g = new Gate();
  return *g;
}

thread_local int tModuleLocks = 0;

[[noreturn]] void sleepForGood() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void closeGate() {
  Gate& g = gate();
  {
    const std::lock_guard<std::mutex> l(g.mutex);
    g.phase = Phase::kClosing;
    g.closer = std::this_thread::get_id();
  }
  PyThreadState* state = PyEval_SaveThread();
  {
    std::unique_lock<std::mutex> l(g.mutex);
    g.idle.wait(l, [&] { return g.inside == 0; });
    g.phase = Phase::kClosed;
  }
  PyEval_RestoreThread(state);
}

}  // namespace

WithoutGil::WithoutGil() {
  Gate& g = gate();
  bool stay;
  {
    const std::lock_guard<std::mutex> l(g.mutex);
    const bool closer = std::this_thread::get_id() == g.closer;
    stay = !closer && (g.phase == Phase::kClosed ||
                       (g.phase == Phase::kClosing && tModuleLocks == 0));
    if (!stay) ++g.inside;
  }
  state_ = PyEval_SaveThread();
  if (stay) sleepForGood();
}

WithoutGil::~WithoutGil() {
  // Taken back before the count drops: finalization, which would end this
  // thread here, waits for the count.
  PyEval_RestoreThread(state_);
  Gate& g = gate();
  const std::lock_guard<std::mutex> l(g.mutex);
  if (--g.inside == 0) g.idle.notify_all();
}

void noteModuleLock(int delta) { tModuleLocks += delta; }

void registerExitHook(py::module_& m) {
  m.def("_close_for_exit", &closeGate,
        "Waits for C++ work in other threads to end; run at exit.");
  py::module_::import("atexit").attr("register")(m.attr("_close_for_exit"));
}

}  // namespace filmlook::python
