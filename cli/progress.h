// The progress bar on standard error.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace filmlook::cli {

// Draws "[=====>    ] 12/40 files, 0:42 left" on one line of standard
// error, redrawn as files finish. Disabled unless standard error is a
// terminal and `wanted`; messages go through print() so they do not tear
// the bar. Thread-safe.
class Progress {
 public:
  Progress(int total, bool wanted);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more file finished (done or failed).
  void fileDone();
  // Writes `line` (no newline) on its own line of standard error, through
  // printable().
  void print(const std::string& line);
  // Removes the bar.
  void finish();

 private:
  void drawLocked();
  void clearLocked();

  std::mutex mutex_;
  int total_;
  int done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace filmlook::cli
