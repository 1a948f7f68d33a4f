// process: one picture through the whole look, as the filmlook command does
// it for each file: read, check what the output can hold, decode, turn
// upright, resize, the film look, encode, and write atomically. The
// command, the Python module (process_file, process_bytes) and the preview's
// export all run it, so that they give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/script.h"
#include "imageio/imageio.h"
#include "look/geometry.h"
#include "look/resize_picture.h"
#include "look/settings.h"
#include "look/style.h"

namespace filmlook::process {

// What applies to every file of a run.
struct FileSettings {
  look::Settings settings;
  std::optional<look::Geometry> resize;  // none: the picture's own size
  look::PictureResize resizeHow;
  imageio::EncodeOptions encode;
  uint64_t maxPixels = 250'000'000;
  // The limit instead of maxPixels for a picture that is streamed; 0:
  // maxPixels. (The command raises it to what JPEG and PNG can carry when
  // --max-pixels is not given, since memory no longer bounds it.) Either way
  // a picture above maxPixels is streamed only when its compressed bytes
  // could hold its pixels (a PNG's 1032 times their deflate stream, a
  // JPEG's a bit for 64 of them): a header declaring more is refused.
  uint64_t streamedMaxPixels = 0;
  // Bytes of memory a file may take. A JPEG or PNG (in and out) whose
  // picture needs more in memory is streamed instead: decoded twice from
  // its compressed bytes, a first pass for the blurs' reductions and a
  // second into the look's bands, each band encoded as it is done, so that
  // memory no longer depends on the picture's height; a streamed JPEG gets
  // the standard Huffman tables unless the coefficients that optimised ones
  // need fit in it as well. With a resize whose first step averages the
  // picture down, the file is instead read once into that average and
  // graded in memory from there (any output format). 0: defaultMemory(1).
  uint64_t memory = 0;
  bool overwrite = false;  // replace an existing output
  // keep: the look works on the stored values and the profile travels with
  // them. srgb: pictures with a profile other than sRGB are converted to
  // sRGB before the look and tagged sRGB (untagged when the profile is not
  // kept).
  enum class Colour { kKeep, kSrgb } colour = Colour::kKeep;
};

struct Context {
  const FileSettings& options;
  const look::StyleBook& styles;
  LaunchOptions launch;
  // Prints a warning line (without the "filmlook: " in front); null: none
  // are printed.
  std::function<void(const std::string&)> warn;
  // Prints what was chosen for a file and why (streamed or in memory, the
  // Huffman tables), for --verbose; null: nothing.
  std::function<void(const std::string&)> note = {};
  // Whether a picture graded in memory gives its rows' memory back to the
  // system as they are encoded (a JPEG or PNG output), so that the file
  // peaks lower. A run whose next file will take the same memory again
  // leaves it: faulting it in afresh for every file of a batch cost more
  // system time than the file's decoding (8 000 more page faults a 12 MP
  // file).
  bool giveBackRows = true;
};

// The memory a file may take by default when `filesInFlight` files are
// graded at once with `memory` bytes to use: half of it shared among them.
uint64_t memoryShare(uint64_t memory, int filesInFlight);
// The machine's physical memory (4 GiB when it cannot be read).
uint64_t physicalMemory();
// memoryShare() of the physical memory.
inline uint64_t defaultMemory(int filesInFlight) {
  return memoryShare(physicalMemory(), filesInFlight);
}

struct FileResult {
  int32_t width = 0;  // of the output
  int32_t height = 0;
  uint64_t inputBytes = 0;
  uint64_t outputBytes = 0;
};

// `input` ("-": standard input) through the look to `output` ("-": standard
// output) in `format` (none: the input's). Throws Error, whose message
// names the file, for anything that goes wrong; the output is then left as
// it was. An existing output is refused unless options.overwrite, and the
// input itself always ("OUTPUT: is the input itself").
FileResult processFile(Script& script, const std::string& input,
                       const std::string& output,
                       std::optional<imageio::Format> format,
                       const Context& ctx);

// The same for a file held in memory, returning the output file's bytes.
// `name` names the input in messages.
std::vector<uint8_t> processBytes(Script& script,
                                  std::span<const uint8_t> bytes,
                                  std::string_view name,
                                  std::optional<imageio::Format> format,
                                  const Context& ctx,
                                  FileResult* result = nullptr);

// Throws Error "OUTPUT: exists (add --overwrite to replace it)" unless
// `overwrite` or the output is standard output or does not exist. An
// existing output that is no regular file is never replaced, `overwrite`
// or not: "OUTPUT: cannot write: is a named pipe, not a regular file" (also
// a symbolic link, which is not followed, a socket, a device; "is a
// directory").
void checkOverwrite(const std::string& output, bool overwrite);

}  // namespace filmlook::process
