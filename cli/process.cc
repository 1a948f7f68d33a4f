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

// The output's size for a picture that stands `upright`.
look::PictureSize outputSize(const Options& o, look::PictureSize upright) {
  return o.resize ? look::resizedSize(*o.resize, upright) : upright;
}

bool fitsFormat(imageio::Format format, look::PictureSize s) {
  return s.width <= imageio::maxSide(format) &&
         s.height <= imageio::maxSide(format);
}

// Refuses, from the header's size and the resize geometry, an output the
// format cannot hold, before any pixel is decoded. The EXIF orientation,
// read with the pixels, may swap the sides: the picture is refused here when
// it fails both ways round, and checked again exactly once upright.
void checkOutputBeforeDecoding(const Options& o, imageio::Format format,
                               const imageio::ImageInfo& info) {
  const look::PictureSize asStored =
      outputSize(o, {info.width, info.height});
  const look::PictureSize turned = outputSize(o, {info.height, info.width});
  if (!fitsFormat(format, asStored) && !fitsFormat(format, turned)) {
    imageio::checkSides(format, static_cast<uint64_t>(asStored.width),
                        static_cast<uint64_t>(asStored.height));
  }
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
    const imageio::ImageInfo info = imageio::probe(bytes, name);
    inputFormat = info.format;
    try {
      checkOutputBeforeDecoding(o, job.format.value_or(inputFormat), info);
    } catch (const Error& e) {
      rethrowNamed(job.input, e);
    }
    image = imageio::decode(bytes, name, decode);
  }
  const imageio::Format outputFormat = job.format.value_or(inputFormat);
  imageio::EncodeOptions enc = o.encode;
  enc.writeAlpha = image.hasAlpha;

  try {
    for (const std::string& w :
         imageio::dropWhatCannotBeCarried(image.meta, outputFormat, enc)) {
      image.warnings.push_back(name + ": " + w);
    }
  } catch (const Error& e) {
    rethrowNamed(job.input, e);
  }
  if (ctx.warn) {
    for (const std::string& w : image.warnings) ctx.warn(w);
  }

  try {
    imageio::applyOrientation(image);
    const look::PictureSize to =
        outputSize(o, {image.width(), image.height()});
    imageio::checkSides(outputFormat, static_cast<uint64_t>(to.width),
                        static_cast<uint64_t>(to.height));
    if (o.resize) {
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
