/*
 * Encodes the whole picture in memory first, so an encode that throws leaves the path untouched.
 */
#include "imageio/imageio.h"

namespace filmlook::imageio {

void writeImage(const std::string& path, const Image& image, Format format,
                const EncodeOptions& options) {
  writeFileAtomic(path, encode(image, format, options));
}

}  // namespace filmlook::imageio
