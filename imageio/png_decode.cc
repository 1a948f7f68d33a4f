// PNG reading through libpng. libpng reports errors through our error
// function, which longjmps to the setjmp of the C-style stage function that
// called it; those stages hold no object with a destructor.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imageio/internal.h"
#include "imageio/metadata/exif.h"

namespace filmlook::imageio::internal {
namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr double kMetresPerInch = 0.0254;

// Against decompression bombs (a few kilobytes of zTXt or iTXt inflate to
// libpng's 8 MB chunk limit each): tEXt, zTXt and sPLT are skipped unread,
// and at most this many text chunks are kept (XMP is one iTXt chunk).
constexpr int kMaxStoredChunks = 8;
constexpr png_byte kSkippedChunks[] = {'t', 'E',  'X', 't', '\0', 'z', 'T', 'X',
                                       't', '\0', 's', 'P', 'L',  'T', '\0'};

struct PngReader {
  png_structp png;
  png_infop info;
  const uint8_t* data;
  size_t size;
  size_t offset;
  bool truncated;
  char message[256];
  // libpng's first warning about an iCCP and an iTXt chunk it left out
  // ("iCCP: exceeds application limits"), or empty.
  char iccWarning[128];
  char textWarning[128];
};

void onRead(png_structp png, png_bytep out, size_t count) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->size - r->offset < count) {
    r->truncated = true;
    png_error(png, "truncated");
  }
  std::memcpy(out, r->data + r->offset, count);
  r->offset += count;
}

void onError(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  char* slot = std::strncmp(message, "iCCP: ", 6) == 0   ? r->iccWarning
               : std::strncmp(message, "iTXt: ", 6) == 0 ? r->textWarning
                                                          : nullptr;
  if (slot && slot[0] == '\0') std::snprintf(slot, 128, "%s", message + 6);
}

// Stage 1: signature and every chunk up to the first IDAT.
bool readInfo(PngReader* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, onRead);
  // Dimensions are judged by the caller's pixel limit, not libpng's default
  // of 1000000 per side.
  png_set_user_limits(r->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                              3);
  png_set_chunk_cache_max(r->png, kMaxStoredChunks);
  png_read_info(r->png, r->info);
  return true;
}

// Stage 2: libpng set to give 8-bit RGBA rows; `passes` is 7 for an
// interlaced file, else 1.
bool startPixels(PngReader* r, bool addOpaqueAlpha, int* passes) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_expand(r->png);  // palette, grey below 8 bits, tRNS -> alpha
  png_set_scale_16(r->png);
  png_set_gray_to_rgb(r->png);
  if (addOpaqueAlpha) png_set_add_alpha(r->png, 0xFF, PNG_FILLER_AFTER);
  *passes = png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  if (png_get_rowbytes(r->png, r->info) !=
      size_t{4} * png_get_image_width(r->png, r->info)) {
    png_error(r->png, "unexpected row layout");
  }
  return true;
}

// Stage 3: the next `rows` rows of the current pass into rows `stride`
// bytes apart (a pass of an interlaced file fills in the pixels it carries).
bool readRows(PngReader* r, uint8_t* dst, size_t stride, png_uint_32 rows) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  for (png_uint_32 y = 0; y < rows; ++y) {
    png_read_row(r->png, dst + y * stride, nullptr);
  }
  return true;
}

// Stage 4: the chunks after the image data (eXIf and text may follow IDAT).
bool readEnd(PngReader* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_end(r->png, r->info);
  return true;
}

struct ReadStructs {
  PngReader r{};
  ReadStructs() {
    r.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
  }
  ~ReadStructs() { png_destroy_read_struct(&r.png, &r.info, nullptr); }
  ReadStructs(const ReadStructs&) = delete;
  ReadStructs& operator=(const ReadStructs&) = delete;
};

[[noreturn]] void failFrom(const PngReader& r, std::string_view name) {
  if (r.truncated) fail(name, "truncated PNG data");
  // libpng words a chunk's error "<chunk name>: <reason>".
  const char* crc = std::strstr(r.message, ": CRC error");
  if (crc && crc - r.message == 4) {
    fail(name, "PNG CRC error in the " + std::string(r.message, 4) + " chunk");
  }
  fail(name, std::string("corrupt PNG data: ") + r.message);
}

void start(ReadStructs& s, std::span<const uint8_t> bytes,
           std::string_view name) {
  if (!s.r.png || !s.r.info) fail(name, "out of memory decoding PNG data");
  s.r.data = bytes.data();
  s.r.size = bytes.size();
  if (!readInfo(&s.r)) failFrom(s.r, name);
}

bool fileHasAlpha(const PngReader& r) {
  return (png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_ALPHA) != 0 ||
         png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
}

// pHYs, in pixels a metre or without a unit; square pixels without a unit
// tell nothing.
std::optional<Density> pngDensity(const PngReader& r) {
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (!png_get_pHYs(r.png, r.info, &x, &y, &unit) || x == 0 || y == 0) {
    return std::nullopt;
  }
  if (unit == PNG_RESOLUTION_METER) {
    return Density{Density::Unit::kInch, x * kMetresPerInch, y * kMetresPerInch};
  }
  if (x == y) return std::nullopt;
  return Density{Density::Unit::kNone, static_cast<double>(x),
                 static_cast<double>(y)};
}

void copyMetadata(const PngReader& r, Metadata& meta) {
  png_bytep exif = nullptr;
  png_uint_32 exifSize = 0;
  if (png_get_eXIf_1(r.png, r.info, &exifSize, &exif) && exif) {
    meta.exif = withoutExifPrefix({exif, exifSize});
  }
  png_charp iccName = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccSize = 0;
  if (png_get_iCCP(r.png, r.info, &iccName, &compression, &icc, &iccSize) &&
      icc) {
    meta.icc.assign(icc, icc + iccSize);
  }
  meta.density = pngDensity(r);
  png_textp text = nullptr;
  int count = 0;
  png_get_text(r.png, r.info, &text, &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(text[i].key, kXmpKeyword) != 0 || !text[i].text) continue;
    meta.xmp.assign(text[i].text, text[i].text + text[i].itxt_length);
    break;
  }
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         uint32_t{p[3]};
}

struct ChunksHeld {
  bool icc = false;  // an iCCP chunk
  bool xmp = false;  // an iTXt chunk of keyword XML:com.adobe.xmp
  // An animation's frame count, from its acTL chunk (libpng reads the
  // default image and passes over the animation's chunks); 0 for a still.
  uint32_t animationFrames = 0;
};

// Calls f(type, data, length) for each chunk after the signature, up to
// IEND or the first chunk that does not fit in the file, while f returns
// true.
template <typename F>
void forEachChunk(std::span<const uint8_t> bytes, F&& f) {
  for (size_t at = 8; bytes.size() - at >= 12;) {
    const uint8_t* chunk = bytes.data() + at;
    const size_t length = be32(chunk);
    if (bytes.size() - at - 12 < length) return;
    const uint8_t* type = chunk + 4;
    if (std::memcmp(type, "IEND", 4) == 0 || !f(type, chunk + 8, length)) {
      return;
    }
    at += 12 + length;
  }
}

// What the file's chunk list holds.
ChunksHeld chunksHeld(std::span<const uint8_t> bytes) {
  ChunksHeld held;
  const size_t keyword = sizeof kXmpKeyword;  // with its zero
  forEachChunk(bytes, [&](const uint8_t* type, const uint8_t* data,
                          size_t length) {
    if (std::memcmp(type, "iCCP", 4) == 0) held.icc = true;
    if (std::memcmp(type, "iTXt", 4) == 0 && length >= keyword &&
        std::memcmp(data, kXmpKeyword, keyword) == 0) {
      held.xmp = true;
    }
    if (std::memcmp(type, "acTL", 4) == 0 && length >= 8) {
      held.animationFrames = std::max<uint32_t>(be32(data), 1);
    }
    return true;
  });
  return held;
}

// Whether a chunk other than IDAT follows the first IDAT.
bool chunksAfterImageData(std::span<const uint8_t> bytes) {
  bool inImageData = false, after = false;
  forEachChunk(bytes, [&](const uint8_t* type, const uint8_t*, size_t) {
    const bool imageData = std::memcmp(type, "IDAT", 4) == 0;
    after = inImageData && !imageData;
    inImageData = inImageData || imageData;
    return !after;
  });
  return after;
}

// A line for each payload the file holds that libpng did not hand over
// (over its 8 MB limit for an inflated chunk, or corrupt).
void warnOfLeftOut(const PngReader& r, std::span<const uint8_t> bytes,
                   std::string_view name, std::vector<std::string>& warnings,
                   const Metadata& meta) {
  const ChunksHeld held = chunksHeld(bytes);
  auto warn = [&](const char* what, const char* chunk, const char* libpng) {
    std::string line = std::string(name) + ": " + what + " left out: its " +
                       chunk + " chunk ";
    if (libpng[0] == '\0') {
      line += "was not read";
    } else {
      line += "is corrupt or inflates past " +
              std::to_string(PNG_USER_CHUNK_MALLOC_MAX) + " bytes (libpng: " +
              libpng + ")";
    }
    warnings.push_back(line);
  };
  if (held.icc && meta.icc.empty()) {
    warn("ICC profile", "iCCP", r.iccWarning);
  }
  if (held.xmp && meta.xmp.empty()) {
    warn("XMP packet", "iTXt", r.textWarning);
  }
}


// A PNG decoded from the header on: a non-interlaced one a few rows at a
// time (read()), any one whole (readWhole()). The metadata and warnings are
// those of the whole file once the last row is read.
class PngRows final : public DecoderRows {
 public:
  PngRows(std::span<const uint8_t> bytes, std::string_view name,
          const DecodeOptions& options)
      : bytes_(bytes), name_(name) {
    start(s_, bytes, name);
    width_ = png_get_image_width(s_.r.png, s_.r.info);
    height_ = png_get_image_height(s_.r.png, s_.r.info);
    checkPixelLimit(name, width_, height_, options);
    hasAlpha_ = fileHasAlpha(s_.r);
    if (!startPixels(&s_.r, !hasAlpha_, &passes_)) failFrom(s_.r, name);
  }

  bool interlaced() const { return passes_ > 1; }
  // Whether chunks other than the image data's follow it, so that the
  // metadata is only whole at the end.
  bool chunksFollowImageData() const { return chunksAfterImageData(bytes_); }
  // The metadata and warnings as the chunks read so far give them.
  void takeMetadata() {
    copyMetadata(s_.r, meta_);
    warnOfLeftOut(s_.r, bytes_, name_, warnings_, meta_);
    if (const uint32_t frames = chunksHeld(bytes_).animationFrames;
        frames > 1) {
      warnings_.push_back(std::string(name_) + ": " +
                          animationWarning("PNG", frames));
    }
    metadataTaken_ = true;
  }
  void takeMetadataOf(PngRows& other) {
    meta_ = std::move(other.meta_);
    warnings_ = std::move(other.warnings_);
    metadataTaken_ = true;
  }

  int32_t width() const override { return static_cast<int32_t>(width_); }
  int32_t height() const override { return static_cast<int32_t>(height_); }
  bool hasAlpha() const override { return hasAlpha_; }
  const Metadata& meta() const override { return meta_; }
  Metadata& meta() override { return meta_; }
  const std::vector<std::string>& warnings() const override {
    return warnings_;
  }
  std::vector<std::string>& warnings() { return warnings_; }

  int32_t read(uint8_t* dst, size_t stride, int32_t rows) override {
    // libpng's state after an error is only fit to be destroyed.
    if (failed_) fail(name_, "the row reader was used after an error");
    const png_uint_32 n =
        std::min(height_ - row_, static_cast<png_uint_32>(std::max(rows, 0)));
    if (n == 0) return 0;
    if (!readRows(&s_.r, dst, stride, n)) stop();
    row_ += n;
    if (row_ == height_) end();
    return static_cast<int32_t>(n);
  }

  // Every pass into rows `stride` bytes apart, which must start zeroed for
  // an interlaced file.
  void readWhole(uint8_t* dst, size_t stride) {
    for (int pass = 0; pass < passes_; ++pass) {
      if (!readRows(&s_.r, dst, stride, height_)) stop();
    }
    row_ = height_;
    end();
  }

 private:
  [[noreturn]] void stop() {
    failed_ = true;
    failFrom(s_.r, name_);
  }
  void end() {
    if (!readEnd(&s_.r)) stop();
    if (!metadataTaken_) takeMetadata();
  }

  ReadStructs s_;
  std::span<const uint8_t> bytes_;
  std::string name_;
  png_uint_32 width_ = 0, height_ = 0, row_ = 0;
  int passes_ = 1;
  bool hasAlpha_ = false;
  bool metadataTaken_ = false;
  bool failed_ = false;
  Metadata meta_;
  std::vector<std::string> warnings_;
};

}  // namespace

ImageInfo probePng(std::span<const uint8_t> bytes, std::string_view name) {
  ReadStructs s;
  start(s, bytes, name);
  return {Format::kPng,
          static_cast<int32_t>(png_get_image_width(s.r.png, s.r.info)),
          static_cast<int32_t>(png_get_image_height(s.r.png, s.r.info)),
          fileHasAlpha(s.r)};
}

Image decodePng(std::span<const uint8_t> bytes, std::string_view name,
                const DecodeOptions& options) {
  PngRows rows(bytes, name, options);
  Image image;
  image.hasAlpha = rows.hasAlpha();
  image.pixels = Allocation::create(Element::pixel(), rows.width(),
                                    rows.height());
  rows.readWhole(image.pixels->data(),
                 static_cast<size_t>(image.pixels->stride()));
  image.meta = std::move(rows.meta());
  image.warnings = std::move(rows.warnings());
  return image;
}

std::unique_ptr<DecoderRows> pngRowReader(std::span<const uint8_t> bytes,
                                          std::string_view name,
                                          const DecodeOptions& options) {
  auto rows = std::make_unique<PngRows>(bytes, name, options);
  if (rows->interlaced()) {
    fail(name, "an interlaced PNG cannot be read a row at a time");
  }
  if (!rows->chunksFollowImageData()) {
    rows->takeMetadata();
    return rows;
  }
  // The metadata is whole only at the end of the file: a first reader goes
  // through it, its rows dropped one by one into a single row.
  PngRows first(bytes, name, options);
  std::vector<uint8_t> row(size_t{4} * static_cast<size_t>(first.width()));
  first.read(row.data(), 0, first.height());
  rows->takeMetadataOf(first);
  return rows;
}

bool pngChunksAfterImageData(std::span<const uint8_t> bytes) {
  return chunksAfterImageData(bytes);
}

bool pngInterlaced(std::span<const uint8_t> bytes) {
  // The IHDR chunk comes first: its interlace byte is the file's 29th.
  constexpr size_t kInterlaceByte = 28;
  return bytes.size() > kInterlaceByte && bytes[kInterlaceByte] != 0;
}

uint64_t pngReaderMemory(std::span<const uint8_t> bytes,
                         std::string_view name) {
  ReadStructs s;
  start(s, bytes, name);
  const uint64_t width = png_get_image_width(s.r.png, s.r.info);
  // libpng's current and previous rows of the file (at most 8 bytes a
  // pixel, 16-bit RGBA) and its row after the transformations (4 bytes a
  // pixel), and zlib's inflate window and state.
  constexpr uint64_t kInflate = uint64_t{48} << 10;
  return 2 * (8 * width + 1) + 4 * width + kInflate;
}

}  // namespace filmlook::imageio::internal
