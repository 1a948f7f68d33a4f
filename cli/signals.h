// Interrupts: a run stopped by SIGINT or SIGTERM leaves no temporary file.
#pragma once

namespace filmlook::cli {

// Installs handlers for SIGINT and SIGTERM that remove the temporary files
// being written and end the process with status 128 + the signal number
// (130, 143).
void installInterruptHandlers();

}  // namespace filmlook::cli
