// What the HEIF/AVIF reader and writer share: libheif set up once, owners
// of its objects, and its errors in our words.
#pragma once

#include <libheif/heif.h>

#include <memory>
#include <string>
#include <string_view>

namespace filmlook::imageio::internal {

// Calls heif_init() once for the process (it registers the codec plugins).
void initHeif();

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifEncoderRelease {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;
using HeifEncoder = std::unique_ptr<heif_encoder, HeifEncoderRelease>;

// libheif's message with its category: "truncated HEIF data" when the data
// ended early, else "<what>: <libheif's message>".
std::string heifReason(const heif_error& error, std::string_view what);

}  // namespace filmlook::imageio::internal
