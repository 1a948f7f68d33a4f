#include "cli/process.h"

#include <string>

#include "look/apply.h"
#include "look/geometry.h"
#include "look/resize_picture.h"
#include "runtime/error.h"

namespace filmlook::cli {
namespace {

// `e` again, its message starting with the file's name.
[[noreturn]] void rethrowNamed(const std::string& file, const Error& e) {
  const std::string name = file == "-" ? "standard input" : file;
  const std::string what = e.what();
  if (what.rfind(name + ":", 0) == 0) throw;
  throw Error(name + ": " + what);
}

}  // namespace

FileResult processFile(Script& script, const Job& job, const RunContext& ctx) {
  if (!job.refused.empty()) throw Error(job.refused);
  const Options& o = ctx.options;
  checkOverwrite(job.output, o.overwrite);

  imageio::DecodeOptions decode;
  decode.maxPixels = o.maxPixels;
  const std::string name = job.input == "-" ? "standard input" : job.input;
  imageio::Format inputFormat = imageio::Format::kJpeg;
  imageio::Image image;
  {
    // The file's bytes go before the look: a PNG's can be nearly as large
    // as its pixels.
    const std::vector<uint8_t> bytes = imageio::readFile(job.input, decode);
    inputFormat = imageio::sniffFormat(bytes, name);
    image = imageio::decode(bytes, name, decode);
  }
  const imageio::Format outputFormat = job.format.value_or(inputFormat);

  try {
    imageio::applyOrientation(image);
    if (o.resize) {
      const look::PictureSize to =
          look::resizedSize(*o.resize, {image.width(), image.height()});
      const uint64_t pixels = uint64_t(to.width) * uint64_t(to.height);
      if (pixels > o.maxPixels) {
        throw Error("resizing to " + std::to_string(to.width) + " x " +
                    std::to_string(to.height) + " exceeds --max-pixels " +
                    std::to_string(o.maxPixels));
      }
      image.pixels = look::resizePicture(script, image.pixels, to, o.resizeHow,
                                         ctx.launch);
    }
    look::apply(script, *image.pixels, o.settings, ctx.styles, ctx.launch);
  } catch (const Error& e) {
    rethrowNamed(job.input, e);
  }

  imageio::EncodeOptions enc = o.encode;
  enc.writeAlpha = image.hasAlpha;
  std::vector<uint8_t> file;
  try {
    file = imageio::encode(image, outputFormat, enc);
  } catch (const Error& e) {
    rethrowNamed(job.output == "-" ? "standard output" : job.output, e);
  }
  checkOverwrite(job.output, o.overwrite);
  imageio::writeFileAtomic(job.output, file);
  return {image.width(), image.height()};
}

}  // namespace filmlook::cli
