// imageio rows: picture files read and written a band of rows at a time, and
// files written a piece at a time (part of the public API: #include
// <filmlook/imageio_rows.h>, which brings <filmlook/imageio.h>).
//
// What can be streamed:
// - Written row by row: JPEG (openRowWriter). With optimised Huffman tables
//   libjpeg keeps every DCT coefficient of the picture until finish()
//   (jpegCoefficientBytes(), about 3 bytes a pixel at 4:2:0) and the entropy
//   coded data goes out then; with the standard tables the file goes out as
//   the rows come, in a few rows of memory. Either way the bytes equal
//   encode()'s for the same pixels, metadata and options.
// - Written a piece at a time, atomically: any file (AtomicFileWriter).
// Everything else (WebP, TIFF, HEIC and AVIF) is decoded and encoded whole.
//
// Errors are filmlook::Error, one line, as in <filmlook/imageio.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <filmlook/imageio.h>

namespace filmlook::imageio {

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
  // Takes `rows` rows, row i at src + i * stride (width * 4 bytes, RGBA8).
  // Throws Error when they go past the picture's height (nothing of them is
  // then encoded) and for an encoder failure; the writer is unusable after
  // any error.
  virtual void write(const uint8_t* src, size_t stride, int32_t rows) = 0;
  // After the last row: flushes the end of the file to the sink. Throws
  // Error when rows are missing ("JPEG writer: finished after 3 of 100
  // rows").
  virtual void finish() = 0;
};

// Opens a writer, refusing as encode() does (an option out of range, a
// payload the format cannot carry, checkSides()) before any byte reaches
// the sink. Formats: JPEG; any other throws Error "<format> cannot be
// written a row at a time".
std::unique_ptr<RowWriter> openRowWriter(Format format, int32_t width,
                                         int32_t height, const Metadata& meta,
                                         const EncodeOptions& options,
                                         ByteSink sink);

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
