// The command line of `filmlook`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/shard.h"
#include "imageio/imageio.h"
#include "look/geometry.h"
#include "look/resize_picture.h"
#include "look/settings.h"
#include "process/process_file.h"

namespace filmlook::cli {

// What the command line says. The settings every file gets come first.
struct Options : process::FileSettings {
  std::vector<std::string> inputs;        // "-": standard input
  std::string output;                     // file, folder, template; "-": stdout
  bool outputGiven = false;               // -o/--output (else the last file)
  std::optional<imageio::Format> format;  // --format
  std::string filesFrom;                  // --files-from ("-": standard input)
  bool nullSeparated = false;             // --null: its names end in NUL

  bool styleGiven = false;
  std::vector<std::string> styleFiles;  // --style-file, in order
  std::string lut;                      // --lut
  std::string exportLut;                // --export-lut OUT (.cube or .png)
  bool exportHald = false;              // OUT is .png: a HaldCLUT
  int32_t lutSize = 0;                  // --lut-size; 0: the format's default

  bool qualityGiven = false;  // -q/--quality, which not every format takes
  bool chromaGiven = false;   // --chroma: JPEG, HEIC and AVIF only
  bool compressionGiven = false;  // --compression: TIFF only
  bool speedGiven = false;        // --speed: HEIC and AVIF only

  int jobs = 0;     // -j; 0: chooseRunning() decides
  int threads = 0;  // -t; 0: chooseRunning() decides
  bool skipExisting = false;   // --skip-existing
  std::optional<Shard> shard;  // --shard I/N
  std::string manifest;        // --manifest FILE.jsonl
  bool quiet = false;
  bool verbose = false;
  bool scalar = false;
  bool listStyles = false;
  std::string showStyle;  // --show-style NAME
  std::string contactSheet;              // --contact-sheet OUT
  std::vector<std::string> sheetStyles;  // --styles (empty: every style)
};

// What parsing decided.
enum class ParseResult {
  kRun,    // options are in `out`
  kExit0,  // --help or --version printed
  kUsage,  // a usage error was printed; exit 2
};

// Parses argv. Prints help, version and usage errors itself ("filmlook:
// --vignette 1.5 is outside 0 to 1").
ParseResult parseOptions(int argc, char** argv, Options& out);

// Files in flight and worker threads a stage for a batch of `files` files
// on `cores` cores, where -j and -t gave `jobs` and `threads` (0: not
// given). Unless given: one file in flight a core, at most kMaxChosenJobs
// (each costs its picture and working buffers, about 9 bytes a pixel), and
// the cores shared out among the files in flight (all of them for one
// file). On 15 cores a batch of 12 MP JPEGs ran 2.4 times as fast as with
// two files in flight on every thread, and 8 files in flight as fast as 15
// in half the memory; on 2 cores as fast as before.
struct Running {
  int jobs;
  int threads;
};
inline constexpr int kMaxChosenJobs = 8;
Running chooseRunning(int jobs, int threads, size_t files, int cores);

// The cores this process may run on (its CPU affinity), at least 1.
int usableCores();

}  // namespace filmlook::cli
