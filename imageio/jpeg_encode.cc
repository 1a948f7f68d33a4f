// JPEG writing through libjpeg-turbo (see jpeg_error.h for the error path).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

struct JpegWriter {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  jpeg_destination_mgr dest;
  // The encoded file so far, malloc'd; `size` is final after the last stage.
  JOCTET* buffer;
  size_t capacity;
  size_t size;
};

struct JpegJob {
  const uint8_t* pixels;
  size_t stride;
  JDIMENSION width, height;
  int quality;
  int lumaH, lumaV;  // luma sampling factors; chroma is 1 x 1
  std::span<const uint8_t> exif, xmp, icc;
  // Set when the rows are composited over `background` into this row of
  // width * 4 bytes before libjpeg reads them.
  uint8_t* composited;
  EncodeOptions::Rgb background;
  // JFIF density: unit 0 none, 1 inch, 2 cm; zero sides when unknown.
  uint8_t densityUnit;
  uint16_t densityX, densityY;
  bool optimiseHuffman;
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

void initDestination(j_compress_ptr cinfo) {
  JpegWriter* w = writerOf(cinfo);
  w->buffer = static_cast<JOCTET*>(std::malloc(kInitialOutput));
  if (!w->buffer) {
    failJpeg(reinterpret_cast<j_common_ptr>(cinfo),
             JpegErrorManager::Kind::kOutOfMemory, "out of memory");
  }
  w->capacity = kInitialOutput;
  w->dest.next_output_byte = w->buffer;
  w->dest.free_in_buffer = w->capacity;
}

// Called when the buffer is full: doubles it.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  JpegWriter* w = writerOf(cinfo);
  const size_t used = w->capacity;
  void* grown = std::realloc(w->buffer, used * 2);
  if (!grown) {
    failJpeg(reinterpret_cast<j_common_ptr>(cinfo),
             JpegErrorManager::Kind::kOutOfMemory, "out of memory");
  }
  w->buffer = static_cast<JOCTET*>(grown);
  w->capacity = used * 2;
  w->dest.next_output_byte = w->buffer + used;
  w->dest.free_in_buffer = w->capacity - used;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  JpegWriter* w = writerOf(cinfo);
  w->size = w->capacity - w->dest.free_in_buffer;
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

bool compress(JpegWriter* w, const JpegJob* job) {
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
  w->cinfo.input_components = 4;
  w->cinfo.in_color_space = JCS_EXT_RGBX;  // the alpha byte is skipped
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
  while (w->cinfo.next_scanline < w->cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(job->pixels +
                                        w->cinfo.next_scanline * job->stride);
    if (job->composited) {
      compositeRow(row, job->composited, job->width, job->background);
      row = job->composited;
    }
    jpeg_write_scanlines(&w->cinfo, &row, 1);
  }
  jpeg_finish_compress(&w->cinfo);
  return true;
}

class Writer {
 public:
  Writer() { std::memset(&w_, 0, sizeof w_); }
  ~Writer() {
    jpeg_destroy_compress(&w_.cinfo);
    std::free(w_.buffer);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  JpegWriter* get() { return &w_; }

 private:
  JpegWriter w_;
};

void requireFits(std::span<const uint8_t> payload, size_t signatureSize,
                 const char* what) {
  if (payload.size() + signatureSize > kMaxSegmentPayload) {
    throw Error(std::string("JPEG: ") + what + " of " +
                std::to_string(payload.size()) +
                " bytes does not fit in one APP1 segment (at most " +
                std::to_string(kMaxSegmentPayload - signatureSize) + ")");
  }
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options) {
  requireFits(meta.exif, 6, "EXIF data");
  requireFits(meta.xmp, sizeof kXmpSignature, "XMP packet");

  JpegJob job{pixels.data(),
              static_cast<size_t>(pixels.stride()),
              static_cast<JDIMENSION>(pixels.width()),
              static_cast<JDIMENSION>(pixels.rows()),
              options.quality,
              2,
              2,
              meta.exif,
              meta.xmp,
              meta.icc,
              nullptr,
              options.background,
              0,
              0,
              0,
              options.optimiseHuffman};
  std::vector<uint8_t> composited;
  if (options.writeAlpha) {
    composited.resize(size_t{4} * static_cast<size_t>(pixels.width()));
    job.composited = composited.data();
  }
  switch (options.chroma) {
    case EncodeOptions::Chroma::k420:
      job.lumaH = 2;
      job.lumaV = 2;
      break;
    case EncodeOptions::Chroma::k422:
      job.lumaH = 2;
      job.lumaV = 1;
      break;
    case EncodeOptions::Chroma::k444:
      job.lumaH = 1;
      job.lumaV = 1;
      break;
  }
  if (meta.density) {
    // JFIF holds whole numbers up to 65535.
    auto side = [](double perUnit) {
      return static_cast<uint16_t>(std::clamp(std::round(perUnit), 1.0, 65535.0));
    };
    job.densityUnit = static_cast<uint8_t>(meta.density->unit);
    job.densityX = side(meta.density->x);
    job.densityY = side(meta.density->y);
  }
  Writer writer;
  JpegWriter* w = writer.get();
  if (!compress(w, &job)) {
    throw Error(std::string("JPEG encoder: ") + w->err.message);
  }
  return {w->buffer, w->buffer + w->size};
}

}  // namespace filmlook::imageio::internal
