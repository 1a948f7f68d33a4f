// WebP reading through libwebp: WebPDecode into the allocation's rows and
// WebPDemux for the EXIF, XMP and ICCP chunks.
#include <webp/decode.h>
#include <webp/demux.h>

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
  if (features.has_animation) fail(name, "animated WebP is not supported");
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
