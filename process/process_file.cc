#include "process/process_file.h"

#include <sys/stat.h>

#include <string>

#include "look/apply.h"
#include "runtime/error.h"

namespace filmlook::process {
namespace {

// `e` again, its message starting with `name`.
[[noreturn]] void rethrowNamed(const std::string& name, const Error& e) {
  const std::string what = e.what();
  if (what.rfind(name + ":", 0) == 0) throw;
  throw Error(name + ": " + what);
}

// What kind of node an existing output is that is no regular file; null for
// a regular file.
const char* nodeKind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The output's size for a picture that stands `upright`.
look::PictureSize outputSize(const FileSettings& o, look::PictureSize upright) {
  return o.resize ? look::resizedSize(*o.resize, upright) : upright;
}

bool fitsFormat(imageio::Format format, look::PictureSize s) {
  return s.width <= imageio::maxSide(format) &&
         s.height <= imageio::maxSide(format);
}

// Refuses, from the header's size and the resize geometry, an output the
// format cannot hold (or this build cannot write), before any pixel is
// decoded. The EXIF orientation, read with the pixels, may swap the sides:
// the picture is refused here when it fails both ways round, and checked
// again exactly once upright.
void checkOutputBeforeDecoding(const FileSettings& o, imageio::Format format,
                               const imageio::ImageInfo& info) {
  imageio::checkEncoder(format);
  const look::PictureSize asStored = outputSize(o, {info.width, info.height});
  const look::PictureSize turned = outputSize(o, {info.height, info.width});
  if (!fitsFormat(format, asStored) && !fitsFormat(format, turned)) {
    imageio::checkSides(format, static_cast<uint64_t>(asStored.width),
                        static_cast<uint64_t>(asStored.height));
  }
}

// The look of the file in `bytes`, encoded: `name` names the input in
// messages and `outputName` the output.
std::vector<uint8_t> grade(Script& script, std::span<const uint8_t> bytes,
                           const std::string& name,
                           const std::string& outputName,
                           std::optional<imageio::Format> format,
                           const Context& ctx, FileResult& result) {
  const FileSettings& o = ctx.options;
  imageio::DecodeOptions decode;
  decode.maxPixels = o.maxPixels;
  imageio::Image image;
  imageio::Format outputFormat = imageio::Format::kJpeg;
  {
    const imageio::ImageInfo info = imageio::probe(bytes, name);
    outputFormat = format.value_or(info.format);
    try {
      checkOutputBeforeDecoding(o, outputFormat, info);
    } catch (const Error& e) {
      rethrowNamed(name, e);
    }
    try {
      image = imageio::decode(bytes, name, decode);
    } catch (const Error& e) {
      // An allocation refused while decoding names no file of its own.
      rethrowNamed(name, e);
    }
  }
  imageio::EncodeOptions enc = o.encode;
  enc.writeAlpha = image.hasAlpha;
  if (o.colour == FileSettings::Colour::kSrgb) {
    if (const auto w = imageio::convertToSrgb(image)) {
      image.warnings.push_back(name + ": " + *w);
    }
  } else if (!enc.keepIcc &&
             imageio::profileKind(image.meta) == imageio::ProfileKind::kOther) {
    image.warnings.push_back(
        name +
        ": its colours are not sRGB and go out without their ICC profile, "
        "so they will look wrong (--colour srgb converts them)");
  }
  try {
    for (const std::string& w :
         imageio::dropWhatCannotBeCarried(image.meta, outputFormat, enc)) {
      image.warnings.push_back(name + ": " + w);
    }
  } catch (const Error& e) {
    rethrowNamed(name, e);
  }
  if (ctx.warn) {
    for (const std::string& w : image.warnings) ctx.warn(w);
  }

  try {
    imageio::applyOrientation(image);
    const look::PictureSize to = outputSize(o, {image.width(), image.height()});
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
    rethrowNamed(name, e);
  }

  std::vector<uint8_t> file;
  try {
    file = imageio::encode(image, outputFormat, enc);
  } catch (const Error& e) {
    rethrowNamed(outputName, e);
  }
  result.width = image.width();
  result.height = image.height();
  result.inputBytes = bytes.size();
  result.outputBytes = file.size();
  return file;
}

}  // namespace

void checkOverwrite(const std::string& output, bool overwrite) {
  struct stat st {};
  if (output == "-" || ::lstat(output.c_str(), &st) != 0) return;
  if (const char* kind = nodeKind(st.st_mode)) {
    throw Error(output + ": cannot write: is " + kind +
                (S_ISDIR(st.st_mode) ? "" : ", not a regular file"));
  }
  if (!overwrite) {
    throw Error(output + ": exists (add --overwrite to replace it)");
  }
}

FileResult processFile(Script& script, const std::string& input,
                       const std::string& output,
                       std::optional<imageio::Format> format,
                       const Context& ctx) {
  checkOverwrite(output, ctx.options.overwrite);
  if (imageio::sameFile(input, output)) {
    throw Error(output + ": is the input itself");
  }
  imageio::DecodeOptions decode;
  decode.maxPixels = ctx.options.maxPixels;
  FileResult result;
  std::vector<uint8_t> file;
  {
    // The input's bytes go before the file is written: a PNG's can be
    // nearly as large as its pixels.
    const std::vector<uint8_t> bytes = imageio::readFile(input, decode);
    file = grade(script, bytes, input == "-" ? "standard input" : input,
                 output == "-" ? "standard output" : output, format, ctx,
                 result);
  }
  checkOverwrite(output, ctx.options.overwrite);
  imageio::writeFileAtomic(output, file);
  return result;
}

std::vector<uint8_t> processBytes(Script& script,
                                  std::span<const uint8_t> bytes,
                                  std::string_view name,
                                  std::optional<imageio::Format> format,
                                  const Context& ctx, FileResult* result) {
  FileResult r;
  std::vector<uint8_t> file =
      grade(script, bytes, std::string(name), "output", format, ctx, r);
  if (result) *result = r;
  return file;
}

}  // namespace filmlook::process
