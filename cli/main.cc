// filmlook: the film look for whole shoots of JPEG, PNG and WebP photos.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "cli/batch.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/preview_command.h"
#include "cli/printable.h"
#include "cli/signals.h"
#include "host/script.h"
#include "imageio/imageio.h"
#include "look/export_lut.h"
#include "look/lut3d_file.h"
#include "look/settings.h"
#include "look/style.h"
#include "runtime/error.h"
#include "runtime/thread_pool.h"
#include "script/simd.h"
#include "sheet/contact_sheet.h"

namespace filmlook::cli {
namespace {

// The style --lut makes: a 1-D .cube gives the style's curves; a 3-D LUT
// (.cube or HaldCLUT picture) goes after the curves of --style, neutral by
// default.
look::Style lutStyle(const Options& o, const look::StyleBook& book) {
  if (!look::isLut3dFile(o.lut)) {
    if (o.styleGiven) {
      throw Error("--lut and --style both choose the style; give one");
    }
    return look::importCube(o.lut);
  }
  look::Style s = book.get(o.styleGiven ? o.settings.style : "neutral");
  look::Lut3dFile file = look::readLut3d(o.lut);
  s.name = look::styleNameFromPath(o.lut);
  s.description = file.title.empty() ? "3-D LUT " + o.lut : file.title;
  s.lut = std::make_shared<const lut3d::Lattice>(std::move(file.lattice));
  s.lutFile = o.lut;
  return s;
}

// --export-lut: the colour part of the look as a .cube or HaldCLUT file.
int exportLut(const Options& o, const look::StyleBook& styles) {
  checkOverwrite(o.exportLut, o.overwrite);
  const bool hald = o.exportHald;
  if (o.scalar) script::forceScalar(true);
  Script script;
  const lut3d::Lattice lattice = look::lookLattice(
      script, o.settings, styles, hald ? o.lutSize * o.lutSize : o.lutSize,
      {.threads = o.threads});
  if (hald) {
    imageio::Image image;
    image.pixels = look::haldPixels(lattice);
    imageio::EncodeOptions enc;
    enc.keepExif = enc.keepXmp = enc.keepIcc = false;
    imageio::writeImage(o.exportLut, image, imageio::Format::kPng, enc);
  } else {
    const std::string text =
        look::cube3dText(lattice, "filmlook " + o.settings.style);
    imageio::writeFileAtomic(
        o.exportLut,
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  if (!o.quiet)
    std::fprintf(stderr, "filmlook: wrote %s\n", o.exportLut.c_str());
  return 0;
}

// The built-in styles with those of --style-file and --lut; chooses the
// style a file brings when the command line names none.
look::StyleBook loadStyles(Options& o) {
  look::StyleBook book = look::StyleBook::builtin();
  std::vector<std::string> added;
  for (const std::string& path : o.styleFiles) {
    for (look::Style& s : look::loadStyleFile(path)) {
      if (book.find(s.name) != nullptr) {
        throw Error(path + ": style \"" + s.name +
                    "\" is already defined (built-in or an earlier file)");
      }
      added.push_back(s.name);
      book.add(std::move(s));
    }
  }
  if (!o.lut.empty()) {
    look::Style s = lutStyle(o, book);
    s.name = book.freeName(s.name);
    o.settings.style = s.name;
    book.add(std::move(s));
  } else if (!o.styleGiven && added.size() == 1) {
    o.settings.style = added.front();
  } else if (!o.styleGiven && added.size() > 1 && !o.listStyles &&
             o.showStyle.empty() && o.contactSheet.empty()) {
    std::string names;
    for (const std::string& n : added) names += (names.empty() ? "" : ", ") + n;
    throw Error("--style-file brings " + std::to_string(added.size()) +
                " styles (" + names + "): choose one with --style");
  }
  book.get(o.settings.style);  // an unknown --style fails here, before work
  return book;
}

// --contact-sheet: the one input in every style, in one picture.
int writeContactSheet(const Options& o, const look::StyleBook& styles) {
  if (o.inputs.size() != 1) {
    throw Error("--contact-sheet takes one photo (" +
                std::to_string(o.inputs.size()) + " given)");
  }
  const imageio::Format format = imageio::formatFromPath(o.contactSheet);
  checkOverwrite(o.contactSheet, o.overwrite);
  if (imageio::sameFile(o.inputs[0], o.contactSheet)) {
    throw Error(o.contactSheet + ": is the photo itself");
  }
  imageio::DecodeOptions decode;
  decode.maxPixels = o.maxPixels;
  imageio::Image photo = imageio::readImage(o.inputs[0], decode);
  imageio::applyOrientation(photo);
  Script script;
  sheet::SheetOptions so;
  so.launch.threads = o.threads;
  imageio::Image out;
  out.pixels = sheet::contactSheet(script, photo.pixels, styles, o.sheetStyles,
                                   o.settings, so);
  imageio::EncodeOptions enc = o.encode;
  enc.keepExif = enc.keepXmp = enc.keepIcc = false;
  imageio::writeImage(o.contactSheet, out, format, enc);
  if (!o.quiet) {
    std::fprintf(stderr, "filmlook: wrote %s\n",
                 printable(o.contactSheet).c_str());
  }
  return 0;
}

// The style in the style-file format, each line made printable.
void showStyle(const look::Style& style) {
  const std::string text = look::formatStyle(style);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::printf("%s\n", printable(line).c_str());
    at = end + 1;
  }
}

void listStyles(const look::StyleBook& book) {
  for (const look::Style& s : book.styles()) {
    std::printf("%-12s %s\n", s.name.c_str(),
                printable(s.description).c_str());
  }
}

// Folders the outputs go to, for clearing temporaries of killed runs.
std::set<std::string> outputFolders(const std::vector<Job>& jobs) {
  std::set<std::string> dirs;
  for (const Job& j : jobs) {
    if (j.output == "-") continue;
    const std::filesystem::path parent =
        std::filesystem::path(j.output).parent_path();
    dirs.insert(parent.empty() ? "." : parent.string());
  }
  return dirs;
}

// The codecs' and the look's working buffers (the JPEG encoder's
// coefficients alone are 2 bytes a pixel) are freed at the end of each file
// and asked for again by the next. glibc maps blocks above its mmap
// threshold on their own and unmaps them when freed, so each file faulted
// them in afresh, page by page (11 500 faults and 20 ms of system time a
// file at 12 MP). With the threshold at its most (32 MiB) and the heap
// trimmed only above 64 MiB of free space, they stay in each thread's heap
// for its next file: 745 faults a file, and a batch's peak memory that of
// its files in flight as before (a 12 MP JPEG -> JPEG: 105 MB, -j 1).
// Pictures are the runtime's, kept for the next picture of their size.
void keepWorkingBuffersForTheNextFile() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int run(int argc, char** argv) {
  keepWorkingBuffersForTheNextFile();
  if (argc > 1 && std::string_view(argv[1]) == "preview") {
    return runPreviewCommand(argc - 1, argv + 1);
  }
  Options o;
  switch (parseOptions(argc, argv, o)) {
    case ParseResult::kExit0:
      return 0;
    case ParseResult::kUsage:
      return 2;
    case ParseResult::kRun:
      break;
  }
  const float applied =
      look::brightnessOfRow(look::brightnessRow(o.settings.brightness));
  if (applied != o.settings.brightness && !o.quiet) {
    std::fprintf(stderr,
                 "filmlook: warning: --brightness %s runs as %s (brightness "
                 "moves in steps of %s)\n",
                 look::formatSettingValue(o.settings.brightness).c_str(),
                 look::formatSettingValue(applied).c_str(),
                 look::formatSettingValue(look::kBrightnessStep).c_str());
  }
  look::StyleBook styles;
  std::vector<Job> jobs;
  std::unique_ptr<Manifest> manifest;
  try {
    styles = loadStyles(o);
    if (o.listStyles) {
      listStyles(styles);
      return 0;
    }
    if (!o.showStyle.empty()) {
      showStyle(styles.get(o.showStyle));
      return 0;
    }
    if (o.contactSheet.empty() && o.exportLut.empty()) jobs = planJobs(o);
    if (!o.manifest.empty()) manifest = std::make_unique<Manifest>(o.manifest);
  } catch (const Error& e) {
    std::fprintf(stderr, "filmlook: %s\n", printable(e.what()).c_str());
    return 2;
  }
  if (!o.exportLut.empty()) {
    try {
      return exportLut(o, styles);
    } catch (const Error& e) {
      std::fprintf(stderr, "filmlook: %s\n", e.what());
      return 1;
    }
  }
  if (!o.contactSheet.empty()) {
    try {
      return writeContactSheet(o, styles);
    } catch (const Error& e) {
      std::fprintf(stderr, "filmlook: %s\n", printable(e.what()).c_str());
      return 1;
    }
  }
  installInterruptHandlers();
  for (const std::string& dir : outputFolders(jobs)) {
    imageio::removeStaleTemporaries(dir);
  }
  if (o.scalar) script::forceScalar(true);
  if (o.verbose) {
    std::fprintf(stderr, "filmlook: kernels run with %s\n",
                 script::simdTargetName());
    ThreadPool& pool = ThreadPool::shared();
    if (pool.concurrency() < pool.requested()) {
      const int n = pool.concurrency();
      std::fprintf(stderr,
                   "filmlook: the system let %d of %d worker threads start; "
                   "each stage runs on up to %d thread%s\n",
                   n - 1, pool.requested() - 1, n, n == 1 ? "" : "s");
    }
  }
  const Running running =
      chooseRunning(o.jobs, o.threads, jobs.size(), usableCores());
  o.jobs = running.jobs;
  o.threads = running.threads;
  if (o.memory == 0) {
    const uint64_t usable = usableMemory();
    o.memory = process::memoryShare(
        usable != 0 ? usable : process::physicalMemory(),
        static_cast<int>(std::min<size_t>(jobs.size(), o.jobs)));
  }
  RunContext ctx{o, styles, {}, {}, manifest.get()};
  ctx.launch.threads = o.threads;
  int status = runBatch(jobs, ctx);
  if (manifest) {
    try {
      manifest->sync();
    } catch (const Error& e) {
      std::fprintf(stderr, "filmlook: %s\n", printable(e.what()).c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace
}  // namespace filmlook::cli

int main(int argc, char** argv) {
  try {
    return filmlook::cli::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filmlook: %s\n", filmlook::cli::printable(e.what()).c_str());
    return 1;
  }
}
