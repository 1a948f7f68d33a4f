// One file through the whole command: read, decode, turn upright, resize,
// film look, encode, write.
#pragma once

#include <functional>
#include <string>

#include "cli/options.h"
#include "cli/plan.h"
#include "host/script.h"
#include "look/style.h"

namespace filmlook::cli {

struct RunContext {
  const Options& options;
  const look::StyleBook& styles;
  LaunchOptions launch;
  // Prints a warning line (without the "filmlook: " in front); null: none
  // are printed.
  std::function<void(const std::string&)> warn;
};

struct FileResult {
  int32_t width = 0;  // of the output
  int32_t height = 0;
};

// Processes one job. Throws Error, whose message names the file, for
// anything that goes wrong; the output is then left as it was.
FileResult processFile(Script& script, const Job& job, const RunContext& ctx);

}  // namespace filmlook::cli
