// One job of the command through the whole look (process/process_file.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/manifest.h"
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
  // --manifest: each file's record goes there; null: none.
  Manifest* manifest = nullptr;
  // --verbose: what was chosen for a file (streamed or not); null: nothing.
  std::function<void(const std::string&)> note = {};
  // process::Context::giveBackRows for the file.
  bool giveBackRows = true;
};

// Warnings for options that do not apply to output in `format` (-q for PNG
// or TIFF, --chroma 444 for WebP, --compression for anything but TIFF), each
// "warning: ...; ignored".
std::vector<std::string> ignoredOptions(const Options& options,
                                        imageio::Format format);

struct FileResult : process::FileResult {
  // The output existed and --skip-existing kept it: nothing else was done
  // and only outputBytes is set.
  bool skipped = false;
  // SHA-256 of the output file as written, when asked for; empty for
  // standard output.
  std::string sha256;
};

// Processes one job. Throws Error, whose message names the file, for
// anything that goes wrong (a refused job with its refusal); the output is
// then left as it was. With --skip-existing an output that exists as a
// regular file is kept and the job is skipped before its input is read.
FileResult processFile(Script& script, const Job& job, const RunContext& ctx,
                       bool wantDigest = false);

}  // namespace filmlook::cli
