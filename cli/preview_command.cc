/*
 * Turns the command line into server options and a style book, hands both with the photos to
 * preview::serve and returns its status. The listen address and the style files are checked first,
 * so bad input ends with status 2 before a server starts. Exports come back through a callback
 * that builds a one-file job and runs it through processFile. That callback and the server share
 * one style book.
 */
#include "cli/preview_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/plan.h"
#include "cli/printable.h"
#include "cli/process.h"
#include "host/script.h"
#include "imageio/imageio.h"
#include "look/style.h"
#include "preview/preview.h"
#include "runtime/error.h"

namespace filmlook::cli {
namespace {

// "ADDR:PORT", "[v6]:PORT" or ":PORT".
void parseListen(const std::string& text, preview::ServerOptions& o) {
  // The last colon splits the text, since an IPv6 address holds colons of its own: "[::1]:8080"
  // gives host "[::1]", whose brackets are then dropped, and port "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    throw Error("--listen \"" + text + "\" is not ADDR:PORT");
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // An empty host, as in ":8080", leaves o.host as it was.
  if (!host.empty()) o.host = host;
  // At most five digits reach std::stoi, so it can neither throw nor overflow; 65536 fails the
  // last test.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    throw Error("--listen \"" + text + "\": port \"" + port +
                "\" is not 0 to 65535");
  }
  o.port = std::stoi(port);
}

}  // namespace

int runPreviewCommand(int argc, char** argv) {
  CLI::App app(
      "filmlook preview: a page in the browser that shows the photos with "
      "the look as its settings change; export writes the full-size file.\n\n"
      "  filmlook preview photo.jpg\n"
      "  filmlook preview shoot/*.jpg --listen 127.0.0.1:8080 --no-open\n",
      "filmlook preview");
  std::vector<std::string> photos;
  app.add_option("photos", photos, "the photos to choose a look for")
      ->required();
  std::string listen = "127.0.0.1:0";
  app.add_option("--listen", listen,
                 "address and port to serve on; port 0 takes a free one "
                 "[default 127.0.0.1:0]")
      ->type_name("ADDR:PORT");
  bool noOpen = false;
  app.add_flag("--no-open", noOpen, "print the URL only; open no browser");
  preview::ServerOptions so;
  app.add_option("--preview-size", so.screenSide,
                 "longer side of the picture the page shows [default 2048]")
      ->check(CLI::Range(16, 8192));
  app.add_option("--export-dir", so.exportDir,
                 "folder the page's exports go to [default: each photo's "
                 "own folder]")
      ->type_name("DIR");
  std::vector<std::string> styleFiles;
  // One value per occurrence keeps a photo that follows the file name from being taken as a style
  // file. The policy set last, TakeAll, is the one that holds, so repeats add up.
  app.add_option("--style-file", styleFiles,
                 "add the styles of a style file (repeat for several)")
      ->type_name("FILE")
      ->take_last()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
  app.add_option("-t,--threads", so.threads,
                 "worker threads of a render [default 0: every hardware "
                 "thread]")
      ->check(CLI::Range(0, 1024));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error; --help gives 0, and every other code becomes 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  look::StyleBook styles = look::StyleBook::builtin();
  try {
    parseListen(listen, so);
    for (const std::string& path : styleFiles) {
      for (look::Style& s : look::loadStyleFile(path)) {
        if (styles.find(s.name) != nullptr) {
          throw Error(path + ": style \"" + s.name +
                      "\" is already defined (built-in or an earlier file)");
        }
        styles.add(std::move(s));
      }
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "filmlook: %s\n", printable(e.what()).c_str());
    return 2;
  }
  so.open = !noOpen;
  so.onListening = [](const std::string& url) {
    std::printf("filmlook: preview at %s (Ctrl-C stops)\n", url.c_str());
    // Output to a pipe is buffered and serve() keeps running, so without the flush the URL could
    // stay unseen.
    std::fflush(stdout);
  };
  const int threads = so.threads;
  // An export is one file through the command's own pipeline.
  auto exportFile = [&styles, threads](const std::string& input,
                                       const std::string& output,
                                       const look::Settings& settings) {
    // ctx holds o and styles by reference, so both must outlive the processFile call. Options, job
    // and script are made anew for each export, so no settings carry over from one to the next.
    Options o;
    o.settings = settings;
    o.styleGiven = true;
    RunContext ctx{o, styles, {}, [](const std::string& w) {
      std::fprintf(stderr, "filmlook: %s\n", printable(w).c_str());
    }};
    ctx.launch.threads = threads;
    Job job;
    job.input = input;
    job.output = output;
    job.format = imageio::formatFromPath(output);
    Script script;
    processFile(script, job, ctx);
  };
  try {
    return preview::serve(photos, styles, so, exportFile);
  } catch (const Error& e) {
    std::fprintf(stderr, "filmlook: %s\n", printable(e.what()).c_str());
    return 1;
  }
}

}  // namespace filmlook::cli
