#include "cli/process.h"

#include <array>
#include <fstream>
#include <optional>
#include <span>
#include <iterator>

#include "cli/manifest.h"
#include "cli/plan.h"
#include "runtime/error.h"

namespace filmlook::cli {

std::vector<std::string> ignoredOptions(const Options& o,
                                        imageio::Format format) {
  using imageio::Format;
  // Lossy WebP has a quality but always 4:2:0 chroma.
  const bool subsampled = format == Format::kJpeg || format == Format::kHeic ||
                          format == Format::kAvif;
  const bool lossy =
      subsampled || (format == Format::kWebp && !o.encode.lossless);
  const std::string output =
      format == Format::kPng ? "PNG output, which is lossless"
      : format == Format::kWebp && o.encode.lossless
          ? "lossless WebP output"
          : std::string(imageio::formatName(format)) + " output";
  std::vector<std::string> lines;
  if (o.qualityGiven && !lossy) {
    lines.push_back("warning: --quality does not apply to " + output +
                    "; ignored");
  }
  using Chroma = imageio::EncodeOptions::Chroma;
  if (o.chromaGiven && !subsampled &&
      !(lossy && o.encode.chroma == Chroma::k420)) {
    lines.push_back("warning: --chroma does not apply to " + output +
                    (lossy ? " (always 420)" : "") + "; ignored");
  }
  if (o.speedGiven && format != Format::kHeic && format != Format::kAvif) {
    lines.push_back("warning: --speed does not apply to " + output +
                    "; ignored");
  }
  if (o.compressionGiven && format != Format::kTiff) {
    lines.push_back("warning: --compression does not apply to " + output +
                    "; ignored");
  }
  return lines;
}

namespace {

// The job's output format before its input is read: the planned one, or
// for standard output without --format the input's, from its first bytes;
// empty when standard input gives it (read once, by the run) or the input
// is no picture (the run says so).
std::optional<imageio::Format> outputFormat(const Job& job) {
  if (job.format || job.input == "-") return job.format;
  std::ifstream in(job.input, std::ios::binary);
  std::array<char, 64> head{};  // a HEIF ftyp box with its brands
  in.read(head.data(), head.size());
  try {
    return imageio::sniffFormat(
        std::span(reinterpret_cast<const uint8_t*>(head.data()),
                  static_cast<size_t>(in.gcount())),
        job.input);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

FileResult processFile(Script& script, const Job& job, const RunContext& ctx,
                       bool wantDigest) {
  if (!job.refused.empty()) throw Error(job.refused);
  const Options& o = ctx.options;
  FileResult result;
  if (o.skipExisting) {
    if (const std::optional<uint64_t> size = existingOutputSize(job.output)) {
      result.skipped = true;
      result.outputBytes = *size;
      return result;
    }
  }
  // Before the input is read: an output that cannot be replaced, a folder
  // no file can be made in.
  checkOverwrite(job.output, o.overwrite);
  checkWritable(job.output);
  if (ctx.warn) {
    if (const std::optional<imageio::Format> format = outputFormat(job)) {
      for (const std::string& line : ignoredOptions(o, *format)) {
        ctx.warn(line);
      }
    }
  }
  static_cast<process::FileResult&>(result) =
      process::processFile(script, job.input, job.output, job.format,
                           {o, ctx.styles, ctx.launch, ctx.warn, ctx.note,
                            ctx.giveBackRows});
  if (wantDigest && job.output != "-") {
    // The file as it lies on the disk, read back from the page cache.
    std::ifstream in(job.output, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (!in || bytes.size() != result.outputBytes) {
      throw Error(job.output + ": cannot read it back for its SHA-256");
    }
    result.sha256 = sha256Hex(bytes);
  }
  return result;
}

}  // namespace filmlook::cli
