// Which files stream, and the row readers by format.
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"
#include "imageio/metadata/edit.h"

namespace filmlook::imageio {

// Returns nullopt for a file that can be streamed, else a noun phrase that streamable() completes,
// as in "an interlaced PNG cannot be read a row at a time".
std::optional<std::string> whyNotRowByRow(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "an empty file";
  Format format;
  try {
    format = sniffFormat(bytes, "");
  } catch (const Error&) {
    // The Error ends here, so callers get a reason to show and no exception for bytes of no known
    // format.
    return "not a picture file";
  }
  switch (format) {
    case Format::kJpeg:
      return std::nullopt;
    case Format::kPng:
      // Interlacing spreads the picture over seven passes, so full rows are not known until the
      // last of them.
      if (internal::pngInterlaced(bytes)) return "an interlaced PNG";
      return std::nullopt;
    case Format::kWebp:
      return "a WebP file";
    case Format::kTiff:
      return "a TIFF file";
    case Format::kHeic:
      return "a HEIC file";
    case Format::kAvif:
      return "an AVIF file";
  }
  return "not a picture file";
}

namespace {

// The file's format, when a row reader can read it; else the refusal.
Format streamable(std::span<const uint8_t> bytes, std::string_view name) {
  // Sniffed under the real name first: an Error about unknown bytes then leaves from here,
  // carrying that name, before the refusal below is tried.
  const Format format = sniffFormat(bytes, name);
  if (const std::optional<std::string> why = whyNotRowByRow(bytes)) {
    internal::fail(name, *why + " cannot be read a row at a time");
  }
  return format;
}

}  // namespace

uint64_t rowReaderMemory(std::span<const uint8_t> bytes,
                         std::string_view name) {
  // streamable() has thrown for all but JPEG and PNG, so whatever is not JPEG here is PNG.
  return streamable(bytes, name) == Format::kJpeg
             ? internal::jpegReaderMemory(bytes, name)
             : internal::pngReaderMemory(bytes, name);
}

int rowReaderPasses(std::span<const uint8_t> bytes) {
  // A file that cannot be streamed counts as one pass; unlike rowReaderMemory(), this does not
  // refuse it.
  if (whyNotRowByRow(bytes)) return 1;
  return sniffFormat(bytes, "") == Format::kPng &&
                 internal::pngChunksAfterImageData(bytes)
             ? 2
             : 1;
}

std::unique_ptr<RowReader> openRowReader(std::span<const uint8_t> bytes,
                                         std::string_view name,
                                         const DecodeOptions& options) {
  std::unique_ptr<internal::DecoderRows> reader =
      streamable(bytes, name) == Format::kJpeg
          ? internal::jpegRowReader(bytes, name, options)
          : internal::pngRowReader(bytes, name, options);
  Metadata& meta = reader->meta();
  // EXIF only fills a gap: a density the reader has already set is kept.
  if (!meta.density) meta.density = internal::exifDensity(meta);
  return reader;
}

namespace internal {

StagedRowWriter::StagedRowWriter(Format format, int32_t height)
    : who_(std::string(formatName(format)) + " writer"), height_(height) {}

void StagedRowWriter::write(const uint8_t* src, size_t stride, int32_t rows) {
  if (closed_) throw Error(who_ + ": used after an error or finish()");
  // Closed until the rows are in: a stage that throws leaves it so.
  closed_ = true;
  // Comparing with what is left avoids the overflow that done_ + rows could have. With height_ 10
  // and done_ 8, 3 rows are refused and the writer stays closed; 0 rows pass.
  if (rows < 0 || rows > height_ - done_) {
    throw Error(who_ + ": " + std::to_string(rows) + " rows given where " +
                std::to_string(height_ - done_) + " were left");
  }
  writeRows(src, stride, rows);
  done_ += rows;
  closed_ = false;
}

void StagedRowWriter::finish() {
  if (closed_) throw Error(who_ + ": used after an error or finish()");
  // Set before the count is checked, so a finish that comes too early cannot be made good by
  // writing more rows.
  closed_ = true;
  if (done_ != height_) {
    throw Error(who_ + ": finished after " + std::to_string(done_) + " of " +
                std::to_string(height_) + " rows");
  }
  finishFile();
}

}  // namespace internal

}  // namespace filmlook::imageio
