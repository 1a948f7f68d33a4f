#include "cli/signals.h"

#include <signal.h>
#include <unistd.h>

#include "imageio/imageio.h"

namespace filmlook::cli {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void onInterrupt(int sig) {
  imageio::removeTemporariesInFlight();
  ::_exit(128 + sig);
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kInterrupts) sigaddset(&sa.sa_mask, sig);
  for (const int sig : kInterrupts) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(sig, &sa, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader that closed its end of the output pipe (| head) makes write()
  // fail with EPIPE: one line naming standard output and exit status 1,
  // instead of a silent death by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace filmlook::cli
