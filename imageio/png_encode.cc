// PNG writing through libpng (errors longjmp to the stage's setjmp, as in
// png_decode.cc).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imageio/internal.h"

namespace filmlook::imageio::internal {
namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kIccName[] = "ICC profile";

struct PngWriter {
  png_structp png;
  png_infop info;
  uint8_t* buffer;  // malloc'd
  size_t size;
  size_t capacity;
  char message[256];
};

struct PngJob {
  const uint8_t* pixels;
  size_t stride;
  png_uint_32 width, height;
  bool alpha;
  std::span<const uint8_t> exif, icc;
  const char* xmp;  // zero-terminated, or null
  size_t xmpSize;
  // pHYs: PNG_RESOLUTION_METER or _UNKNOWN; zero sides when there is none.
  int densityUnit;
  png_uint_32 densityX, densityY;
};

void onWrite(png_structp png, png_bytep data, size_t count) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  if (w->capacity - w->size < count) {
    size_t capacity = w->capacity ? w->capacity : size_t{1} << 16;
    while (capacity - w->size < count) capacity *= 2;
    void* grown = std::realloc(w->buffer, capacity);
    if (!grown) png_error(png, "out of memory");
    w->buffer = static_cast<uint8_t*>(grown);
    w->capacity = capacity;
  }
  std::memcpy(w->buffer + w->size, data, count);
  w->size += count;
}

void onFlush(png_structp) {}

void onError(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
  std::snprintf(w->message, sizeof w->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

bool compress(PngWriter* w, const PngJob* job) {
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
  if (!job->alpha) png_set_filler(w->png, 0, PNG_FILLER_AFTER);  // drop A
  for (png_uint_32 y = 0; y < job->height; ++y) {
    png_write_row(w->png, job->pixels + y * job->stride);
  }
  png_write_end(w->png, w->info);
  return true;
}

struct WriteStructs {
  PngWriter w{};
  WriteStructs() {
    w.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, onError, onWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
  }
  ~WriteStructs() {
    png_destroy_write_struct(&w.png, &w.info);
    std::free(w.buffer);
  }
  WriteStructs(const WriteStructs&) = delete;
  WriteStructs& operator=(const WriteStructs&) = delete;
};

}  // namespace

std::vector<uint8_t> encodePng(const Allocation& pixels, const Metadata& meta,
                               const EncodeOptions& options) {
  // iTXt text is zero-terminated for libpng; an XMP packet never holds a
  // zero byte, and one that does is cut there.
  std::string xmp(meta.xmp.begin(), meta.xmp.end());
  PngJob job{pixels.data(),
             static_cast<size_t>(pixels.stride()),
             static_cast<png_uint_32>(pixels.width()),
             static_cast<png_uint_32>(pixels.rows()),
             options.writeAlpha,
             meta.exif,
             meta.icc,
             meta.xmp.empty() ? nullptr : xmp.c_str(),
             std::strlen(xmp.c_str()),
             PNG_RESOLUTION_UNKNOWN,
             0,
             0};
  if (meta.density) {
    const Density& d = *meta.density;
    // Pixels a metre, whole; without a unit, the aspect as given.
    const double toMetre = d.unit == Density::Unit::kInch         ? 1 / 0.0254
                           : d.unit == Density::Unit::kCentimetre ? 100.0
                                                                  : 1.0;
    auto side = [&](double perUnit) {
      return static_cast<png_uint_32>(
          std::clamp(std::round(perUnit * toMetre), 1.0, 2147483647.0));
    };
    if (d.unit != Density::Unit::kNone) job.densityUnit = PNG_RESOLUTION_METER;
    job.densityX = side(d.x);
    job.densityY = side(d.y);
  }
  WriteStructs s;
  if (!s.w.png || !s.w.info) throw Error("PNG encoder: out of memory");
  if (!compress(&s.w, &job)) {
    throw Error(std::string("PNG encoder: ") + s.w.message);
  }
  return {s.w.buffer, s.w.buffer + s.w.size};
}

}  // namespace filmlook::imageio::internal
