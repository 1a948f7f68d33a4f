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
  int inside = 0;     // threads within a WithoutGil section
  int restoring = 0;  // of those, threads taking the GIL back
  Phase phase = Phase::kOpen;
  std::thread::id closer;  // the thread running the exit hook
};

Gate& gate() {
  static auto* g = new Gate();
  return *g;
}

thread_local int tModuleLocks = 0;

// How long the exit hook waits for threads inside C++ work: a launch in
// flight ends well within it; a thread held up longer (waiting for a lock
// whose holder never lets go) is not waited for.
constexpr std::chrono::milliseconds kExitWait{1000};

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
    g.idle.wait_for(l, kExitWait, [&] { return g.inside == 0; });
    // A thread taking the GIL back gets it at once (this one holds it
    // not): closing the gate under it would end it inside that call.
    g.idle.wait(l, [&] { return g.restoring == 0; });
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
  Gate& g = gate();
  {
    std::unique_lock<std::mutex> l(g.mutex);
    if (g.phase == Phase::kClosed) {
      // The exit hook stopped waiting for this thread (it was held up past
      // kExitWait): finalization may have begun, so the GIL is not taken.
      --g.inside;
      l.unlock();
      sleepForGood();
    }
    ++g.restoring;
  }
  // Taken back before the count drops: the exit hook waits for it.
  PyEval_RestoreThread(state_);
  const std::lock_guard<std::mutex> l(g.mutex);
  --g.restoring;
  if (--g.inside == 0 || g.restoring == 0) g.idle.notify_all();
}

void noteModuleLock(int delta) { tModuleLocks += delta; }

void registerExitHook(py::module_& m) {
  m.def("_close_for_exit", &closeGate,
        "Waits for C++ work in other threads to end; run at exit.");
  py::module_::import("atexit").attr("register")(m.attr("_close_for_exit"));
}

}  // namespace filmlook::python
