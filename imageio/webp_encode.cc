// WebP writing through libwebp: WebPEncode for the bitstream, WebPMux to add
// the EXIF, XMP and ICCP chunks (which makes it an extended-format file).
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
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
  }
  config.thread_level = 0;
  if (!WebPValidateConfig(&config)) throw Error("WebP encoder: bad settings");

  Encoding e;
  e.picture.use_argb = options.lossless ? 1 : 0;
  e.picture.width = pixels.width();
  e.picture.height = pixels.rows();
  e.picture.writer = WebPMemoryWrite;
  e.picture.custom_ptr = &e.writer;
  const int imported =
      options.writeAlpha
          ? WebPPictureImportRGBA(&e.picture, pixels.data(), pixels.stride())
          : WebPPictureImportRGBX(&e.picture, pixels.data(), pixels.stride());
  if (!imported) throw Error("WebP encoder: out of memory");
  if (!WebPEncode(&config, &e.picture)) {
    throw Error("WebP encoder: failed (error code " +
                std::to_string(static_cast<int>(e.picture.error_code)) + ")");
  }
  if (meta.empty()) return {e.writer.mem, e.writer.mem + e.writer.size};
  return withChunks(e.writer, meta);
}

}  // namespace filmlook::imageio::internal
