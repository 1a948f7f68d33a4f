// HEIC (HEVC through x265) and AVIF (AV1) writing through libheif, with the
// EXIF, XMP and ICC profile of the picture.
#include <cstring>
#include <string>

#include "imageio/heif_common.h"
#include "imageio/internal.h"

namespace filmlook::imageio::internal {
namespace {

// Copies a picture into a libheif image, encodes it inside a context and returns the finished file
// as bytes in memory. encodeHeif() drives the whole path: encoder settings, pixels and colour
// profile come first, then the encode, then the EXIF and XMP, and last the write, which hands its
// output to appendBytes(). Nearly every libheif call goes through check(), so a failure leaves as
// an Error and no later step runs.
heif_error appendBytes(heif_context*, const void* data, size_t size,
                       void* out) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(out);
  const auto* p = static_cast<const uint8_t*>(data);
  // Appending keeps the output in order if libheif delivers it in more than one call.
  bytes->insert(bytes->end(), p, p + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

void check(const heif_error& e, std::string_view format) {
  if (e.code == heif_error_Ok) return;
  throw Error(std::string(format) + " encoder: " +
              (e.message ? e.message : "failed"));
}

const char* chromaName(EncodeOptions::Chroma chroma) {
  switch (chroma) {
    case EncodeOptions::Chroma::k444:
      return "444";
    case EncodeOptions::Chroma::k422:
      return "422";
    // Shares the return after the switch, so a value outside the enum also gives "420".
    case EncodeOptions::Chroma::k420:
      break;
  }
  return "420";
}

// --speed 0..9 as the encoder's own setting: AV1's speed as it is, x265's
// presets from placebo (0) to ultrafast (9).
void setSpeed(heif_encoder* encoder, Format format, int speed,
              std::string_view name) {
  // A negative speed sets nothing, which leaves the encoder at its own default.
  if (speed < 0) return;
  if (format == Format::kAvif) {
    check(heif_encoder_set_parameter_integer(encoder, "speed", speed), name);
    return;
  }
  static const char* const kPresets[] = {
      "placebo", "veryslow", "slower",    "slow",      "medium",
      "fast",    "faster",   "veryfast",  "superfast", "ultrafast"};
  // The speed indexes the table directly, so it must be at most 9 here; 4 picks "medium".
  check(heif_encoder_set_parameter_string(encoder, "preset", kPresets[speed]),
        name);
}

}  // namespace

bool heifEncoderAvailable(Format format) {
  initHeif();
  return heif_have_encoder_for_format(format == Format::kAvif
                                          ? heif_compression_AV1
                                          : heif_compression_HEVC) != 0;
}

std::vector<uint8_t> encodeHeif(const Allocation& pixels, const Metadata& meta,
                                const EncodeOptions& options, Format format) {
  const std::string_view name = formatName(format);
  // Declared before the encoder, image and handle, so it is destroyed after them on return and on
  // a throw.
  HeifContext context(heif_context_alloc());
  if (!context) throw Error(std::string(name) + " encoder: out of memory");
  heif_encoder* rawEncoder = nullptr;
  check(heif_context_get_encoder_for_format(
            context.get(),
            format == Format::kAvif ? heif_compression_AV1
                                    : heif_compression_HEVC,
            &rawEncoder),
        name);
  // Wrapped at once, because each check() below may throw.
  const HeifEncoder encoder(rawEncoder);
  check(heif_encoder_set_lossy_quality(encoder.get(), options.quality), name);
  check(heif_encoder_set_parameter_string(encoder.get(), "chroma",
                                          chromaName(options.chroma)),
        name);
  setSpeed(encoder.get(), format, options.speed, name);

  const int width = pixels.width();
  const int height = pixels.rows();
  heif_image* rawImage = nullptr;
  check(heif_image_create(width, height, heif_colorspace_RGB,
                          options.writeAlpha ? heif_chroma_interleaved_RGBA
                                             : heif_chroma_interleaved_RGB,
                          &rawImage),
        name);
  const HeifImage image(rawImage);
  check(heif_image_add_plane(image.get(), heif_channel_interleaved, width,
                             height, 8),
        name);
  // libheif chooses the row stride, which may exceed width * channels, so rows are copied one by
  // one, each side stepping by its own stride.
  int stride = 0;
  uint8_t* plane =
      heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int channels = options.writeAlpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = pixels.data() + static_cast<size_t>(y) * pixels.stride();
    // The cast comes before the multiplication: 70000 rows of 40000 bytes would overflow a 32-bit
    // int.
    uint8_t* out = plane + static_cast<size_t>(y) * stride;
    if (channels == 4) {
      std::memcpy(out, in, static_cast<size_t>(width) * 4);
    } else {
      // Source pixels are 4 bytes even without alpha, so the fourth is dropped: pixel 2 goes from
      // byte 8 to byte 6.
      for (int x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    }
  }
  // The profile belongs to the image, so it has to be set before the encode.
  if (!meta.icc.empty()) {
    check(heif_image_set_raw_color_profile(image.get(), "prof", meta.icc.data(),
                                           meta.icc.size()),
          name);
  }

  heif_image_handle* rawHandle = nullptr;
  check(heif_context_encode_image(context.get(), image.get(), encoder.get(),
                                  nullptr, &rawHandle),
        name);
  const HeifHandle handle(rawHandle);
  // EXIF and XMP attach to the encoded image's handle, which exists only after the encode, and
  // must be added before the context is written.
  if (!meta.exif.empty()) {
    check(heif_context_add_exif_metadata(context.get(), handle.get(),
                                         meta.exif.data(),
                                         static_cast<int>(meta.exif.size())),
          name);
  }
  if (!meta.xmp.empty()) {
    check(heif_context_add_XMP_metadata(context.get(), handle.get(),
                                        meta.xmp.data(),
                                        static_cast<int>(meta.xmp.size())),
          name);
  }
  std::vector<uint8_t> file;
  // The 1 is the version of libheif's writer struct; &file below reaches appendBytes() as its
  // `out`.
  heif_writer writer{1, appendBytes};
  check(heif_context_write(context.get(), &writer, &file), name);
  return file;
}

}  // namespace filmlook::imageio::internal
