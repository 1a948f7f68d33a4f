// Which output each input goes to, and what must not be written.
#pragma once

#include <cstdint>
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

// Bounds of a --files-from list: a name as long as the longest path the
// system takes; some four million names (256 MiB of text).
inline constexpr size_t kMaxNameBytes = 4096;
inline constexpr size_t kMaxListEntries = size_t{1} << 22;
inline constexpr uint64_t kMaxListBytes = uint64_t{1} << 28;

// The jobs of a run, in input order. Makes the output folder, or the
// folders a template's outputs go to. Throws Error for a run that cannot
// start: no input, no output, several inputs for one output file, a bad
// template, an output folder that cannot be made, unreadable --files-from,
// standard output that is a terminal.
std::vector<Job> planJobs(const Options& options);

// The input's name without folder and extension ("shoot/a.b.jpg": "a.b").
std::string stemOf(const std::string& path);

// An existing output that is no regular file is never replaced (see
// process::checkOverwrite).
using process::checkOverwrite;

// The size of an existing output that is a regular file; empty when there
// is none (or it is standard output). Throws checkOverwrite()'s Error for
// an existing output that is no regular file.
std::optional<uint64_t> existingOutputSize(const std::string& output);

// Throws Error "OUTPUT: cannot write: REASON" when no file can be made in
// the output's folder (missing, not a folder, no permission, read-only).
void checkWritable(const std::string& output);

}  // namespace filmlook::cli
