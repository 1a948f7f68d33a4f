// Which output each input goes to, and what must not be written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "imageio/imageio.h"
#include "process/process_file.h"

namespace filmlook::cli {

struct Job {
  std::string input;   // "-": standard input
  std::string output;  // "-": standard output
  // The output's format; empty: the input's (standard output without
  // --format).
  std::optional<imageio::Format> format;
  // Set when the job is refused before it runs (it would write over an
  // input, or over another job's output); the message names the output.
  std::string refused;
};

// The jobs of a run, in input order. Throws Error for a run that cannot
// start: no input, no output, several inputs for one output file, a bad
// template, an output folder that cannot be made, unreadable --files-from.
std::vector<Job> planJobs(const Options& options);

// The input's name without folder and extension ("shoot/a.b.jpg": "a.b").
std::string stemOf(const std::string& path);

using process::checkOverwrite;

}  // namespace filmlook::cli
