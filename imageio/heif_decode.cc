// HEIF (HEVC) and AVIF (AV1) reading through libheif. libheif applies the
// file's own transforms (rotation, mirror, crop) as it decodes; the EXIF
// orientation, which would turn the picture a second time, is then reset.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "imageio/heif_boxes.h"
#include "imageio/heif_common.h"
#include "imageio/internal.h"
#include "imageio/metadata/edit.h"

namespace filmlook::imageio::internal {

void initHeif() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

std::string heifReason(const heif_error& error, std::string_view what) {
  if (error.subcode == heif_suberror_End_of_data) return "truncated HEIF data";
  if (error.subcode == heif_suberror_Security_limit_exceeded) {
    return "HEIF picture beyond what libheif reads (over 65536 pixels on a "
           "side, or too many items)";
  }
  if (error.code == heif_error_Memory_allocation_error) {
    return "out of memory decoding HEIF data";
  }
  return std::string(what) + ": " + (error.message ? error.message : "");
}

namespace {

constexpr int kMaxHeifSide = 65536;
// How many tiles of a grid libheif 1.15 decodes at once by default.
constexpr uint64_t kHeifTileThreads = 4;

struct Opened {
  HeifContext context;
  HeifHandle handle;
  // Every picture decoding the primary image allocates.
  std::vector<HeifPicture> pictures;
};

// Reads the file's boxes (no pixel is decoded) and takes its primary image.
Opened open(std::span<const uint8_t> bytes, std::string_view name) {
  initHeif();
  Opened o;
  // First our own reading of the boxes, which also refuses item data that
  // libheif would copy beyond the file's size.
  o.pictures = heifPictures(bytes, name);
  o.context.reset(heif_context_alloc());
  if (!o.context) fail(name, "out of memory decoding HEIF data");
  // libheif's own bound on a side, 32768 by default, raised to what AVIF
  // holds; within it the caller's pixel limit judges the size from the
  // header, before any pixel is decoded.
  heif_context_set_maximum_image_size_limit(o.context.get(), kMaxHeifSide);
  heif_error e = heif_context_read_from_memory_without_copy(
      o.context.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) fail(name, heifReason(e, "corrupt HEIF data"));
  heif_image_handle* handle = nullptr;
  e = heif_context_get_primary_image_handle(o.context.get(), &handle);
  o.handle.reset(handle);
  if (e.code != heif_error_Ok) fail(name, heifReason(e, "corrupt HEIF data"));
  return o;
}

std::vector<uint8_t> metadataBlock(const heif_image_handle* h, heif_item_id id) {
  std::vector<uint8_t> data(heif_image_handle_get_metadata_size(h, id));
  if (data.empty() ||
      heif_image_handle_get_metadata(h, id, data.data()).code !=
          heif_error_Ok) {
    return {};
  }
  return data;
}

// The first EXIF block (its 4-byte offset to the TIFF header skipped, as
// far as it points inside the block), the first XMP block, the ICC profile.
void copyMetadata(const heif_image_handle* h, Metadata& meta) {
  heif_item_id ids[16];
  const int exif = heif_image_handle_get_list_of_metadata_block_IDs(
      h, "Exif", ids, 16);
  if (exif > 0) {
    const std::vector<uint8_t> block = metadataBlock(h, ids[0]);
    if (block.size() >= 4) {
      const uint64_t offset = uint64_t{block[0]} << 24 |
                              uint64_t{block[1]} << 16 |
                              uint64_t{block[2]} << 8 | block[3];
      if (offset < block.size() - 4) {
        meta.exif.assign(block.begin() + 4 + static_cast<ptrdiff_t>(offset),
                         block.end());
      }
    }
  }
  const int mime = heif_image_handle_get_list_of_metadata_block_IDs(
      h, "mime", ids, 16);
  for (int i = 0; i < mime && i < 16; ++i) {
    const char* type = heif_image_handle_get_metadata_content_type(h, ids[i]);
    if (type && std::strcmp(type, "application/rdf+xml") == 0) {
      meta.xmp = metadataBlock(h, ids[i]);
      break;
    }
  }
  const size_t iccSize = heif_image_handle_get_raw_color_profile_size(h);
  if (iccSize > 0) {
    meta.icc.resize(iccSize);
    if (heif_image_handle_get_raw_color_profile(h, meta.icc.data()).code !=
        heif_error_Ok) {
      meta.icc.clear();
    }
  }
}

// A file without an ICC profile may describe its colours by code points
// (nclx). Unless they say sRGB (or nothing), they become an ICC profile of
// the same primaries and curve, which travels with the picture and which
// --colour srgb converts from. Returns a warning for a description no
// profile can hold (PQ, HLG): its colours are then taken as they are.
std::optional<std::string> describeNclx(const heif_image_handle* h,
                                        Metadata& meta) {
  if (!meta.icc.empty()) return std::nullopt;
  heif_color_profile_nclx* raw = nullptr;
  if (heif_image_handle_get_nclx_color_profile(h, &raw).code !=
          heif_error_Ok ||
      !raw) {
    return std::nullopt;
  }
  const std::unique_ptr<heif_color_profile_nclx,
                        void (*)(heif_color_profile_nclx*)>
      nclx(raw, heif_nclx_color_profile_free);
  const int primaries = nclx->color_primaries;
  const int transfer = nclx->transfer_characteristics;
  const bool srgbPrimaries = primaries == 1 || primaries == 2;
  const bool srgbCurve = transfer == 13 || transfer == 2;
  if (srgbPrimaries && srgbCurve) return std::nullopt;
  NclxColour c;
  c.transfer = transfer == 2 ? 13 : transfer;
  c.red[0] = nclx->color_primary_red_x;
  c.red[1] = nclx->color_primary_red_y;
  c.green[0] = nclx->color_primary_green_x;
  c.green[1] = nclx->color_primary_green_y;
  c.blue[0] = nclx->color_primary_blue_x;
  c.blue[1] = nclx->color_primary_blue_y;
  c.white[0] = nclx->color_primary_white_x;
  c.white[1] = nclx->color_primary_white_y;
  if (std::optional<std::vector<uint8_t>> icc = iccFromNclx(c)) {
    meta.icc = std::move(*icc);
    return std::nullopt;
  }
  return "its colour description (nclx primaries " +
         std::to_string(primaries) + ", transfer " + std::to_string(transfer) +
         ") has no ICC equivalent here: colours taken as they are";
}

// Samples of `bits` bits (16-bit little-endian words) to 8 bits,
// v * 255 / (2^bits - 1) rounded, R, G, B, A at a time.
void narrowRow(const uint8_t* in, uint8_t* out, int32_t width, int bits,
               bool alpha) {
  const uint32_t most = (uint32_t{1} << bits) - 1;
  const int channels = alpha ? 4 : 3;
  for (int32_t x = 0; x < width; ++x, in += 2 * channels, out += 4) {
    for (int c = 0; c < channels; ++c) {
      uint32_t v = uint32_t{in[2 * c]} | uint32_t{in[2 * c + 1]} << 8;
      if (v > most) v = most;
      out[c] = static_cast<uint8_t>((v * 255 + most / 2) / most);
    }
    if (!alpha) out[3] = 255;
  }
}

// Colour stored multiplied by alpha back to straight colour,
// c * 255 / a rounded (colour under alpha 0 stays as it is).
void unpremultiplyRow(uint8_t* p, int32_t width) {
  for (int32_t x = 0; x < width; ++x, p += 4) {
    const uint32_t a = p[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (p[c] * 255u + a / 2) / a;
      p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

}  // namespace

ImageInfo probeHeif(std::span<const uint8_t> bytes, std::string_view name,
                    Format format) {
  const Opened o = open(bytes, name);
  return {format, heif_image_handle_get_width(o.handle.get()),
          heif_image_handle_get_height(o.handle.get()),
          heif_image_handle_has_alpha_channel(o.handle.get()) != 0};
}

Image decodeHeif(std::span<const uint8_t> bytes, std::string_view name,
                 const DecodeOptions& options) {
  const Opened o = open(bytes, name);
  heif_image_handle* h = o.handle.get();
  const int width = heif_image_handle_get_width(h);
  const int height = heif_image_handle_get_height(h);
  if (width <= 0 || height <= 0) fail(name, "corrupt HEIF data: no size");
  checkPixelLimit(name, static_cast<uint64_t>(width),
                  static_cast<uint64_t>(height), options);
  // What libheif allocates on the way: a grid's or overlay's canvas (which
  // its payload gives, not its ispe), each input, the coded size before a
  // crop, the alpha plane.
  uint64_t largestTile = 0;
  for (const HeifPicture& p : o.pictures) {
    checkPixelLimit(name, p.width, p.height, options);
    if (p.inTile) largestTile = std::max(largestTile, p.width * p.height);
  }
  // Tiles decoded side by side stay within one limit's worth of pixels,
  // else one at a time (large tiles: only a hostile file has them).
  if (largestTile > options.maxPixels / kHeifTileThreads) {
    heif_context_set_max_decoding_threads(o.context.get(), 0);
  }

  Image image;
  image.hasAlpha = heif_image_handle_has_alpha_channel(h) != 0;
  copyMetadata(h, image.meta);
  if (std::optional<std::string> w = describeNclx(h, image.meta)) {
    image.warnings.push_back(std::string(name) + ": " + *w);
  }
  const int bits = heif_image_handle_get_luma_bits_per_pixel(h);
  const bool deep = bits > 8;
  const heif_chroma chroma =
      deep ? (image.hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE
                             : heif_chroma_interleaved_RRGGBB_LE)
           : (image.hasAlpha ? heif_chroma_interleaved_RGBA
                             : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)>
      decoding(heif_decoding_options_alloc(), heif_decoding_options_free);
  if (!decoding) fail(name, "out of memory decoding HEIF data");
  decoding->strict_decoding = 1;  // damaged data is an error, not grey
  heif_image* decoded = nullptr;
  const heif_error e = heif_decode_image(h, &decoded, heif_colorspace_RGB,
                                         chroma, decoding.get());
  const HeifImage pixels(decoded);
  if (e.code != heif_error_Ok) fail(name, heifReason(e, "corrupt HEIF data"));
  if (heif_image_get_width(decoded, heif_channel_interleaved) != width ||
      heif_image_get_height(decoded, heif_channel_interleaved) != height) {
    fail(name, "corrupt HEIF data: decoded size differs from the header's");
  }
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  if (!plane) fail(name, "corrupt HEIF data: no picture plane");
  const int planeBits =
      heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);

  image.pixels = Allocation::create(Element::pixel(), width, height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = plane + static_cast<size_t>(y) * stride;
    uint8_t* out = image.pixels->data() +
                   static_cast<size_t>(y) * image.pixels->stride();
    if (deep) {
      narrowRow(in, out, width, planeBits, image.hasAlpha);
    } else if (image.hasAlpha) {
      std::memcpy(out, in, static_cast<size_t>(width) * 4);
    } else {
      for (int x = 0; x < width; ++x, in += 3, out += 4) {
        std::memcpy(out, in, 3);
        out[3] = 255;
      }
    }
    if (image.hasAlpha && heif_image_handle_is_premultiplied_alpha(h)) {
      unpremultiplyRow(image.pixels->data() +
                           static_cast<size_t>(y) * image.pixels->stride(),
                       width);
    }
  }
  // The pixels already stand as the file's transforms say.
  resetOrientation(image.meta);
  return image;
}

}  // namespace filmlook::imageio::internal
