/*
 * Keeps one status line at the bottom of the terminal while other lines scroll above it. Public
 * calls take the mutex and then use the Locked helpers, which expect it held; drawn_ records
 * whether there is a bar to erase.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/printable.h"

namespace filmlook::cli {

Progress::Progress(int total, bool wanted)
    : total_(total),
      enabled_(wanted && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {
  std::lock_guard<std::mutex> lock(mutex_);
  drawLocked();
}

Progress::~Progress() { finish(); }

void Progress::fileDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  drawLocked();
}

void Progress::print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bar goes first, or the line would be written onto its end.
  clearLocked();
  std::fprintf(stderr, "%s\n", printable(line).c_str());
  drawLocked();
}

void Progress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  clearLocked();
  // Later calls draw no bar, though print() still writes its lines. A second finish() finds
  // nothing to clear.
  enabled_ = false;
}

void Progress::clearLocked() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void Progress::drawLocked() {
  if (!enabled_) return;
  constexpr int kWidth = 30;
  // With 12 of 40 done, 12 * 30 / 40 = 9 cells are filled; an empty run shows a full bar.
  const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
  std::string bar(static_cast<size_t>(filled), '=');
  if (filled < kWidth) bar += '>';
  bar.resize(kWidth, ' ');
  std::string eta = "";
  if (done_ > 0 && done_ < total_) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
            .count();
    const auto left =
        static_cast<long>(elapsed / done_ * (total_ - done_) + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, ", %ld:%02ld left", left / 60, left % 60);
    eta = buf;
  }
  std::fprintf(stderr, "\r\033[K[%s] %d/%d files%s", bar.c_str(), done_, total_,
               eta.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace filmlook::cli
