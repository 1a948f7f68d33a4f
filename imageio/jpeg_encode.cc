// JPEG writing through libjpeg-turbo (see jpeg_error.h for the error path).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "imageio/internal.h"
#include "imageio/jpeg_error.h"

namespace filmlook::imageio::internal {
namespace {

// A marker segment holds at most 65533 payload bytes after its length.
constexpr size_t kMaxSegmentPayload = 65533;
constexpr char kExifSignature[] = "Exif\0";  // 6 bytes with the zero
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // + zero
constexpr size_t kInitialOutput = size_t{1} << 16;

// Bytes libjpeg fills before they go to the sink.
constexpr size_t kOutputChunk = size_t{1} << 16;

struct JpegWriter {
  JpegWriter() { std::memset(&cinfo, 0, sizeof cinfo); }
  ~JpegWriter() { jpeg_destroy_compress(&cinfo); }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  jpeg_destination_mgr dest;
  ByteSink* sink;
  // What the sink threw, kept while libjpeg unwinds by longjmp.
  std::exception_ptr sinkError;
  JOCTET buffer[kOutputChunk];
};

struct JpegJob {
  JDIMENSION width, height;
  int quality;
  int lumaH, lumaV;  // luma sampling factors; chroma is 1 x 1
  std::span<const uint8_t> exif, xmp, icc;
  // JFIF density: unit 0 none, 1 inch, 2 cm; zero sides when unknown.
  uint8_t densityUnit;
  uint16_t densityX, densityY;
  bool optimiseHuffman;
  bool packedRgb;  // rows of 3 bytes a pixel, else 4 (alpha skipped)
};

// `in` over the background, (c * a + b * (255 - a) + 127) / 255, into `out`.
void compositeRow(const uint8_t* in, uint8_t* out, JDIMENSION width,
                  EncodeOptions::Rgb bg) {
  const uint32_t under[3] = {bg.r, bg.g, bg.b};
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 4) {
    const uint32_t a = in[3];
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<uint8_t>((in[c] * a + under[c] * (255 - a) + 127) /
                                    255);
    }
    out[3] = 255;
  }
}

JpegWriter* writerOf(j_compress_ptr cinfo) {
  return static_cast<JpegWriter*>(cinfo->client_data);
}

// Hands the first `size` bytes of the buffer to the sink; false (with the
// exception kept) when it throws.
bool deliver(JpegWriter* w, size_t size) noexcept {
  try {
    (*w->sink)(std::span<const uint8_t>(w->buffer, size));
    return true;
  } catch (...) {
    w->sinkError = std::current_exception();
    return false;
  }
}

void initDestination(j_compress_ptr cinfo) {
  JpegWriter* w = writerOf(cinfo);
  w->dest.next_output_byte = w->buffer;
  w->dest.free_in_buffer = kOutputChunk;
}

// Called when the buffer is full: the whole of it goes to the sink.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  JpegWriter* w = writerOf(cinfo);
  if (!deliver(w, kOutputChunk)) {
    failJpeg(reinterpret_cast<j_common_ptr>(cinfo),
             JpegErrorManager::Kind::kNone, "output failed");
  }
  initDestination(cinfo);
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  JpegWriter* w = writerOf(cinfo);
  if (!deliver(w, kOutputChunk - w->dest.free_in_buffer)) {
    failJpeg(reinterpret_cast<j_common_ptr>(cinfo),
             JpegErrorManager::Kind::kNone, "output failed");
  }
}

void writeSegment(j_compress_ptr cinfo, const char* signature,
                  size_t signatureSize, std::span<const uint8_t> payload) {
  jpeg_write_m_header(
      cinfo, JPEG_APP0 + 1,
      static_cast<unsigned int>(signatureSize + payload.size()));
  for (size_t i = 0; i < signatureSize; ++i) {
    jpeg_write_m_byte(cinfo, static_cast<uint8_t>(signature[i]));
  }
  for (uint8_t b : payload) jpeg_write_m_byte(cinfo, b);
}

// The three stages below each catch libjpeg's errors with their own setjmp
// and return false for one.

bool startCompress(JpegWriter* w, const JpegJob* job) {
  if (setjmp(w->err.jump)) return false;
  installJpegErrorManager(reinterpret_cast<j_common_ptr>(&w->cinfo), &w->err);
  jpeg_create_compress(&w->cinfo);
  w->cinfo.client_data = w;
  w->dest.init_destination = initDestination;
  w->dest.empty_output_buffer = emptyOutputBuffer;
  w->dest.term_destination = termDestination;
  w->cinfo.dest = &w->dest;

  w->cinfo.image_width = job->width;
  w->cinfo.image_height = job->height;
  w->cinfo.input_components = job->packedRgb ? 3 : 4;
  // The alpha byte of RGBA rows is skipped.
  w->cinfo.in_color_space = job->packedRgb ? JCS_EXT_RGB : JCS_EXT_RGBX;
  jpeg_set_defaults(&w->cinfo);
  jpeg_set_quality(&w->cinfo, job->quality, TRUE);
  w->cinfo.optimize_coding = job->optimiseHuffman ? TRUE : FALSE;
  w->cinfo.dct_method = JDCT_ISLOW;
  w->cinfo.comp_info[0].h_samp_factor = job->lumaH;
  w->cinfo.comp_info[0].v_samp_factor = job->lumaV;
  for (int c = 1; c < 3; ++c) {
    w->cinfo.comp_info[c].h_samp_factor = 1;
    w->cinfo.comp_info[c].v_samp_factor = 1;
  }
  // An Exif file has its APP1 right after SOI, without JFIF's APP0.
  if (!job->exif.empty()) w->cinfo.write_JFIF_header = FALSE;
  if (job->densityX != 0) {
    w->cinfo.density_unit = job->densityUnit;
    w->cinfo.X_density = job->densityX;
    w->cinfo.Y_density = job->densityY;
  }

  jpeg_start_compress(&w->cinfo, TRUE);
  if (!job->exif.empty()) {
    writeSegment(&w->cinfo, kExifSignature, 6, job->exif);
  }
  if (!job->xmp.empty()) {
    writeSegment(&w->cinfo, kXmpSignature, sizeof kXmpSignature, job->xmp);
  }
  if (!job->icc.empty()) {
    jpeg_write_icc_profile(&w->cinfo, job->icc.data(),
                           static_cast<unsigned int>(job->icc.size()));
  }
  return true;
}

// `rows` rows from `src`; each is first composited over `background` into
// `composited` (width * 4 bytes) when that is not null.
bool compressRows(JpegWriter* w, const uint8_t* src, size_t stride,
                  JDIMENSION rows, uint8_t* composited,
                  EncodeOptions::Rgb background) {
  if (setjmp(w->err.jump)) return false;
  for (JDIMENSION y = 0; y < rows; ++y) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(src + y * stride);
    if (composited) {
      compositeRow(row, composited, w->cinfo.image_width, background);
      row = composited;
    }
    jpeg_write_scanlines(&w->cinfo, &row, 1);
  }
  return true;
}

bool finishCompress(JpegWriter* w) {
  if (setjmp(w->err.jump)) return false;
  jpeg_finish_compress(&w->cinfo);
  return true;
}

void requireFits(std::span<const uint8_t> payload, size_t signatureSize,
                 const char* what) {
  if (payload.size() + signatureSize > kMaxSegmentPayload) {
    throw Error(std::string("JPEG: ") + what + " of " +
                std::to_string(payload.size()) +
                " bytes does not fit in one APP1 segment (at most " +
                std::to_string(kMaxSegmentPayload - signatureSize) + ")");
  }
}

int lumaFactor(EncodeOptions::Chroma chroma, bool vertical) {
  switch (chroma) {
    case EncodeOptions::Chroma::k420:
      return 2;
    case EncodeOptions::Chroma::k422:
      return vertical ? 1 : 2;
    case EncodeOptions::Chroma::k444:
      return 1;
  }
  return 1;
}

class JpegRowWriter final : public StagedRowWriter {
 public:
  JpegRowWriter(int32_t width, int32_t height, const Metadata& meta,
                const EncodeOptions& options, ByteSink sink, RowLayout layout)
      : StagedRowWriter(Format::kJpeg, height),
        w_(std::make_unique<JpegWriter>()),
        sink_(std::move(sink)),
        background_(options.background) {
    requireFits(meta.exif, 6, "EXIF data");
    requireFits(meta.xmp, sizeof kXmpSignature, "XMP packet");
    w_->sink = &sink_;
    JpegJob job{static_cast<JDIMENSION>(width),
                static_cast<JDIMENSION>(height),
                options.quality,
                lumaFactor(options.chroma, false),
                lumaFactor(options.chroma, true),
                meta.exif,
                meta.xmp,
                meta.icc,
                0,
                0,
                0,
                options.optimiseHuffman,
                layout == RowLayout::kRgb};
    if (options.writeAlpha) composited_.resize(size_t{4} * width);
    if (meta.density) {
      // JFIF holds whole numbers up to 65535.
      auto side = [](double perUnit) {
        return static_cast<uint16_t>(
            std::clamp(std::round(perUnit), 1.0, 65535.0));
      };
      job.densityUnit = static_cast<uint8_t>(meta.density->unit);
      job.densityX = side(meta.density->x);
      job.densityY = side(meta.density->y);
    }
    check(startCompress(w_.get(), &job));
  }

 private:
  void writeRows(const uint8_t* src, size_t stride, int32_t rows) override {
    check(compressRows(w_.get(), src, stride, static_cast<JDIMENSION>(rows),
                       composited_.empty() ? nullptr : composited_.data(),
                       background_));
  }
  void finishFile() override { check(finishCompress(w_.get())); }

  // Turns a stage's failure into the sink's own exception or an Error.
  void check(bool ok) {
    if (ok) return;
    if (w_->sinkError) std::rethrow_exception(w_->sinkError);
    throw Error(std::string("JPEG encoder: ") + w_->err.message);
  }

  std::unique_ptr<JpegWriter> w_;
  ByteSink sink_;
  EncodeOptions::Rgb background_;
  std::vector<uint8_t> composited_;
};

}  // namespace

std::unique_ptr<RowWriter> jpegRowWriter(int32_t width, int32_t height,
                                         const Metadata& meta,
                                         const EncodeOptions& options,
                                         ByteSink sink, RowLayout layout) {
  return std::make_unique<JpegRowWriter>(width, height, meta, options,
                                         std::move(sink), layout);
}

}  // namespace filmlook::imageio::internal

namespace filmlook::imageio {

uint64_t jpegCoefficientBytes(int32_t width, int32_t height,
                              EncodeOptions::Chroma chroma) {
  const uint64_t h = static_cast<uint64_t>(internal::lumaFactor(chroma, false));
  const uint64_t v = static_cast<uint64_t>(internal::lumaFactor(chroma, true));
  auto up = [](uint64_t n, uint64_t d) { return (n + d - 1) / d; };
  const uint64_t w = static_cast<uint64_t>(std::max(width, 0));
  const uint64_t hgt = static_cast<uint64_t>(std::max(height, 0));
  // libjpeg's coefficient buffer holds each component's blocks rounded up to
  // whole sampling units (jround_up(width_in_blocks, h_samp_factor)).
  const uint64_t lumaBlocks = up(up(w, 8), h) * h * (up(up(hgt, 8), v) * v);
  const uint64_t chromaBlocks = up(w, 8 * h) * up(hgt, 8 * v);
  return (lumaBlocks + 2 * chromaBlocks) * sizeof(JBLOCK);
}

}  // namespace filmlook::imageio
