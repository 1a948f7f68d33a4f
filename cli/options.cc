/*
 * Turns the command line into an Options value and works out how much of the machine a batch may
 * use. parseOptions() declares the options and lets CLI11 fill some fields of `out` directly and
 * the rest into local strings; a second step converts those strings and checks combinations that
 * CLI11 was not told about. A CLI::ParseError in the first step or an Error in the second becomes
 * one message on stderr and ParseResult::kUsage. chooseRunning() is plain arithmetic on its
 * arguments, while usableCores() and usableMemory() ask the system for the numbers it needs.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>

#include <unistd.h>

#include "cli/printable.h"
#include "look/export_lut.h"
#include "look/text_file.h"
#include "runtime/error.h"
#include "runtime/thread_pool.h"

#ifndef FILMLOOK_VERSION
// A build that defines this must give a string literal, since --version appends it to a
// std::string.
#define FILMLOOK_VERSION "unknown"
#endif

namespace filmlook::cli {
namespace {

// Default and limits are read from the setting itself, so the help follows a changed range without
// an edit here.
std::string settingHelp(const look::NumberSetting& n) {
  return std::string(n.help) + " [default " +
         look::formatSettingValue(n.defaultValue) + ", " +
         look::formatSettingValue(n.min) + " to " +
         look::formatSettingValue(n.max) + "]";
}

// Reads a setting's text ("0.4", or "auto" where the default is automatic).
void setNumber(const look::NumberSetting& n, const std::string& text,
               look::Settings& s) {
  // "auto" is a keyword only for a setting without a fixed default, where it stores an empty
  // value. For the others the word goes on to the number parser like any other text.
  if (text == "auto" && !n.defaultValue) {
    n.set(s, std::nullopt);
    return;
  }
  double v = 0.0;
  if (!look::parseFiniteNumber(text, v)) {
    throw Error("--" + std::string(n.option) + " \"" + text +
                "\" is not a number" + (n.defaultValue ? "" : " or auto"));
  }
  // The limits in `n` are not checked here; parseOptions() calls look::validate() once the last
  // setting is stored.
  n.set(s, static_cast<float>(v));
}

void setKeep(const std::string& list, imageio::EncodeOptions& e) {
  // The list is exhaustive, so all three are cleared before any is set: "exif,icc" ends with
  // keepXmp false. "none" merely adds nothing, so "none,exif" still keeps EXIF.
  e.keepExif = e.keepXmp = e.keepIcc = false;
  for (const std::string_view item : look::splitWords(list, ",")) {
    if (item == "exif") {
      e.keepExif = true;
    } else if (item == "xmp") {
      e.keepXmp = true;
    } else if (item == "icc") {
      e.keepIcc = true;
    } else if (item != "none") {
      throw Error("--keep \"" + std::string(item) +
                  "\" is not one of exif, xmp, icc, none");
    }
  }
}

// "17, 33 or 65".
std::string sizeList(std::span<const int32_t> sizes) {
  std::string list;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The separator goes in front of each number and depends on its position: 17, 33, 65 gives
    // "17", then ", 33", then " or 65". The first test comes before the last-item test so that a
    // list of one gets no " or ".
    list += (i == 0                  ? ""
             : i + 1 == sizes.size() ? " or "
                                     : ", ") +
            std::to_string(sizes[i]);
  }
  return list;
}

// --export-lut's format and --lut-size.
void checkLutExport(Options& out) {
  if (out.exportLut.empty()) {
    // A lutSize of 0 stands for "not given"; any other value without --export-lut is refused, not
    // ignored.
    if (out.lutSize != 0) throw Error("--lut-size is for --export-lut");
    return;
  }
  // Relies on parseOptions() having moved the positional names into out.inputs already.
  if (!out.inputs.empty() || !out.filesFrom.empty()) {
    throw Error("--export-lut takes no photos");
  }
  std::string ext = std::filesystem::path(out.exportLut).extension().string();
  // Only this copy is lowered, so OUT.PNG is accepted and the file keeps the spelling the user
  // gave. The cast to unsigned char is needed because std::tolower is undefined for negative
  // values, which bytes of a UTF-8 name can be.
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool hald = ext == ".png";
  out.exportHald = hald;
  if (!hald && ext != ".cube") {
    throw Error("--export-lut " + out.exportLut +
                ": use .cube, or .png for a HaldCLUT");
  }
  // Both arms are made spans so that the conditional has one type even if the two arrays differ in
  // length.
  const std::span<const int32_t> sizes =
      hald ? std::span<const int32_t>(look::kHaldExportLevels)
           : std::span<const int32_t>(look::kCubeExportSizes);
  // The default is filled in before the check below, so it has to be in its own list or a plain
  // --export-lut would fail. Callers then find the actual size in out.lutSize and need not know
  // the defaults.
  if (out.lutSize == 0) {
    out.lutSize =
        hald ? look::kDefaultHaldExportLevel : look::kDefaultCubeExportSize;
  }
  if (std::find(sizes.begin(), sizes.end(), out.lutSize) == sizes.end()) {
    throw Error(
        "--lut-size " + std::to_string(out.lutSize) + ": " +
        (hald ? "a HaldCLUT export takes level " : "a .cube export takes ") +
        sizeList(sizes));
  }
}

uint64_t parseMaxPixels(const std::string& text) {
  uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // std::from_chars takes no leading space or sign, stops at the first non-digit and reports a
  // number beyond 64 bits as an error. Comparing r.ptr with the end therefore refuses "12M" or
  // "1e6", which would otherwise pass as 12 and 1.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v == 0) {
    throw Error("--max-pixels \"" + text +
                "\" is not a whole number of pixels from 1");
  }
  return v;
}

// --memory: a whole number of bytes, or of KiB, MiB, GiB or TiB with the
// suffix K, M, G or T (any case; "512M", "4G").
uint64_t parseMemory(const std::string& text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  int shift = 0;
  // Exactly one character is left after the digits, so it must be a suffix; "4GB" leaves two and
  // fails in the branch below. A shift of -1 marks text that is not a size.
  if (r.ec == std::errc() && r.ptr + 1 == end) {
    switch (*r.ptr) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      case 't': case 'T': shift = 40; break;
      default: shift = -1;
    }
  } else if (r.ec != std::errc() || r.ptr != end) {
    shift = -1;
  }
  // The negative shift is tested first because shifting by it would be undefined. The last test
  // catches overflow before it happens: "4G" is 4 << 30 = 4294967296, while "16777216T" would be
  // 2^64 and is refused, as UINT64_MAX >> 40 is 16777215.
  if (shift < 0 || v == 0 || v > (UINT64_MAX >> shift)) {
    throw Error("--memory \"" + text +
                "\" is not a size from 1 byte (a number of bytes, or with K, "
                "M, G or T: 512M, 4G)");
  }
  return v << shift;
}

}  // namespace

// Expects a freshly made `out`: fields bound to an option keep what they hold when the option is
// not given, and the help prints out.maxPixels as the default. After kUsage `out` may be partly
// filled and should not be used.
ParseResult parseOptions(int argc, char** argv, Options& out) {
  CLI::App app(
      "filmlook: gives photographs a film look (vignette, glow, saturation, "
      "tone curve).\n\n"
      "  filmlook photo.jpg out.jpg\n"
      "  filmlook photo.jpg out.jpg --style faded --vignette 0.6 --glow 0.4\n"
      "  filmlook shoot/*.jpg -o graded/ -j 4\n"
      "  filmlook photo.png out.jpg --resize 1600x --quality 92\n"
      "  find shoot -name '*.jpg' | filmlook --files-from - -o "
      "'graded/%s.webp'\n",
      "filmlook");
  app.set_version_flag("--version",
                       std::string("filmlook ") + FILMLOOK_VERSION);
  app.get_formatter()->column_width(34);

  std::vector<std::string> files;
  // The output name may be among these; planJobs() takes the last one off when -o was not given.
  app.add_option("files", files,
                 "input pictures (JPEG, PNG, WebP, TIFF, HEIC, AVIF; - "
                 "for standard input); "
                 "without -o the last one is the output");
  app.add_option(
      "-o,--output", out.output,
      "output: a file, a folder (ending in / or existing; made if "
      "missing), or a name template where %s is the input's name "
      "without its extension (graded/%s.jpg); - for standard output");
  std::string format;
  app.add_option("--format", format,
                 "output format where the output name does not give one (a "
                 "folder, standard output) [default: the input's]")
      ->check(CLI::IsMember({"jpeg", "jpg", "png", "webp", "tiff", "tif",
                             "heic", "heif", "avif"}));
  CLI::Option* filesFrom = app.add_option(
      "--files-from", out.filesFrom,
      "read input names from FILE, one a line (- for standard input), as "
      "find prints them");
  app.add_flag("--null", out.nullSeparated,
               "the names of --files-from end in a NUL byte, not a newline, "
               "as find -print0 writes them")
      ->needs(filesFrom);

  auto* look = app.add_option_group("Look");
  std::string style;
  look->add_option("--style", style,
                   std::string(look::kStyleHelp) + " [default " +
                       std::string(look::kDefaultStyle) + "]");
  // A CLI11 option bound to a vector goes on taking the arguments after it. One value for each
  // use, with no extra arguments, keeps "--style-file a photo.jpg out.jpg" from swallowing the
  // pictures; repeating the option still appends.
  look->add_option("--style-file", out.styleFiles,
                   "add the styles of a style file (format: README, or "
                   "--show-style classic); with one style and no --style, "
                   "that style is used, with several --style must choose; "
                   "repeat the option for several files")
      ->type_name("FILE")
      ->expected(1)
      ->allow_extra_args(false);
  look->add_option("--lut", out.lut,
                   "a 1-D .cube LUT: the style's curves (fade: towards its "
                   "faded print); a 3-D .cube or a HaldCLUT picture: applied "
                   "after the curves of --style [default neutral], mixed by "
                   "--lut-strength")
      ->type_name("FILE");
  look->add_option("--export-lut", out.exportLut,
                   "write the colour part of the look (all but vignette, glow, "
                   "grain and halation) as a 3-D LUT for other programs, OUT.cube or "
                   "OUT.png (HaldCLUT), and exit")
      ->type_name("OUT");
  look->add_option(
          "--lut-size", out.lutSize,
          "lattice of --export-lut: " + sizeList(look::kCubeExportSizes) +
              " points a side for .cube [default " +
              std::to_string(look::kDefaultCubeExportSize) +
              "]; HaldCLUT level " + sizeList(look::kHaldExportLevels) +
              " [default " + std::to_string(look::kDefaultHaldExportLevel) +
              "]")
      ->type_name("N");
  // CLI11 keeps a reference to each string until parse() runs. std::map leaves its elements in
  // place as more are added; a growing vector would leave those references dangling.
  std::map<std::string, std::string> numbers;
  // Keeps the address of each setting for the second step, so look::numberSettings() must hand out
  // entries that outlive the loop below.
  std::vector<std::pair<const look::NumberSetting*, CLI::Option*>> numberOpts;
  for (const look::NumberSetting& n : look::numberSettings()) {
    // Bound as text, not as a number, because "auto" must get through to setNumber().
    CLI::Option* o =
        look->add_option("--" + std::string(n.option),
                         numbers[std::string(n.option)], settingHelp(n));
    o->type_name(n.defaultValue ? "NUMBER" : "NUMBER|auto");
    numberOpts.emplace_back(&n, o);
  }

  auto* size = app.add_option_group("Size");
  std::string geometry;
  size->add_option("--resize", geometry,
                   "resize before the look: WxH (fit inside), Wx, xH, WxH! "
                   "(exact), P% (scale); a trailing > only shrinks, < only "
                   "enlarges")
      ->type_name("GEOMETRY");
  // For this and the other word options below, the initial value is the default in effect, so it
  // must agree with the help text beside it.
  std::string filter = "bilinear";
  size->add_option("--filter", filter, "resize filter [default bilinear]")
      ->check(CLI::IsMember({"bilinear", "nearest"}));
  std::string wrap = "clamp";
  size->add_option("--wrap", wrap,
                   "how the resize samples beyond the edges [default clamp]")
      ->check(CLI::IsMember({"clamp", "repeat", "mirror"}));

  auto* enc = app.add_option_group("Output");
  // The option is kept so that count() can tell an explicit "-q 90" from no -q at all, which the
  // value alone cannot. The same goes for --chroma, --compression and --speed.
  CLI::Option* quality =
      enc->add_option("-q,--quality", out.encode.quality,
                      "JPEG, lossy WebP, HEIC and AVIF quality; PNG, TIFF "
                      "and lossless WebP have none (a warning says so) "
                      "[default 90, 1 to 100]")
          ->check(CLI::Range(1, 100));
  std::string chroma = "420";
  CLI::Option* chromaOpt =
      enc->add_option("--chroma", chroma,
                      "JPEG, HEIC and AVIF chroma subsampling: 420, 422 or "
                      "444; lossy WebP is always 420 (a warning says so) "
                      "[default 420]")
          ->check(CLI::IsMember({"420", "422", "444"}));
  enc->add_flag("--lossless", out.encode.lossless, "lossless WebP");
  std::string compression = "deflate";
  CLI::Option* compressionOpt =
      enc->add_option("--compression", compression,
                      "TIFF compression: none, lzw or deflate [default "
                      "deflate]")
          ->check(CLI::IsMember({"none", "lzw", "deflate"}));
  CLI::Option* speedOpt = enc->add_option("--speed", out.encode.speed,
                  "HEIC and AVIF encoder speed: 0 (slowest, smallest) to 9 "
                  "(fastest) [default: the encoder's, AVIF 6, HEIC 3]")
      ->check(CLI::Range(0, 9));
  std::string background = "white";
  enc->add_option("--background", background,
                  "JPEG has no transparency: a transparent picture is laid "
                  "over this colour (white, black, grey, #RRGGBB or #RGB) "
                  "[default white]")
      ->type_name("COLOUR");
  std::string colour = "keep";
  enc->add_option("--colour", colour,
                  "keep: the look works on the stored colours, whose ICC "
                  "profile goes with them; srgb: convert them to sRGB "
                  "first (perceptual) and tag the output sRGB [default keep]")
      ->check(CLI::IsMember({"keep", "srgb"}));
  bool strip = false;
  CLI::Option* stripOpt = enc->add_flag(
      "--strip", strip, "drop EXIF, XMP and the ICC profile (kept by default)");
  std::string keep;
  enc->add_option("--keep", keep,
                  "keep only these metadata: a comma list of exif, xmp, icc "
                  "(or none); one the output cannot carry is then an error, "
                  "not left out with a warning")
      ->type_name("LIST")
      ->excludes(stripOpt);

  auto* run = app.add_option_group("Running");
  // In the help text * binds before >>, so the figure is 4 * 128 MiB shifted down to "512". The
  // range starts at 0 so that "-j 0" can ask for the automatic choice by name.
  run->add_option("-j,--jobs", out.jobs,
                  "files in flight: decoding and encoding overlap the looks "
                  "of others, 1 to " + std::to_string(kMaxJobs) +
                      " [default 0: one a core, at most one for each " +
                      std::to_string(kMemoryShare * kBytesAFileInFlight >> 20) +
                      " MiB of memory]")
      ->check(CLI::Range(0, kMaxJobs));
  run->add_option("-t,--threads", out.threads,
                  "worker threads of each stage [default 0: the cores shared "
                  "out among the files in flight]")
      ->check(CLI::Range(0, 1024));
  CLI::Option* overwrite =
      run->add_flag("--overwrite", out.overwrite, "replace existing outputs");
  run->add_flag("--skip-existing", out.skipExisting,
                "count an existing output as done and keep it: a rerun of "
                "an interrupted batch does only what is left")
      ->excludes(overwrite);
  std::string shard;
  run->add_option("--shard", shard,
                  "do the I-th of N parts of the inputs (1 <= I <= N), split "
                  "by a hash of each name: N runs given the same list do "
                  "each file once")
      ->type_name("I/N");
  run->add_option("--manifest", out.manifest,
                  "append one JSON line a file to FILE: input, output, "
                  "status (done, skipped, failed), sizes, the output's "
                  "SHA-256 and milliseconds, or the error")
      ->type_name("FILE.jsonl");
  // Text, so that an empty string can mean "not given": only then is the limit for streamed
  // pictures lifted further down.
  std::string maxPixels;
  run->add_option("--max-pixels", maxPixels,
                  "refuse pictures above this many pixels, before decoding "
                  "them [default " + std::to_string(out.maxPixels) +
                      "; for a streamed JPEG or PNG (--memory) what the "
                      "format carries]")
      ->type_name("PIXELS");
  std::string memory;
  run->add_option("--memory", memory,
                  "the memory a file may take: a JPEG or PNG whose picture "
                  "needs more is streamed (decoded twice, encoded band by "
                  "band; a JPEG then gets standard Huffman tables unless "
                  "optimised ones fit too; a --resize that averages reads "
                  "it once into its average) [default half the memory the "
                  "process may use, shared among the files in flight]")
      ->type_name("LIMIT");
  run->add_flag("--quiet", out.quiet,
                "no progress bar and no summary; "
                "errors only");
  run->add_flag("-v,--verbose", out.verbose,
                "a line for every file done, and the instruction set the "
                "kernels run with");
  run->add_flag("--scalar", out.scalar,
                "run the kernels' scalar references instead of their SIMD "
                "bodies (the same bytes, slower; also FILMLOOK_SCALAR=1)");
  run->add_flag("--list-styles", out.listStyles,
                "list the styles (with those of --style-file) and exit");
  run->add_option("--show-style", out.showStyle,
                  "print a style (built-in, or from --style-file or --lut) "
                  "in the style-file format, a starting point to copy, and "
                  "exit")
      ->type_name("NAME");
  run->add_option("--contact-sheet", out.contactSheet,
                  "write one picture of the photo in every style (or those "
                  "of --styles), each labelled with its name, and exit")
      ->type_name("OUT");
  std::string sheetStyles;
  run->add_option("--styles", sheetStyles,
                  "the styles of --contact-sheet, a comma list [default: "
                  "all]")
      ->type_name("LIST");

  try {
    // CallForHelp and CallForVersion are themselves kinds of ParseError, so their handlers have to
    // stand before the general one; otherwise --help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e);
    return ParseResult::kExit0;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e);
    return ParseResult::kExit0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "filmlook: %s (see filmlook --help)\n",
                 printable(e.what()).c_str());
    return ParseResult::kUsage;
  }

  try {
    // From here on an Error thrown by a conversion or a check is caught below and reported as a
    // usage error.
    out.inputs = std::move(files);
    out.qualityGiven = quality->count() > 0;
    out.chromaGiven = chromaOpt->count() > 0;
    out.compressionGiven = compressionOpt->count() > 0;
    out.speedGiven = speedOpt->count() > 0;
    out.outputGiven = !out.output.empty();
    if (!format.empty()) {
      // Reuses the rules for file names: "jpg" is looked up as "output.jpg". The words allowed by
      // the option's check must all be extensions that formatFromPath() knows.
      out.format = imageio::formatFromPath("output." + format);
    }
    if (!style.empty()) {
      out.settings.style = style;
      out.styleGiven = true;
    }
    // Only settings named on the command line are stored; the others stay as `out` has them.
    for (const auto& [n, o] : numberOpts) {
      if (o->count() > 0) {
        setNumber(*n, numbers[std::string(n->option)], out.settings);
      }
    }
    // Runs after the style and all numbers are in place, so it sees the settings as a whole.
    look::validate(out.settings);
    if (!maxPixels.empty()) {
      out.maxPixels = parseMaxPixels(maxPixels);
    } else {
      // Streamed pictures are bounded by what their formats carry.
      out.streamedMaxPixels = UINT64_MAX;
    }
    if (!memory.empty()) out.memory = parseMemory(memory);
    if (!shard.empty()) out.shard = parseShard(shard);
    if (!geometry.empty()) out.resize = look::parseGeometry(geometry);
    // In the word choices from here on, the last arm needs no error of its own: CLI::IsMember has
    // refused unknown words, so only the default's name gets there.
    out.resizeHow.filter = filter == "nearest" ? FILTER_NEAREST : FILTER_LINEAR;
    out.resizeHow.wrap = wrap == "repeat"   ? WRAP_REPEAT
                         : wrap == "mirror" ? WRAP_MIRRORED_REPEAT
                                            : WRAP_CLAMP;
    using Compression = imageio::EncodeOptions::TiffCompression;
    out.encode.tiffCompression = compression == "none" ? Compression::kNone
                                 : compression == "lzw" ? Compression::kLzw
                                                        : Compression::kDeflate;
    using Chroma = imageio::EncodeOptions::Chroma;
    out.encode.chroma = chroma == "444"   ? Chroma::k444
                        : chroma == "422" ? Chroma::k422
                                          : Chroma::k420;
    // Unlike the word options, the colour has no CLI11 check, so text that is not a colour is
    // refused here.
    if (const auto rgb = imageio::parseColour(background)) {
      out.encode.background = *rgb;
    } else {
      throw Error("--background \"" + background +
                  "\" is not a colour (white, black, grey, #RRGGBB or #RGB)");
    }
    out.colour = colour == "srgb" ? process::FileSettings::Colour::kSrgb
                                  : process::FileSettings::Colour::kKeep;
    // --strip and --keep exclude each other, so at most one of this block and the next changes the
    // flags.
    if (strip)
      out.encode.keepExif = out.encode.keepXmp = out.encode.keepIcc = false;
    if (!keep.empty()) {
      setKeep(keep, out.encode);
      out.encode.keepOrFail = true;  // asked for by name: never left out
    }
    for (const std::string_view name : look::splitWords(sheetStyles, ",")) {
      // The items are string_views and the text they were split from is local, so they are stored
      // as strings of their own.
      out.sheetStyles.emplace_back(name);
    }
    if (!out.sheetStyles.empty() && out.contactSheet.empty()) {
      throw Error("--styles is for --contact-sheet");
    }
    // Needs inputs, filesFrom, exportLut and lutSize in their final state; it also sets
    // exportHald.
    checkLutExport(out);
  } catch (const Error& e) {
    std::fprintf(stderr, "filmlook: %s\n", printable(e.what()).c_str());
    return ParseResult::kUsage;
  }
  return ParseResult::kRun;
}

Running chooseRunning(int jobs, int threads, size_t files, int cores,
                      uint64_t memory) {
  // At least 1, so that the job count chosen below is not 0 when it is divided by.
  cores = std::max(cores, 1);
  int most = kMaxJobsMemoryUnknown;
  if (memory != 0) {
    // 16 GiB gives 4 GiB for the batch and so 32 files; 256 MiB gives 0, raised to 1; from 32 GiB
    // up the cap of 64 holds. Clamping in 64 bits before the cast keeps a huge memory size from
    // wrapping in an int.
    most = static_cast<int>(std::clamp<uint64_t>(
        memory / kMemoryShare / kBytesAFileInFlight, 1, kMaxJobs));
  }
  // A given -j is taken as it is, without regard to cores or memory.
  Running r{jobs > 0 ? jobs : std::min(cores, most), threads};
  // With no files `turns` would be 0 and the second division would divide by it.
  if (jobs <= 0 && files > 0) {
    // As few files in flight as take the batch in the same number of turns:
    // 48 files on 15 cores in 4 turns of 12, not 3 of 15 and one of 3. Each
    // job thread's first file faults in its working memory, and a stage of
    // the last turn's few files would leave most cores idle.
    const size_t turns = (files + static_cast<size_t>(r.jobs) - 1) /
                         static_cast<size_t>(r.jobs);
    // Both divisions round up. For 48 files and 15 jobs, turns is (48 + 14) / 15 = 4 and jobs (48
    // + 3) / 4 = 12. For 3 files, turns is 1 and jobs 3, so there are no more jobs than files.
    r.jobs = static_cast<int>((files + turns - 1) / turns);
  }
  if (r.threads <= 0) {
    // Counts the files that can really overlap: -j 8 with 2 files shares the cores between 2. No
    // files counts as one, which keeps the divisor above 0.
    const int inFlight = static_cast<int>(
        std::max<size_t>(1, std::min(static_cast<size_t>(r.jobs), files)));
    // Adding half the divisor rounds to nearest: 15 cores give (15 + 1) / 2 = 8 threads for 2
    // files and (15 + 6) / 12 = 1 for 12. With far more files than cores the result is 0, hence
    // the floor of 1.
    r.threads = std::max(1, (cores + inFlight / 2) / inFlight);
  }
  return r;
}

int usableCores() { return ThreadPool::cores(); }

namespace {

// The lowest memory limit that `file` gives in the control group at `group`
// below the hierarchy's `root` and in its parents up to the root; 0 for
// none ("max", or no such files).
uint64_t groupLimit(const std::filesystem::path& root, const std::string& group,
                    const char* file) {
  uint64_t lowest = 0;
  // The group starts with a slash, and joining an absolute path would replace `root` altogether.
  // Without the slash, "/a/b" becomes root/a/b.
  std::filesystem::path dir = root / std::filesystem::path(group).relative_path();
  for (;;) {
    std::ifstream in(dir / file);
    uint64_t bytes = 0;
    // Parents are read too because a group is also bound by the limits above it, so the lowest one
    // counts.
    if (in >> bytes && bytes != 0 && (lowest == 0 || bytes < lowest)) {
      lowest = bytes;
    }
    // The second test ends the walk at "/", whose parent is itself, should `root` not be met on
    // the way. For the group "/" the joined path ends in a slash and differs from `root`, so one
    // more turn reads the same file again, with the same result.
    if (dir == root || !dir.has_relative_path()) return lowest;
    dir = dir.parent_path();
  }
}

}  // namespace

uint64_t usableMemory() {
  // sysconf() gives -1 for what it cannot tell; memory then starts at 0, "not known". The factors
  // are widened before multiplying so that the product is computed in 64 bits.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  uint64_t memory = pages > 0 && pageSize > 0
                        ? static_cast<uint64_t>(pages) *
                              static_cast<uint64_t>(pageSize)
                        : 0;
  // Limits can only lower the figure, except that the first one found replaces an unknown 0. A
  // limit of 0 means none was found and changes nothing.
  const auto bound = [&memory](uint64_t limit) {
    if (limit != 0 && (memory == 0 || limit < memory)) memory = limit;
  };
  // Lines of /proc/self/cgroup: "0::/path" for the unified (v2) hierarchy,
  // "4:memory:/path" for a v1 memory controller.
  std::ifstream groups("/proc/self/cgroup");
  // Where the file cannot be opened the loop does not run and the physical memory stands.
  for (std::string line; std::getline(groups, line);) {
    const size_t colon = line.find(':');
    // Splits at the first two colons only, so a group path may contain more. "4:memory:/path" has
    // them at 1 and 8, giving "memory" and "/path". A line without a colon makes this search start
    // at 0 again, which does no harm as the next line skips it.
    const size_t second = line.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    const std::string group = line.substr(second + 1);
    if (controllers.empty()) {
      // The unified hierarchy is mounted at the first place on a pure v2 system and at the second
      // beside v1 controllers. The place that is not there yields 0, which bound() ignores.
      bound(groupLimit("/sys/fs/cgroup", group, "memory.max"));
      bound(groupLimit("/sys/fs/cgroup/unified", group, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      // The commas around both strings make the match one of whole names in a list such as
      // "cpu,memory". An unlimited v1 group reports a huge number instead of "max"; bound() drops
      // it because it is above the physical memory.
      bound(groupLimit("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes"));
    }
  }
  return memory;
}

}  // namespace filmlook::cli
