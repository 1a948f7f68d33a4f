// Running the jobs of a command: several files in flight, progress,
// summary.
#pragma once

#include <vector>

#include "cli/plan.h"
#include "cli/process.h"

namespace filmlook::cli {

// Runs every job with options.jobs files in flight, each worker thread on a
// Script of its own, so the files' module stages run at the same time as
// each other's and as other files' decoding and encoding. A failed file is reported on its own line
// ("filmlook: photo.jpg: truncated JPEG data") and does not stop the
// others. Returns the exit status: 0 when every file was done, 1 otherwise;
// the summary names the failures.
int runBatch(const std::vector<Job>& jobs, const RunContext& ctx);

}  // namespace filmlook::cli
