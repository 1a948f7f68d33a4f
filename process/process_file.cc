#include "process/process_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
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

// Gives the system back the memory of a picture's rows as they are done
// with, whole pages only: a picture encoded band by band then shrinks as
// the encoder's own memory grows. The rows read as zero afterwards.
class RowRelease {
 public:
  explicit RowRelease(const Allocation& picture) : picture_(picture) {}
  // Rows above `row` are no longer needed.
  void before(int32_t row) {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(picture_.data());
    const uintptr_t from = (start + done_ + page - 1) / page * page;
    const uintptr_t to =
        (start + static_cast<uintptr_t>(row) *
                     static_cast<uintptr_t>(picture_.stride())) /
        page * page;
    if (to <= from) return;
    // Advice only: a refusal keeps the pages.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    done_ = to - start;
  }

 private:
  const Allocation& picture_;
  uintptr_t done_ = 0;  // bytes from the start given back
};

// Whether imageio writes `format` a band of rows at a time (openRowWriter).
bool writesRows(imageio::Format format) {
  return format == imageio::Format::kJpeg;
}

// Pictures smaller than this are not worth the system calls.
constexpr uint64_t kReleaseBytes = uint64_t{4} << 20;

// The look of the file in `bytes` (held by `owned`, when given, which is
// emptied once decoded), its encoded bytes to `out` as they are made:
// `name` names the input in messages and `outputName` the output. Nothing
// goes to `out` before every refusal that the header, the options and the
// decoded picture can give.
void grade(Script& script, std::span<const uint8_t> bytes,
           std::vector<uint8_t>* owned, const std::string& name,
           const std::string& outputName,
           std::optional<imageio::Format> format, const Context& ctx,
           FileResult& result, const imageio::ByteSink& out) {
  const FileSettings& o = ctx.options;
  imageio::DecodeOptions decode;
  decode.maxPixels = o.maxPixels;
  imageio::Image image;
  imageio::Format outputFormat = imageio::Format::kJpeg;
  result.inputBytes = bytes.size();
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
  // The compressed file is not needed once decoded.
  if (owned != nullptr) std::vector<uint8_t>().swap(*owned);
  bytes = {};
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

  std::unique_ptr<imageio::RowWriter> writer;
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
    result.width = image.width();
    result.height = image.height();
    if (!writesRows(outputFormat)) {
      look::apply(script, *image.pixels, o.settings, ctx.styles, ctx.launch);
    } else {
      // Encoded band by band as the look finishes them, each band's rows
      // given back to the system once encoded.
      try {
        writer = imageio::openRowWriter(outputFormat, image.width(),
                                        image.height(), image.meta, enc, out);
      } catch (const Error& e) {
        rethrowNamed(outputName, e);
      }
      Allocation& picture = *image.pixels;
      RowRelease release(picture);
      const bool releasing = picture.byteSize() >= kReleaseBytes;
      look::RowFlow flow;
      flow.sink = [&](const uint8_t* rows, size_t stride, int32_t y0,
                      int32_t count) {
        try {
          writer->write(rows, stride, count);
        } catch (const Error& e) {
          rethrowNamed(outputName, e);
        }
        if (releasing) release.before(y0 + count);
      };
      look::applyRows(script, look::reducePicture(picture, ctx.launch.threads),
                      &picture, flow, o.settings, ctx.styles, ctx.launch);
    }
  } catch (const Error& e) {
    rethrowNamed(name, e);
  }

  try {
    if (writer) {
      writer->finish();
    } else {
      out(imageio::encode(image, outputFormat, enc));
    }
  } catch (const Error& e) {
    rethrowNamed(outputName, e);
  }
}

// The output file's bytes, in memory.
imageio::ByteSink into(std::vector<uint8_t>& file, FileResult& result) {
  return [&](std::span<const uint8_t> b) {
    file.insert(file.end(), b.begin(), b.end());
    result.outputBytes += b.size();
  };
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
  const std::string outputName = output == "-" ? "standard output" : output;
  // A file goes to its temporary file as it is made, from its first byte;
  // standard output gets it whole at the end, so that a failure sends
  // none of it.
  std::optional<imageio::AtomicFileWriter> file;
  std::vector<uint8_t> whole;
  const imageio::ByteSink toStdout = into(whole, result);
  const imageio::ByteSink out = [&](std::span<const uint8_t> b) {
    if (output == "-") return toStdout(b);
    if (!file) file.emplace(output);
    file->write(b);
    result.outputBytes += b.size();
  };
  {
    // The input's bytes go once decoded: a PNG's can be nearly as large as
    // its pixels.
    std::vector<uint8_t> bytes = imageio::readFile(input, decode);
    grade(script, bytes, &bytes, input == "-" ? "standard input" : input,
          outputName, format, ctx, result, out);
  }
  checkOverwrite(output, ctx.options.overwrite);
  if (output == "-") {
    imageio::writeFileAtomic(output, whole);
  } else {
    if (!file) file.emplace(output);  // an empty output (none is)
    file->commit();
  }
  return result;
}

std::vector<uint8_t> processBytes(Script& script,
                                  std::span<const uint8_t> bytes,
                                  std::string_view name,
                                  std::optional<imageio::Format> format,
                                  const Context& ctx, FileResult* result) {
  FileResult r;
  std::vector<uint8_t> file;
  grade(script, bytes, nullptr, std::string(name), "output", format, ctx, r,
        into(file, r));
  if (result) *result = r;
  return file;
}

}  // namespace filmlook::process
