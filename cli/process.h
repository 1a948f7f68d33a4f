// One job of the command through the whole look (process/process_file.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/plan.h"
#include "host/script.h"
#include "look/style.h"
#include "process/process_file.h"

namespace filmlook::cli {

struct RunContext {
  const Options& options;
  const look::StyleBook& styles;
  LaunchOptions launch;
  // Prints a warning line (without the "filmlook: " in front); null: none
  // are printed. runBatch() prints each distinct line once.
  std::function<void(const std::string&)> warn;
};

using process::FileResult;

// Warnings for options that do not apply to output in `format` (-q for PNG
// or TIFF, --chroma 444 for WebP, --compression for anything but TIFF), each
// "warning: ...; ignored".
std::vector<std::string> ignoredOptions(const Options& options,
                                        imageio::Format format);

// Processes one job. Throws Error, whose message names the file, for
// anything that goes wrong (a refused job with its refusal); the output is
// then left as it was.
FileResult processFile(Script& script, const Job& job, const RunContext& ctx);

}  // namespace filmlook::cli
