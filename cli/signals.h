// Interrupts: a run stopped by SIGINT, SIGTERM or SIGHUP leaves no temporary
// file.
#pragma once

namespace filmlook::cli {

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary
// files being written and end the process with status 128 + the signal
// number (130, 143, 129). A signal the command was started with ignored
// (nohup, a background job of a script) stays ignored. SIGXFSZ is ignored,
// so that a file-size limit (ulimit -f) makes write() fail with EFBIG,
// which the writer reports and cleans up after, instead of killing the
// process with a partial temporary file left behind. SIGPIPE is ignored
// too: writing to a pipe whose reader has gone is an error of the file
// ("standard output: cannot write: broken pipe", exit status 1).
void installInterruptHandlers();

}  // namespace filmlook::cli
