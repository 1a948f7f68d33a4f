// imageio: picture files in and out (part of the public API: #include
// <filmlook/imageio.h>).
//
// Reads JPEG, PNG and WebP into RGBA8 allocations and writes them back,
// carrying EXIF, XMP and the ICC profile; applies EXIF orientation; writes
// files atomically (temporary file in the target folder, fsync, rename).
// Reading and writing a band of rows at a time, and files written a piece
// at a time: <filmlook/imageio_rows.h>.
//
// Every function is safe to call from several threads at once on different
// images (encode() to lossless WebP lends the rows to libwebp with R and B
// swapped in place for the length of the call, so nothing may read that
// image meanwhile). Failures throw filmlook::Error whose what() is one line naming the
// file (or the option) and the reason, e.g. "photo.jpg: truncated JPEG data".
// No input bytes, however hostile, crash a decoder or make it allocate
// pixels beyond DecodeOptions::maxPixels: the limit is checked against the
// header's dimensions before any pixel memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <filmlook/allocation.h>
#include <filmlook/error.h>
#include <filmlook/ref.h>

namespace filmlook::imageio {

// How many pixels make a unit of length on paper: JFIF density, PNG pHYs,
// EXIF and TIFF resolution.
struct Density {
  // kNone: the file gives only the pixels' aspect ratio. In the order of
  // JFIF's unit byte (0, 1, 2).
  enum class Unit { kNone, kInch, kCentimetre };
  Unit unit = Unit::kNone;
  double x = 0, y = 0;  // pixels per unit, both > 0

  bool operator==(const Density&) const = default;
};

// Metadata carried from input to output, each as the raw payload of its
// container (empty when absent).
struct Metadata {
  // EXIF as a TIFF stream ("II*\0" or "MM\0*" first), without the
  // "Exif\0\0" prefix that JPEG's APP1 segment puts in front of it.
  std::vector<uint8_t> exif;
  // The XMP packet (XML text, no terminating zero).
  std::vector<uint8_t> xmp;
  // The ICC profile, whole (JPEG's APP2 chunks reassembled).
  std::vector<uint8_t> icc;
  // The container's density (JFIF, pHYs, TIFF) or else EXIF's resolution.
  // Not a payload: --strip and the keep options leave it, and empty()
  // does not look at it.
  std::optional<Density> density = std::nullopt;

  bool empty() const { return exif.empty() && xmp.empty() && icc.empty(); }
};

// A decoded picture. `pixels` is a two-dimensional allocation of
// Element::pixel() (R, G, B, A bytes). When the file has no alpha channel and
// no transparency, every alpha byte is 255 and hasAlpha is false.
struct Image {
  Ref<Allocation> pixels;
  bool hasAlpha = false;
  Metadata meta;
  // What the reader left out of a file it could still read, one line each
  // naming the file ("photo.png: its XMP packet was left out: ...").
  std::vector<std::string> warnings;

  int32_t width() const { return pixels ? pixels->width() : 0; }
  int32_t height() const { return pixels ? pixels->height() : 0; }
};

enum class Format { kJpeg, kPng, kWebp, kTiff, kHeic, kAvif };

// "JPEG", "PNG", "WebP", "TIFF", "HEIC", "AVIF".
std::string_view formatName(Format format);

// The output format named by the path's extension: .jpg/.jpeg, .png, .webp,
// .tif/.tiff, .heic/.heif, .avif, in any letter case. Throws Error "<path>:
// unknown output format (use .jpg, .png, .webp, .tif, .heic or .avif)" for
// anything else.
Format formatFromPath(std::string_view path);

// The format of a file from its first bytes (HEIC and AVIF from the brands
// of their file type box). Throws Error "<name>: empty file" for no bytes
// and "<name>: not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file" for anything
// that is none of these, whatever its name says.
Format sniffFormat(std::span<const uint8_t> bytes, std::string_view name);

struct DecodeOptions {
  // Largest width x height accepted; refused from the header, before any
  // pixel memory is allocated.
  uint64_t maxPixels = 250'000'000;
  // Largest file read by readImage()/readFile() (standard input included).
  uint64_t maxFileBytes = uint64_t{1} << 31;
};

// What the header of a file says, read without decoding its pixels.
struct ImageInfo {
  Format format = Format::kJpeg;
  int32_t width = 0;
  int32_t height = 0;
  bool hasAlpha = false;
};

// Reads the header only. Throws Error as decode() would for a header it
// cannot read; the pixel limit is not applied.
ImageInfo probe(std::span<const uint8_t> bytes, std::string_view name);

// Decodes a whole picture file held in memory. `name` is used in
// messages only. PNG of 16 bits per sample is scaled to 8 (v * 255 / 65535,
// rounded); grey, grey+alpha, palette and tRNS are expanded to RGBA. JPEG
// warnings that mean lost picture data (premature end, bad Huffman code,
// hit marker) are errors; CMYK and 12-bit JPEG are refused. Of an animated
// PNG or WebP the first frame is read (WebP's composited on its canvas,
// transparent where the frame leaves it) and Image::warnings says so. Metadata read: JPEG's first APP1 "Exif" and APP1 XMP segments
// (Extended XMP is not read) and its APP2 ICC chunks; PNG's eXIf, iCCP and
// iTXt "XML:com.adobe.xmp" (tEXt, zTXt and sPLT are skipped unread, and at
// most 8 text chunks are kept, against decompression bombs; a profile or
// packet that libpng does not inflate, over 8000000 bytes, is left out
// with a line in Image::warnings); WebP's EXIF, XMP and ICCP chunks.
// HEIC and AVIF (through libheif): the primary image, 8 bits or 10 and 12
// scaled to 8 (v * 255 / (2^bits - 1), rounded), alpha (premultiplied
// alpha divided back), the first EXIF and XMP blocks and the ICC profile
// (or, for colours given by nclx code points other than sRGB's, an ICC
// profile of those primaries and curve made by lcms2);
// the file's rotation, mirror and crop are applied as it decodes and the
// EXIF orientation is then reset to 1; damaged data is an error.
Image decode(std::span<const uint8_t> bytes, std::string_view name,
             const DecodeOptions& options = {});

// Reads a picture file whole ("-": standard input). Errors: "<path>: no
// such file", "<path>: is a directory", "<path>: <reason from the system>",
// "<path>: larger than N bytes", and sniffFormat()'s "<path>: not a JPEG,
// PNG, WebP, TIFF, HEIC or AVIF file" as soon as the first 64 bytes show
// it, so that a device or stream that is no picture (/dev/zero) is not read
// up to the size limit.
std::vector<uint8_t> readFile(const std::string& path,
                              const DecodeOptions& options = {});

// readFile() then decode(); standard input is named "standard input".
Image readImage(const std::string& path, const DecodeOptions& options = {});

struct EncodeOptions {
  // 1..100. JPEG, lossy WebP, HEIC and AVIF; PNG ignores it.
  int quality = 90;
  // HEIC and AVIF: 0 (slowest, smallest files) to 9 (fastest); -1 leaves
  // the encoder's default (AV1 speed 6, x265's "slow" preset, which is 3).
  int speed = -1;
  // JPEG chroma subsampling. Lossy WebP is always 4:2:0; PNG has none.
  enum class Chroma { k420, k422, k444 } chroma = Chroma::k420;
  // JPEG only: optimised Huffman tables, which take a second pass over
  // every coefficient of the picture; false writes the standard tables,
  // faster, for a file a few per cent larger (the preview's pictures).
  bool optimiseHuffman = true;
  // WebP only: lossless encoding (exact RGB, also under transparent
  // pixels). PNG is always lossless; JPEG refuses it.
  bool lossless = false;
  // TIFF only: how the strips are compressed (LZW and Deflate with the
  // horizontal predictor).
  enum class TiffCompression { kNone, kLzw, kDeflate } tiffCompression =
      TiffCompression::kDeflate;
  // EXIF is written only when it starts with a TIFF header ("II*\0" or
  // "MM\0*").
  bool keepExif = true;
  bool keepXmp = true;
  // An ICC profile is written only when its header describes RGB data
  // ('acsp' signature, colour space 'RGB ', declared size = byte count):
  // every output is RGB, so a grey or CMYK profile would misdescribe it.
  bool keepIcc = true;
  // PNG and WebP: write the alpha channel (RGBA PNG, WebP with alpha).
  // When false the output is RGB and alpha bytes are ignored. JPEG has no
  // alpha channel: when true, each pixel is composited over `background`,
  // (c * a + b * (255 - a) + 127) / 255 per channel, a row at a time.
  bool writeAlpha = false;
  struct Rgb {
    uint8_t r = 255, g = 255, b = 255;
  } background;
  // A kept payload that the format cannot carry is an error rather than
  // left out with a warning (see dropWhatCannotBeCarried()).
  bool keepOrFail = false;
};

// A colour as the command line gives it: "white", "black", "grey" (or
// "gray"), "#RRGGBB" or "#RGB" (hexadecimal, any case). Empty for anything
// else.
std::optional<EncodeOptions::Rgb> parseColour(std::string_view text);

// The most ICC profile bytes a JPEG file carries: 255 APP2 chunks of 65519.
inline constexpr size_t kJpegMaxIccBytes = size_t{255} * 65519;

// Leaves out of `meta` the kept payloads that `format` cannot carry: an ICC
// profile over kJpegMaxIccBytes for JPEG. Returns a line for each ("its ICC
// profile of N bytes does not fit in JPEG's 255 APP2 chunks (at most M):
// left out"); with options.keepOrFail, throws Error with that reason
// instead. encode() refuses such a payload rather than write a file no
// reader can reassemble.
std::vector<std::string> dropWhatCannotBeCarried(Metadata& meta, Format format,
                                                 const EncodeOptions& options);

// The largest width and height `format` can hold: JPEG 65500 (libjpeg's
// bound, under the 65535 its header fields allow), PNG 2^31 - 1, WebP 16383,
// HEIC 16383 (x265's; it also refuses some thin shapes below that), AVIF
// 65536.
int32_t maxSide(Format format);

// Throws Error "<format> output needs libheif with an HEVC (AV1) encoder,
// and this one has none" when this build cannot write HEIC (AVIF); every
// other format can always be written. encode() applies it.
void checkEncoder(Format format);

// Throws Error "<format> cannot hold W x H pixels (at most N on a side)"
// when a side is above maxSide(format). encode() applies it; a caller that
// knows the output's size from a header can apply it before decoding.
void checkSides(Format format, uint64_t width, uint64_t height);

// Encodes to a file image in memory. JPEG: optimised Huffman tables, EXIF and
// XMP in APP1, ICC split over APP2 chunks; an EXIF or XMP payload too big for
// one segment is refused. PNG: 8-bit RGB or RGBA with eXIf, iCCP and an iTXt
// "XML:com.adobe.xmp". WebP: EXIF, XMP and ICCP chunks. Throws Error for an
// option out of range, a picture too large for the format (checkSides()) or
// an encoder failure.
//
// EXIF and XMP are made to describe the pixels written: their dimensions
// (EXIF PixelXDimension/PixelYDimension, XMP exif:PixelXDimension,
// exif:PixelYDimension, tiff:ImageWidth, tiff:ImageLength) are set where
// present, the EXIF thumbnail and XMP xmp:Thumbnails (pictures of the input)
// are dropped, and the density is written to EXIF's resolution tags. A
// payload that needs no change is written byte for byte; one that Exiv2
// cannot read is written untouched. The density goes to JPEG's JFIF header
// (written when there is no EXIF), PNG's pHYs, and for WebP only to EXIF,
// which is made for it when the picture has none and keepExif is set.
std::vector<uint8_t> encode(const Image& image, Format format,
                            const EncodeOptions& options = {});

// What a picture's ICC profile says of its colours.
enum class ProfileKind {
  kNone,  // no profile: read as sRGB
  kSrgb,  // sRGB, or a profile lcms2 maps to sRGB within a level everywhere
  kOther  // anything else, a profile lcms2 cannot use included
};
ProfileKind profileKind(const Metadata& meta);

// Converts the pixels from their ICC profile to sRGB through lcms2
// (perceptual intent; 8-bit RGBA in and out, alpha copied; lcms2's
// precalculated transform evaluated in integers, as its jpgicc does) and
// replaces the profile with lcms2's sRGB. A picture with no profile, or an
// sRGB one, is left byte for byte as it is. Returns a warning ("its ICC
// profile was not used (it does not describe RGB): colours left as they
// are") when the profile cannot be used; the picture is then unchanged.
std::optional<std::string> convertToSrgb(Image& image);

// The orientation (1..8) from EXIF IFD0 tag 0x0112 (SHORT or LONG, one
// value), or else from XMP's tiff:Orientation; 1 when neither holds a value
// from 1 to 8 (EXIF and XMP are read with Exiv2, and a payload it cannot
// read counts as absent).
int exifOrientation(const Metadata& meta);

// Turns the pixels upright for orientations 2..8 (mirrors, 180 degree turn,
// transpositions and quarter turns; a new allocation, with the density's x
// and y swapped, when width and height swap), then sets every orientation
// tag that EXIF or XMP holds to 1, an invalid one (0, 9, 65535...) too.
void applyOrientation(Image& image);

// Writes `bytes` to `path` so that `path` is either untouched or complete:
// the bytes go to a temporary file in the same folder, named
//   .<name>.filmlook-<pid>-<host>-<random>.tmp
// (<pid> decimal, <host> 8 hex digits hashed from the host name, <random> 16
// hex digits), which is fsynced and renamed over `path`. On any failure the
// temporary file is removed and Error "<path>: cannot write: <reason>" is
// thrown. "-" writes to standard output instead (no atomicity there). The
// new file gets mode 0666 less the umask.
void writeFileAtomic(const std::string& path, std::span<const uint8_t> bytes);

// True when both paths name one existing file (same device and inode: hard
// links and symbolic links included), e.g. an output that would overwrite
// an input. "-" is never the same file as anything.
bool sameFile(const std::string& a, const std::string& b);

// encode() then writeFileAtomic().
void writeImage(const std::string& path, const Image& image, Format format,
                const EncodeOptions& options = {});

// Removes temporary files of writeFileAtomic()'s naming in `dir` that were
// made on this host by a process that no longer exists (left by a killed
// run). Returns how many were removed. A folder that cannot be read removes
// nothing and is not an error.
int removeStaleTemporaries(const std::string& dir);

// Unlinks every temporary file that writeFileAtomic() has in flight in this
// process, and from then on no writer creates one (a writer that would
// waits for the process to end). Async-signal-safe (reads a fixed table,
// waits for files other threads are creating that moment, calls unlink
// only): for a SIGINT/SIGTERM handler, which then ends the process.
void removeTemporariesInFlight() noexcept;

}  // namespace filmlook::imageio
