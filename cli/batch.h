// Running the jobs of a command: several files in flight, progress,
// summary.
#pragma once

#include <vector>

#include "cli/plan.h"
#include "cli/process.h"
#include "host/script.h"

namespace filmlook::cli {

// Runs every job with options.jobs files in flight (each file's module
// stages take the script's lock, so their launches run one at a time while
// other files decode and encode). A failed file is reported on its own line
// ("filmlook: photo.jpg: truncated JPEG data") and does not stop the
// others. Returns the exit status: 0 when every file was done, 1 otherwise;
// the summary names the failures.
int runBatch(Script& script, const std::vector<Job>& jobs,
             const RunContext& ctx);

}  // namespace filmlook::cli
