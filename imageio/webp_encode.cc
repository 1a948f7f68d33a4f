// WebP writing through libwebp: WebPEncode for the bitstream, WebPMux to add
// the EXIF, XMP and ICCP chunks (which makes it an extended-format file).
#include <webp/encode.h>
#include <webp/mux.h>

#include <bit>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "imageio/internal.h"

namespace filmlook::imageio::internal {
namespace {

// Owns the encoder's picture and memory writer.
struct Encoding {
  WebPPicture picture;
  WebPMemoryWriter writer;
  Encoding() {
    WebPPictureInit(&picture);
    WebPMemoryWriterInit(&writer);
  }
  ~Encoding() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
};

struct MuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

void setChunk(WebPMux* mux, const char fourcc[4],
              std::span<const uint8_t> payload) {
  if (payload.empty()) return;
  const WebPData data{payload.data(), payload.size()};
  if (WebPMuxSetChunk(mux, fourcc, &data, 1) != WEBP_MUX_OK) {
    throw Error(std::string("WebP encoder: cannot add the ") +
                std::string(fourcc, 4) + " chunk");
  }
}

std::vector<uint8_t> withChunks(const WebPMemoryWriter& bitstream,
                                const Metadata& meta) {
  const WebPData image{bitstream.mem, bitstream.size};
  std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
  if (!mux) throw Error("WebP encoder: cannot read back its own bitstream");
  setChunk(mux.get(), "ICCP", meta.icc);
  setChunk(mux.get(), "EXIF", meta.exif);
  setChunk(mux.get(), "XMP ", meta.xmp);
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    WebPDataClear(&assembled);
    throw Error("WebP encoder: cannot assemble the file");
  }
  std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

// Swaps the R and B bytes of every pixel in place: RGBA rows become the
// 0xAARRGGBB words libwebp's lossless coder reads (on a little-endian
// machine), and back again.
void swapRedAndBlue(const Allocation& pixels) {
  for (int32_t y = 0; y < pixels.rows(); ++y) {
    uint8_t* p = pixels.data() + static_cast<size_t>(y) * pixels.stride();
    for (int32_t x = 0; x < pixels.width(); ++x, p += 4) std::swap(p[0], p[2]);
  }
}

bool everyAlphaOpaque(const Allocation& pixels) {
  for (int32_t y = 0; y < pixels.rows(); ++y) {
    const uint8_t* p = pixels.data() + static_cast<size_t>(y) * pixels.stride();
    for (int32_t x = 0; x < pixels.width(); ++x, p += 4) {
      if (p[3] != 255) return false;
    }
  }
  return true;
}

// Lends the picture's rows to libwebp as ARGB words for the life of the
// object, instead of an imported copy of 4 bytes a pixel; the rows are as
// they were afterwards, whatever the encoder did. Lossless encoding with
// `exact` reads the words and never writes them.
class LentAsArgb {
 public:
  LentAsArgb(const Allocation& pixels, WebPPicture& picture)
      : pixels_(pixels) {
    swapRedAndBlue(pixels_);
    picture.argb = reinterpret_cast<uint32_t*>(pixels_.data());
    picture.argb_stride = pixels_.stride() / 4;
  }
  ~LentAsArgb() { swapRedAndBlue(pixels_); }
  LentAsArgb(const LentAsArgb&) = delete;
  LentAsArgb& operator=(const LentAsArgb&) = delete;

 private:
  const Allocation& pixels_;
};

// True when the rows can be lent to the lossless coder as they are: ARGB
// words are B, G, R, A in memory only on a little-endian machine, and an
// output without alpha needs every alpha byte at 255 already.
bool canLendRows(const Allocation& pixels, const EncodeOptions& options) {
  return std::endian::native == std::endian::little &&
         pixels.stride() % 4 == 0 &&
         (options.writeAlpha || everyAlphaOpaque(pixels));
}

}  // namespace

std::vector<uint8_t> encodeWebp(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw Error("WebP encoder: version mismatch");
  if (options.lossless) {
    config.lossless = 1;
    config.exact = 1;  // keep RGB under transparent pixels
  } else {
    config.quality = static_cast<float>(options.quality);
    // Codes each macroblock's tokens as it goes instead of storing them
    // for the whole picture: 17.7 -> 2.4 bytes a pixel on a detailed 12 MP
    // picture, for files 0.2 % larger.
    config.low_memory = 1;
  }
  config.thread_level = 0;
  if (!WebPValidateConfig(&config)) throw Error("WebP encoder: bad settings");

  Encoding e;
  e.picture.use_argb = options.lossless ? 1 : 0;
  e.picture.width = pixels.width();
  e.picture.height = pixels.rows();
  e.picture.writer = WebPMemoryWrite;
  e.picture.custom_ptr = &e.writer;
  std::optional<LentAsArgb> lent;
  if (options.lossless && canLendRows(pixels, options)) {
    lent.emplace(pixels, e.picture);
  } else {
    const int imported =
        options.writeAlpha
            ? WebPPictureImportRGBA(&e.picture, pixels.data(), pixels.stride())
            : WebPPictureImportRGBX(&e.picture, pixels.data(),
                                    pixels.stride());
    if (!imported) throw Error("WebP encoder: out of memory");
  }
  if (!WebPEncode(&config, &e.picture)) {
    throw Error("WebP encoder: failed (error code " +
                std::to_string(static_cast<int>(e.picture.error_code)) + ")");
  }
  if (meta.empty()) return {e.writer.mem, e.writer.mem + e.writer.size};
  return withChunks(e.writer, meta);
}

}  // namespace filmlook::imageio::internal
