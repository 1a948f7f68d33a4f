// PNG writing through libpng (errors longjmp to the stage's setjmp, as in
// png_decode.cc).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "imageio/internal.h"

namespace filmlook::imageio::internal {
namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kIccName[] = "ICC profile";

// Bytes gathered from libpng's many small writes before they go to the sink.
constexpr size_t kOutputChunk = size_t{1} << 16;

void onError(png_structp png, png_const_charp message);
void onWarning(png_structp, png_const_charp) {}

struct PngWriter {
  PngWriter() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError,
                                  onWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
  ByteSink* sink = nullptr;
  // What the sink threw, kept while libpng unwinds by longjmp.
  std::exception_ptr sinkError;
  size_t size = 0;  // bytes in `buffer`
  char message[256] = {};
  uint8_t buffer[kOutputChunk];
};

struct PngJob {
  png_uint_32 width, height;
  bool alpha;
  std::span<const uint8_t> exif, icc;
  const char* xmp;  // zero-terminated, or null
  size_t xmpSize;
  // pHYs: PNG_RESOLUTION_METER or _UNKNOWN; zero sides when there is none.
  int densityUnit;
  png_uint_32 densityX, densityY;
  bool packedRgb;  // rows of 3 bytes a pixel, else 4
};

// Hands the buffer to the sink; false (with the exception kept) when it
// throws.
bool deliver(PngWriter* w) noexcept {
  try {
    (*w->sink)(std::span<const uint8_t>(w->buffer, w->size));
    w->size = 0;
    return true;
  } catch (...) {
    w->sinkError = std::current_exception();
    return false;
  }
}

void onWrite(png_structp png, png_bytep data, size_t count) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  while (count > 0) {
    const size_t n = std::min(count, kOutputChunk - w->size);
    std::memcpy(w->buffer + w->size, data, n);
    w->size += n;
    data += n;
    count -= n;
    if (w->size == kOutputChunk && !deliver(w)) png_error(png, "output failed");
  }
}

void onFlush(png_structp) {}

void onError(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
  std::snprintf(w->message, sizeof w->message, "%s", message);
  png_longjmp(png, 1);
}

// The three stages below each catch libpng's errors with their own setjmp
// and return false for one.

bool startCompress(PngWriter* w, const PngJob* job) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_set_write_fn(w->png, w, onWrite, onFlush);
  // A profile that libpng finds inconsistent is left out rather than
  // failing the whole file.
  png_set_benign_errors(w->png, 1);
  // libpng writes at most 1000000 pixels a side unless told otherwise; the
  // format holds 2^31 - 1, which maxSide(Format::kPng) promises.
  png_set_user_limits(w->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(w->png, w->info, job->width, job->height, 8,
               job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!job->icc.empty()) {
    png_set_iCCP(w->png, w->info, kIccName, PNG_COMPRESSION_TYPE_BASE,
                 job->icc.data(), static_cast<png_uint_32>(job->icc.size()));
  }
  if (!job->exif.empty()) {
    // libpng copies the bytes; it takes them non-const.
    png_set_eXIf_1(w->png, w->info, static_cast<png_uint_32>(job->exif.size()),
                   const_cast<png_bytep>(job->exif.data()));
  }
  if (job->xmp) {
    png_text text;
    std::memset(&text, 0, sizeof text);
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>(kXmpKeyword);
    text.text = const_cast<png_charp>(job->xmp);
    text.itxt_length = job->xmpSize;
    png_set_text(w->png, w->info, &text, 1);
  }
  if (job->densityX != 0) {
    png_set_pHYs(w->png, w->info, job->densityX, job->densityY,
                 job->densityUnit);
  }
  png_write_info(w->png, w->info);
  if (!job->alpha && !job->packedRgb) {
    png_set_filler(w->png, 0, PNG_FILLER_AFTER);  // drop A
  }
  return true;
}

bool compressRows(PngWriter* w, const uint8_t* src, size_t stride,
                  png_uint_32 rows) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  for (png_uint_32 y = 0; y < rows; ++y) png_write_row(w->png, src + y * stride);
  return true;
}

// The end of the file, and what the buffer still holds to the sink.
bool finishCompress(PngWriter* w) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  // Every chunk went before the image data; given the info again, libpng
  // (1.6.39) would write its eXIf a second time after it, and PNG allows one.
  png_write_end(w->png, nullptr);
  if (!deliver(w)) png_error(w->png, "output failed");
  return true;
}

class PngRowWriter final : public StagedRowWriter {
 public:
  PngRowWriter(int32_t width, int32_t height, const Metadata& meta,
               const EncodeOptions& options, ByteSink sink, RowLayout layout)
      : StagedRowWriter(Format::kPng, height),
        w_(std::make_unique<PngWriter>()),
        sink_(std::move(sink)) {
    w_->sink = &sink_;
    if (!w_->png || !w_->info) throw Error("PNG encoder: out of memory");
    // iTXt text is zero-terminated for libpng; an XMP packet never holds a
    // zero byte, and one that does is cut there.
    const std::string xmp(meta.xmp.begin(), meta.xmp.end());
    PngJob job{static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height),
               options.writeAlpha,
               meta.exif,
               meta.icc,
               meta.xmp.empty() ? nullptr : xmp.c_str(),
               std::strlen(xmp.c_str()),
               PNG_RESOLUTION_UNKNOWN,
               0,
               0,
               layout == RowLayout::kRgb};
    if (meta.density) {
      const Density& d = *meta.density;
      // Pixels a metre, whole; without a unit, the aspect as given.
      const double toMetre = d.unit == Density::Unit::kInch ? 1 / 0.0254
                             : d.unit == Density::Unit::kCentimetre
                                 ? 100.0
                                 : 1.0;
      auto side = [&](double perUnit) {
        return static_cast<png_uint_32>(
            std::clamp(std::round(perUnit * toMetre), 1.0, 2147483647.0));
      };
      if (d.unit != Density::Unit::kNone) {
        job.densityUnit = PNG_RESOLUTION_METER;
      }
      job.densityX = side(d.x);
      job.densityY = side(d.y);
    }
    check(startCompress(w_.get(), &job));
  }
 private:
  void writeRows(const uint8_t* src, size_t stride, int32_t rows) override {
    check(compressRows(w_.get(), src, stride, static_cast<png_uint_32>(rows)));
  }
  void finishFile() override { check(finishCompress(w_.get())); }

  // Turns a stage's failure into the sink's own exception or an Error.
  void check(bool ok) {
    if (ok) return;
    if (w_->sinkError) std::rethrow_exception(w_->sinkError);
    throw Error(std::string("PNG encoder: ") + w_->message);
  }

  std::unique_ptr<PngWriter> w_;
  ByteSink sink_;
};

}  // namespace

std::unique_ptr<RowWriter> pngRowWriter(int32_t width, int32_t height,
                                        const Metadata& meta,
                                        const EncodeOptions& options,
                                        ByteSink sink, RowLayout layout) {
  return std::make_unique<PngRowWriter>(width, height, meta, options,
                                        std::move(sink), layout);
}

}  // namespace filmlook::imageio::internal
