// imageio rows: picture files read and written a band of rows at a time, and
// files written a piece at a time (part of the public API: #include
// <filmlook/imageio_rows.h>, which brings <filmlook/imageio.h>).
//
// What can be streamed:
// - Read row by row (openRowReader): JPEG, baseline and progressive, and
//   non-interlaced PNG of every colour type and depth, to the bytes, metadata
//   and warnings decode() gives. A progressive JPEG is read whole into
//   libjpeg's coefficient buffer when the reader opens (about 2 bytes x 64 a
//   block: 3 bytes a pixel at 4:2:0); a PNG whose chunks after the image data
//   carry metadata (eXIf or text after IDAT) is decoded once more, a row at a
//   time and thrown away, so that meta() is whole from the start.
// - Written row by row (openRowWriter): JPEG and PNG, to the bytes encode()
//   gives for the same pixels, metadata and options. A PNG, and a JPEG with
//   the standard Huffman tables, go out as the rows come, in a few rows of
//   memory; with optimised tables libjpeg keeps every DCT coefficient of
//   the picture until finish() (jpegCoefficientBytes(), about 3 bytes a
//   pixel at 4:2:0) and the entropy-coded data goes out then.
// - Written a piece at a time, atomically: any file (AtomicFileWriter).
// Everything else (WebP, TIFF, HEIC and AVIF) is decoded and encoded whole.
//
// Errors are filmlook::Error, one line, as in <filmlook/imageio.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <filmlook/imageio.h>

namespace filmlook::imageio {

// Whether `bytes` (the whole file, in memory) can be decoded a band of rows
// at a time: JPEG (baseline and progressive; a progressive one holds its
// coefficients while it decodes) and non-interlaced PNG. Empty when it can,
// else the reason in a few words ("an interlaced PNG", "a WebP file", "an
// empty file", "not a picture file"). A file that can is not thereby
// whole: openRowReader() still refuses damaged data.
std::optional<std::string> whyNotRowByRow(std::span<const uint8_t> bytes);

// Extra memory, in bytes, a row reader of this file takes beyond the rows it
// hands over (a progressive JPEG's coefficient buffer; libjpeg's and
// libpng's row buffers and tables otherwise), from the header alone, for the
// caller's budget; an estimate from above for what libjpeg and libpng
// allocate, not counting the metadata. Throws Error as probe() does, and
// "<name>: <reason> cannot be read a row at a time" for a file that
// whyNotRowByRow() refuses.
uint64_t rowReaderMemory(std::span<const uint8_t> bytes, std::string_view name);

// How many times reading every row of `bytes` with openRowReader() decodes
// the picture's data: 2 for a PNG with chunks after its image data (a
// first pass, its rows thrown away, makes meta() whole from the start),
// else 1 (also for a file that whyNotRowByRow() refuses).
int rowReaderPasses(std::span<const uint8_t> bytes);

// A JPEG or PNG held in memory, decoded top to bottom a few rows at a time.
// The pixels (RGBA8), hasAlpha, metadata and warnings are exactly what
// decode() gives for the same bytes (no orientation applied: the caller
// turns the picture, or refuses to stream it). The bytes must outlive the
// reader. A second pass over the same file: open another reader.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual bool hasAlpha() const = 0;
  virtual const Metadata& meta() const = 0;
  virtual const std::vector<std::string>& warnings() const = 0;
  // Decodes the next min(rows, rows left) rows into dst (row i at
  // dst + i * stride, width * 4 bytes each); returns how many, 0 at the
  // end. The call that reads the last row also reads the file's end.
  // Throws Error naming the file for damaged data, as decode() would
  // ("photo.jpg: truncated JPEG data"); rows already handed over stay as
  // they were, and any later read() throws "<name>: the row reader was used
  // after an error".
  virtual int32_t read(uint8_t* dst, size_t stride, int32_t rows) = 0;
};

// Opens a reader: the header (and a progressive JPEG's scans) read, the
// limit options.maxPixels checked from the header before anything else is
// decoded, as decode() does. Throws decode()'s errors, and "<name>: <reason
// from whyNotRowByRow()> cannot be read a row at a time" ("photo.webp: a
// WebP file cannot be read a row at a time", "scan.png: an interlaced PNG
// cannot be read a row at a time").
std::unique_ptr<RowReader> openRowReader(std::span<const uint8_t> bytes,
                                         std::string_view name,
                                         const DecodeOptions& options = {});

// Where encoded bytes go as the writer makes them. A sink may throw: the
// writer then stops and the exception reaches the caller of write() or
// finish() unchanged.
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// Encodes a width x height picture given top to bottom a few rows at a
// time, with `meta` edited as encode() edits it (dimensions, thumbnails
// dropped, density) and options as encode() takes them (writeAlpha,
// background, quality, chroma, optimiseHuffman, keep*). The bytes handed to
// the sink over the whole run equal encode()'s for the same pixels and
// options. With optimiseHuffman the JPEG encoder keeps every DCT
// coefficient until finish() (jpegCoefficientBytes()); without it the JPEG
// goes out as the rows come (standard Huffman tables).
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // Takes `rows` rows, row i at src + i * stride (width * 4 bytes, RGBA8;
  // width * 3, RGB8, from a writer opened for RowLayout::kRgb).
  // Throws Error when they go past the picture's height (nothing of them is
  // then encoded) and for an encoder failure; the writer is unusable after
  // any error.
  virtual void write(const uint8_t* src, size_t stride, int32_t rows) = 0;
  // After the last row: flushes the end of the file to the sink. Throws
  // Error when rows are missing ("PNG writer: finished after 3 of 100
  // rows"); the writer takes nothing more after it.
  virtual void finish() = 0;
};

// How the rows handed to a row writer are laid out: RGBA8, 4 bytes a pixel,
// or packed RGB8, 3 bytes a pixel (R, G, B), of a picture without alpha.
// Either gives the bytes encode() gives for the same colours.
enum class RowLayout { kRgba, kRgb };

// Opens a writer, refusing as encode() does (an option out of range, a
// payload the format cannot carry, checkSides()) before any byte reaches
// the sink, and RowLayout::kRgb with options.writeAlpha ("packed RGB rows
// have no alpha to write"). Formats: JPEG and PNG; any other throws Error
// "<format> cannot be written a row at a time".
std::unique_ptr<RowWriter> openRowWriter(Format format, int32_t width,
                                         int32_t height, const Metadata& meta,
                                         const EncodeOptions& options,
                                         ByteSink sink,
                                         RowLayout layout = RowLayout::kRgba);

// The bytes libjpeg holds for optimised Huffman tables of a width x height
// picture at `chroma` (every DCT coefficient: 2 bytes x 64 a block of every
// component, each component's blocks rounded up to whole sampling units),
// for the caller's budget.
uint64_t jpegCoefficientBytes(int32_t width, int32_t height,
                              EncodeOptions::Chroma chroma);

// A file written a piece at a time, atomically: a temporary file beside
// `path`, made at construction (its folder must exist), each write()
// appended, commit() fsyncs and renames it over `path`; destroyed without
// commit() it is removed, so a failed run leaves `path` as it was. The
// temporary file has writeFileAtomic()'s naming and is registered for
// removeTemporariesInFlight(). "-" writes straight to standard output (no
// atomicity there; commit() does nothing more). Errors: Error "<path>:
// cannot write: <reason>" ("standard output: ..." for "-").
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Appends `bytes`. Throws Error after commit().
  void write(std::span<const uint8_t> bytes);
  // Makes the file `path`, durably. Throws Error when called twice.
  void commit();

 private:
  std::string path_;
  std::string temporary_;  // empty for standard output
  int slot_ = -1;          // in the in-flight table, or -1
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace filmlook::imageio
