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

// A 12-megapixel JPEG in flight peaks near 110 MB: its picture, its
// encoder's coefficients and the look's working buffers.
inline constexpr uint64_t kBytesAFileInFlight = uint64_t{128} << 20;
// The files in flight chosen keep within 1 / kMemoryShare of the memory.
inline constexpr uint64_t kMemoryShare = 4;
// Files in flight chosen when the memory is not known.
inline constexpr int kMaxJobsMemoryUnknown = 8;
// The most files in flight, given or chosen.
inline constexpr int kMaxJobs = 64;

// Files in flight and worker threads a stage for a batch of `files` files
// on `cores` cores with `memory` bytes the process may use (0: not known),
// where -j and -t gave `jobs` and `threads` (0: not given). Unless given:
// up to one file in flight a core, as many as a quarter of the memory holds
// at kBytesAFileInFlight each, then as few as take the files in the same
// number of turns (48 files on 15 cores: 12 in flight, four files each);
// and the cores shared out among the files in flight, to the nearest whole
// thread (all of them for one file). On 15 cores, 48 files of 12 MP: 15 in
// flight with a thread a stage took 0.64 s where 8 took 0.73 with one
// thread a stage and 0.74 with two (load average 11); 12 in flight with
// one thread 0.72 s, 0.88 x djpeg | cjpeg, as 15 did in two thirds of the
// system time, and with two threads (15 / 12 rounded up) 0.76 s (load 20);
// on 2 cores two in flight, as before.
struct Running {
  int jobs;
  int threads;
};
Running chooseRunning(int jobs, int threads, size_t files, int cores,
                      uint64_t memory);

// The cores this process may run on (its CPU affinity), at least 1.
int usableCores();

// Bytes of memory this process may use: the physical memory, or less where
// its control group (cgroup v2 memory.max, its own or a parent's) sets a
// lower limit; 0 when neither can be read.
uint64_t usableMemory();

// chooseRunning() with the memory this process may use.
inline Running chooseRunning(int jobs, int threads, size_t files, int cores) {
  return chooseRunning(jobs, threads, files, cores, usableMemory());
}

}  // namespace filmlook::cli
