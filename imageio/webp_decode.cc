// WebP reading through libwebp: WebPDecode into the allocation's rows and
// WebPDemux for the EXIF, XMP and ICCP chunks.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

#include "imageio/internal.h"
#include "imageio/metadata/exif.h"

namespace filmlook::imageio::internal {
namespace {

[[noreturn]] void failStatus(VP8StatusCode status, std::string_view name) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      fail(name, "truncated WebP data");
    case VP8_STATUS_OUT_OF_MEMORY:
      fail(name, "out of memory decoding WebP data");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      fail(name, "unsupported WebP feature");
    default:
      fail(name, "corrupt WebP data");
  }
}

WebPBitstreamFeatures readFeatures(std::span<const uint8_t> bytes,
                                   std::string_view name) {
  // The RIFF header counts the bytes after its first 8. A file cut short
  // may still hold the whole picture and lose only chunks after it, so the
  // count is checked here rather than left to the decoder.
  const uint64_t riffSize = uint64_t{bytes[4]} | uint64_t{bytes[5]} << 8 |
                            uint64_t{bytes[6]} << 16 | uint64_t{bytes[7]} << 24;
  if (bytes.size() - 8 < riffSize) fail(name, "truncated WebP data");
  WebPBitstreamFeatures features;
  const VP8StatusCode status =
      WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) failStatus(status, name);
  return features;
}

std::vector<uint8_t> chunk(const WebPDemuxer* demux, const char fourcc[4]) {
  WebPChunkIterator it;
  std::vector<uint8_t> bytes;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
    bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return bytes;
}

void copyMetadata(std::span<const uint8_t> bytes, Metadata& meta) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return;  // the picture decoded; its container has no chunks
  meta.exif = withoutExifPrefix(chunk(demux, "EXIF"));
  meta.xmp = chunk(demux, "XMP ");
  meta.icc = chunk(demux, "ICCP");
  WebPDemuxDelete(demux);
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame of an animation, composited on the canvas (transparent
// where the frame does not cover it). Returns the frame count.
uint32_t decodeFirstFrame(std::span<const uint8_t> bytes, std::string_view name,
                          Allocation& pixels) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    fail(name, "WebP decoder version mismatch");
  }
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
      WebPAnimDecoderNew(&data, &options));
  if (!decoder) fail(name, "corrupt WebP data");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      info.canvas_width != static_cast<uint32_t>(pixels.width()) ||
      info.canvas_height != static_cast<uint32_t>(pixels.rows())) {
    fail(name, "corrupt WebP data");
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) {
    fail(name, "corrupt WebP data");
  }
  const size_t rowBytes = size_t{4} * info.canvas_width;
  for (int32_t y = 0; y < pixels.rows(); ++y) {
    std::memcpy(pixels.at(0, y), frame + rowBytes * static_cast<size_t>(y),
                rowBytes);
  }
  return info.frame_count;
}

bool anyTransparent(const Allocation& pixels) {
  for (int32_t y = 0; y < pixels.rows(); ++y) {
    const uint8_t* row = pixels.at(0, y);
    for (int32_t x = 0; x < pixels.width(); ++x) {
      if (row[4 * x + 3] != 255) return true;
    }
  }
  return false;
}

}  // namespace

ImageInfo probeWebp(std::span<const uint8_t> bytes, std::string_view name) {
  const WebPBitstreamFeatures f = readFeatures(bytes, name);
  return {Format::kWebp, f.width, f.height, f.has_alpha != 0};
}

Image decodeWebp(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options) {
  const WebPBitstreamFeatures f = readFeatures(bytes, name);
  checkPixelLimit(name, static_cast<uint64_t>(f.width),
                  static_cast<uint64_t>(f.height), options);

  Image image;
  image.hasAlpha = f.has_alpha != 0;
  image.pixels = Allocation::create(Element::pixel(), f.width, f.height);
  if (f.has_animation) {
    const uint32_t frames = decodeFirstFrame(bytes, name, *image.pixels);
    // The canvas shows through where the first frame leaves it.
    image.hasAlpha = image.hasAlpha || anyTransparent(*image.pixels);
    if (frames > 1) {
      image.warnings.push_back(std::string(name) + ": " +
                               animationWarning("WebP", frames));
    }
    copyMetadata(bytes, image.meta);
    return image;
  }

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    fail(name, "WebP decoder version mismatch");
  config.output.colorspace = MODE_RGBA;  // alpha 255 when the file has none
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels->data();
  config.output.u.RGBA.stride = image.pixels->stride();
  config.output.u.RGBA.size = image.pixels->byteSize();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);  // frees nothing of ours: external
  if (status != VP8_STATUS_OK) failStatus(status, name);

  copyMetadata(bytes, image.meta);
  return image;
}

}  // namespace filmlook::imageio::internal
