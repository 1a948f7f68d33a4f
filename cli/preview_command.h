// `filmlook preview PHOTO...`: the look chooser in the browser.
#pragma once

namespace filmlook::cli {

// Runs the subcommand; argv[0] is "preview". Returns the exit status.
int runPreviewCommand(int argc, char** argv);

}  // namespace filmlook::cli
