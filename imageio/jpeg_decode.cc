// JPEG reading through libjpeg-turbo. Each call into libjpeg runs inside a
// C-style stage function with its own setjmp (see jpeg_error.h); the C++
// code between stages checks the header, allocates and copies metadata.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>

#include "imageio/internal.h"
#include "imageio/jpeg_error.h"

namespace filmlook::imageio::internal {
namespace {

// Progressive files may have any number of scans, each a full pass over the
// coefficients; real ones have a dozen or so. More than this is an attack.
constexpr int kMaxScans = 500;
constexpr char kTooManyScansText[] = "more than 500 progressive scans";

constexpr char kExifSignature[] = "Exif\0";  // and its terminating zero
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // + zero

struct JpegReader {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  jpeg_progress_mgr progress;
  JOCTET* icc;  // malloc'd by jpeg_read_icc_profile
  unsigned int iccSize;
};

void onProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number >
      kMaxScans) {
    failJpeg(cinfo, JpegErrorManager::Kind::kTooManyScans, kTooManyScansText);
  }
}

// Stage 1: the header, and with `metadata` the APP1/APP2 segments and the
// reassembled ICC profile. False when libjpeg failed (r->err says why).
bool readHeader(JpegReader* r, const uint8_t* data, size_t size,
                bool metadata) {
  if (setjmp(r->err.jump)) return false;
  installJpegErrorManager(reinterpret_cast<j_common_ptr>(&r->cinfo), &r->err);
  jpeg_create_decompress(&r->cinfo);
  r->progress.progress_monitor = onProgress;
  r->cinfo.progress = &r->progress;
  jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
  if (metadata) {
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&r->cinfo, TRUE);
  if (metadata) jpeg_read_icc_profile(&r->cinfo, &r->icc, &r->iccSize);
  return true;
}

// Stage 2: the decompressor started for RGBA output. A progressive file is
// read whole here, into libjpeg's coefficient buffer.
bool startPixels(JpegReader* r) {
  if (setjmp(r->err.jump)) return false;
  r->cinfo.out_color_space = JCS_EXT_RGBA;
  r->cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&r->cinfo);
  if (r->cinfo.output_components != 4 ||
      r->cinfo.output_width != r->cinfo.image_width ||
      r->cinfo.output_height != r->cinfo.image_height) {
    failJpeg(reinterpret_cast<j_common_ptr>(&r->cinfo),
             JpegErrorManager::Kind::kCorrupt, "unexpected output shape");
  }
  return true;
}

// The next `rows` scanlines into rows `stride` bytes apart; a libjpeg
// error jumps out of it to the caller's setjmp.
void readScanlines(JpegReader* r, uint8_t* dst, size_t stride,
                   JDIMENSION rows) {
  const JDIMENSION end = r->cinfo.output_scanline + rows;
  while (r->cinfo.output_scanline < end) {
    JSAMPROW row = dst;
    jpeg_read_scanlines(&r->cinfo, &row, 1);
    dst += stride;
  }
}

// Stage 3: the next `rows` scanlines (no more than are left) into rows
// `stride` bytes apart, and after the last one the end of the file.
bool readRows(JpegReader* r, uint8_t* dst, size_t stride, JDIMENSION rows) {
  if (setjmp(r->err.jump)) return false;
  readScanlines(r, dst, stride, rows);
  if (r->cinfo.output_scanline == r->cinfo.output_height) {
    jpeg_finish_decompress(&r->cinfo);
  }
  return true;
}

// Owns the reader's libjpeg state for the C++ frame that drives the stages.
class Reader {
 public:
  Reader() { std::memset(&r_, 0, sizeof r_); }
  ~Reader() {
    jpeg_destroy_decompress(&r_.cinfo);  // safe on a never-created struct
    std::free(r_.icc);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  JpegReader* get() { return &r_; }
  const JpegReader* get() const { return &r_; }

 private:
  JpegReader r_;
};

[[noreturn]] void failFrom(const JpegReader& r, std::string_view name) {
  switch (r.err.kind) {
    case JpegErrorManager::Kind::kTruncated:
      fail(name, "truncated JPEG data");
    case JpegErrorManager::Kind::kOutOfMemory:
      fail(name, "out of memory decoding JPEG data");
    case JpegErrorManager::Kind::kUnsupported:
      fail(name, std::string("unsupported JPEG: ") + r.err.message);
    default:
      fail(name, std::string("corrupt JPEG data: ") + r.err.message);
  }
}

void requireSupportedColour(const jpeg_decompress_struct& cinfo,
                            std::string_view name) {
  const J_COLOR_SPACE cs = cinfo.jpeg_color_space;
  if (cs == JCS_CMYK || cs == JCS_YCCK) {
    fail(name, "CMYK JPEG is not supported");
  }
  const bool grey = cs == JCS_GRAYSCALE && cinfo.num_components == 1;
  const bool colour =
      (cs == JCS_YCbCr || cs == JCS_RGB) && cinfo.num_components == 3;
  if (!grey && !colour) {
    fail(name, "unsupported JPEG colour space (" +
                   std::to_string(cinfo.num_components) + " components)");
  }
}

bool hasSignature(const jpeg_saved_marker_ptr m, const char* signature,
                  size_t length) {
  return m->data_length >= length &&
         std::memcmp(m->data, signature, length) == 0;
}

// JFIF's density. Square pixels without a unit (libjpeg's default header
// says 1:1) tell nothing.
std::optional<Density> jfifDensity(const jpeg_decompress_struct& c) {
  if (!c.saw_JFIF_marker || c.X_density == 0 || c.Y_density == 0 ||
      c.density_unit > 2 || (c.density_unit == 0 && c.X_density == c.Y_density)) {
    return std::nullopt;
  }
  constexpr Density::Unit kUnits[] = {Density::Unit::kNone, Density::Unit::kInch,
                                      Density::Unit::kCentimetre};
  return Density{kUnits[c.density_unit], static_cast<double>(c.X_density),
                 static_cast<double>(c.Y_density)};
}

void copyMetadata(const JpegReader& r, Metadata& meta) {
  for (jpeg_saved_marker_ptr m = r.cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (meta.exif.empty() && hasSignature(m, kExifSignature, 6)) {
      meta.exif.assign(m->data + 6, m->data + m->data_length);
    } else if (meta.xmp.empty() &&
               hasSignature(m, kXmpSignature, sizeof kXmpSignature)) {
      meta.xmp.assign(m->data + sizeof kXmpSignature, m->data + m->data_length);
    }
  }
  if (r.icc) meta.icc.assign(r.icc, r.icc + r.iccSize);
  meta.density = jfifDensity(r.cinfo);
}


// A JPEG decoded from the header on, a few rows at a time.
class JpegRows final : public DecoderRows {
 public:
  JpegRows(std::span<const uint8_t> bytes, std::string_view name,
           const DecodeOptions& options)
      : name_(name) {
    JpegReader* r = reader_.get();
    if (!readHeader(r, bytes.data(), bytes.size(), true)) failFrom(*r, name);
    requireSupportedColour(r->cinfo, name);
    checkPixelLimit(name, r->cinfo.image_width, r->cinfo.image_height,
                    options);
    copyMetadata(*r, meta_);
    if (!startPixels(r)) failFrom(*r, name);
  }

  int32_t width() const override {
    return static_cast<int32_t>(reader_.get()->cinfo.output_width);
  }
  int32_t height() const override {
    return static_cast<int32_t>(reader_.get()->cinfo.output_height);
  }
  bool hasAlpha() const override { return false; }
  const Metadata& meta() const override { return meta_; }
  Metadata& meta() override { return meta_; }
  const std::vector<std::string>& warnings() const override {
    return warnings_;
  }

  int32_t read(uint8_t* dst, size_t stride, int32_t rows) override {
    // libjpeg's state after an error is only fit to be destroyed.
    if (failed_) fail(name_, "the row reader was used after an error");
    JpegReader* r = reader_.get();
    const JDIMENSION left = r->cinfo.output_height - r->cinfo.output_scanline;
    const JDIMENSION n =
        std::min(left, static_cast<JDIMENSION>(std::max(rows, 0)));
    if (n == 0) return 0;
    if (!readRows(r, dst, stride, n)) {
      failed_ = true;
      failFrom(*r, name_);
    }
    return static_cast<int32_t>(n);
  }

 private:
  Reader reader_;
  std::string name_;
  bool failed_ = false;
  Metadata meta_;
  std::vector<std::string> warnings_;  // a JPEG gives none
};

}  // namespace

ImageInfo probeJpeg(std::span<const uint8_t> bytes, std::string_view name) {
  Reader reader;
  JpegReader* r = reader.get();
  if (!readHeader(r, bytes.data(), bytes.size(), false)) failFrom(*r, name);
  requireSupportedColour(r->cinfo, name);
  return {Format::kJpeg, static_cast<int32_t>(r->cinfo.image_width),
          static_cast<int32_t>(r->cinfo.image_height), false};
}

std::unique_ptr<DecoderRows> jpegRowReader(std::span<const uint8_t> bytes,
                                           std::string_view name,
                                           const DecodeOptions& options) {
  return std::make_unique<JpegRows>(bytes, name, options);
}

Image decodeJpeg(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options) {
  JpegRows rows(bytes, name, options);
  Image image;
  // read() writes every row whole or fails.
  image.pixels = Allocation::createForOverwrite(Element::pixel(), rows.width(),
                                                rows.height());
  rows.read(image.pixels->data(), static_cast<size_t>(image.pixels->stride()),
            rows.height());
  image.meta = std::move(rows.meta());
  return image;
}

uint64_t jpegReaderMemory(std::span<const uint8_t> bytes,
                          std::string_view name) {
  Reader reader;
  JpegReader* r = reader.get();
  if (!readHeader(r, bytes.data(), bytes.size(), false)) failFrom(*r, name);
  requireSupportedColour(r->cinfo, name);
  const jpeg_decompress_struct& c = r->cinfo;
  uint64_t coefficients = 0;
  uint64_t rowBuffers = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& comp = c.comp_info[i];
    const uint64_t h = static_cast<uint64_t>(comp.h_samp_factor);
    const uint64_t v = static_cast<uint64_t>(comp.v_samp_factor);
    const uint64_t across = (comp.width_in_blocks + h - 1) / h * h;
    const uint64_t down = (comp.height_in_blocks + v - 1) / v * v;
    // A progressive file's whole coefficient buffer (jround_up of each
    // component's blocks to its sampling factors, as libjpeg allocates it).
    if (c.progressive_mode) coefficients += across * down * sizeof(JBLOCK);
    // The sample rows of an MCU row and its context rows for the
    // upsampler: at most three MCU rows of each component.
    rowBuffers += 3 * across * DCTSIZE * v * DCTSIZE;
  }
  // The upsampled rows of one MCU row, and libjpeg's tables.
  constexpr uint64_t kTables = uint64_t{64} << 10;
  const uint64_t upsampled = uint64_t{c.image_width} * 3 *
                             static_cast<uint64_t>(c.max_v_samp_factor) *
                             DCTSIZE;
  return coefficients + rowBuffers + upsampled + kTables;
}

}  // namespace filmlook::imageio::internal
