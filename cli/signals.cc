#include "cli/signals.h"

#include <signal.h>
#include <unistd.h>

#include "imageio/imageio.h"

namespace filmlook::cli {
namespace {

void onInterrupt(int sig) {
  imageio::removeTemporariesInFlight();
  ::_exit(128 + sig);
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace filmlook::cli
