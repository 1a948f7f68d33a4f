// What the imageio files share among themselves: the codec entry points
// behind decode()/encode() and the error helpers. Not part of the API.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/imageio.h"
#include "runtime/allocation.h"

namespace filmlook::imageio::internal {

// Throws Error "<name>: <reason>".
[[noreturn]] void fail(std::string_view name, std::string_view reason);

// Throws the --max-pixels refusal when width x height is above the limit or
// a side does not fit an allocation (above INT32_MAX).
void checkPixelLimit(std::string_view name, uint64_t width, uint64_t height,
                     const DecodeOptions& options);

// The warning for an animation of which only the first frame is read:
// "animated <format> (<frames> frames): only the first frame is read".
std::string animationWarning(std::string_view format, uint32_t frames);

// The system's text for errno `err`, first letter in lower case
// ("permission denied").
std::string systemReason(int err);

// A colour description by code points (ITU-T H.273), as HEIF's nclx box
// gives it, with the chromaticities its primaries code stands for.
struct NclxColour {
  int transfer = 2;  // 2: unspecified
  double red[2], green[2], blue[2], white[2];  // x, y
};

// An RGB ICC profile (lcms2's) that describes `nclx`; empty for a transfer
// it cannot hold as a curve (PQ, HLG and the rest).
std::optional<std::vector<uint8_t>> iccFromNclx(const NclxColour& nclx);

// Throws Error "<name>: not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file".
[[noreturn]] void failNotAPicture(std::string_view name);

// The decoders. `bytes` already passed sniffFormat() for their format.
ImageInfo probeJpeg(std::span<const uint8_t> bytes, std::string_view name);
ImageInfo probePng(std::span<const uint8_t> bytes, std::string_view name);
ImageInfo probeWebp(std::span<const uint8_t> bytes, std::string_view name);
ImageInfo probeTiff(std::span<const uint8_t> bytes, std::string_view name);
Image decodeJpeg(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options);
Image decodePng(std::span<const uint8_t> bytes, std::string_view name,
                const DecodeOptions& options);
// A row reader whose metadata openRowReader() completes as decode() does.
class DecoderRows : public RowReader {
 public:
  virtual Metadata& meta() = 0;
  using RowReader::meta;
};

// The row readers behind openRowReader(), decodeJpeg() and decodePng(); the
// PNG one refuses an interlaced file.
std::unique_ptr<DecoderRows> jpegRowReader(std::span<const uint8_t> bytes,
                                           std::string_view name,
                                           const DecodeOptions& options);
std::unique_ptr<DecoderRows> pngRowReader(std::span<const uint8_t> bytes,
                                          std::string_view name,
                                          const DecodeOptions& options);
// Whether IHDR says the PNG is interlaced.
bool pngInterlaced(std::span<const uint8_t> bytes);
// Whether a chunk other than IDAT (IEND aside) follows the PNG's image data.
bool pngChunksAfterImageData(std::span<const uint8_t> bytes);
// rowReaderMemory() of each.
uint64_t jpegReaderMemory(std::span<const uint8_t> bytes,
                          std::string_view name);
uint64_t pngReaderMemory(std::span<const uint8_t> bytes, std::string_view name);
ImageInfo probeHeif(std::span<const uint8_t> bytes, std::string_view name,
                    Format format);
Image decodeHeif(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options);
Image decodeWebp(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options);
Image decodeTiff(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options);

// What encode() does before a pixel is encoded: refuses options out of range
// and sides the format cannot hold (checkSides()), keeps the payloads the
// options keep and the format can carry (throwing for one it cannot), and
// makes EXIF and XMP describe a width x height picture.
Metadata prepareToEncode(const Metadata& meta, Format format, int32_t width,
                         int32_t height, const EncodeOptions& options);

// A RowWriter that counts rows: it refuses rows past the height and a
// finish() with rows missing ("JPEG writer: ..."), and anything after an
// error or finish(); the codec gives the stages, which throw on failure.
class StagedRowWriter : public RowWriter {
 public:
  StagedRowWriter(Format format, int32_t height);
  void write(const uint8_t* src, size_t stride, int32_t rows) final;
  void finish() final;

 protected:
  virtual void writeRows(const uint8_t* src, size_t stride, int32_t rows) = 0;
  virtual void finishFile() = 0;

 private:
  std::string who_;  // "JPEG writer"
  int32_t height_;
  int32_t done_ = 0;
  bool closed_ = false;
};

// The encoders. `pixels` holds Element::pixel() rows; `meta` holds only the
// payloads to write (already filtered by the options); `options` is valid.
// JPEG and PNG take a band of rows at a time (encode() hands them the
// whole picture at once), laid out as `layout` says (kRgb only without
// options.writeAlpha).
std::unique_ptr<RowWriter> jpegRowWriter(int32_t width, int32_t height,
                                         const Metadata& meta,
                                         const EncodeOptions& options,
                                         ByteSink sink, RowLayout layout);
std::unique_ptr<RowWriter> pngRowWriter(int32_t width, int32_t height,
                                        const Metadata& meta,
                                        const EncodeOptions& options,
                                        ByteSink sink, RowLayout layout);
// HEIC or AVIF, as `format` says.
std::vector<uint8_t> encodeHeif(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options, Format format);
bool heifEncoderAvailable(Format format);
std::vector<uint8_t> encodeWebp(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options);
std::vector<uint8_t> encodeTiff(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options);

}  // namespace filmlook::imageio::internal
