// preview: a local web page for choosing a look.
//
// `filmlook preview PHOTO...` decodes each photo once, keeps it and a
// screen-sized copy (at most kScreenSide pixels on the longer side, made as
// `--resize NxN>` would), and serves one page that re-renders the copy on
// every change of a setting. The page's controls come from the settings
// table, so every look setting appears there by itself.
//
// Safety: the server binds 127.0.0.1 unless told otherwise; every request
// must carry the random token of the printed URL (query `t=` or header
// X-Filmlook-Token) and a Host header naming the bound address (against DNS
// rebinding), or it gets 403. It serves only its page, its renders and the
// photos it was started with; no path is ever taken from a request, and
// exports go to a folder fixed at start, never over an input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "look/settings.h"
#include "look/style.h"

namespace filmlook::preview {

inline constexpr int32_t kScreenSide = 2048;
inline constexpr int32_t kThumbSide = 256;

// Writes the full-size picture of `input` with `settings` to `output` by the
// command's own pipeline (atomic, never over an input). Throws Error.
using ExportFn = std::function<void(const std::string& input,
                                    const std::string& output,
                                    const look::Settings& settings)>;

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  int32_t screenSide = kScreenSide;
  // Where exports go; empty: each photo's own folder.
  std::string exportDir;
  // Open the URL in the desktop's browser (when there is a desktop).
  bool open = true;
  int threads = 0;  // launch threads of a render; 0: all
  // Called with the URL once the server listens (tests read it from here;
  // the command prints it).
  std::function<void(const std::string& url)> onListening;
};

// Serves until SIGINT or SIGTERM (or stop()). Throws Error before serving
// for a photo that cannot be read or an address that cannot be bound.
// Returns the exit status for the command: 0 after a clean stop.
int serve(const std::vector<std::string>& photos, const look::StyleBook& styles,
          const ServerOptions& options, ExportFn exportFn);

// The command line that gives `settings` for `input` written to `output`
// (only the settings that differ from their defaults; arguments quoted for
// a POSIX shell where they need it).
std::string commandLine(const std::string& input, const std::string& output,
                        const look::Settings& settings);

// A style file (the --style-file format) that gives the look of `settings`
// as the style `name`: the text of `style` (the settings' style) with
// saturation folded in and the settings a style may hold (grain,
// halation) as its own lines. The settings a style file cannot hold head
// the file as the command line that adds them.
std::string styleFileText(const look::Style& style,
                          const look::Settings& settings,
                          const std::string& name);

// Settings from name/value pairs named as the command's options ("style",
// "vignette", "stretch-x"=auto ...), validated as the command line is.
// Unknown names are refused. Throws Error naming the value.
look::Settings settingsFromPairs(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const look::StyleBook& styles);

}  // namespace filmlook::preview
