#include "process/process_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "look/apply.h"
#include "process/packed_rgb.h"
#include "script/simd.h"
#include "runtime/error.h"

namespace filmlook::process {
namespace {

// `e` again, its message starting with `name`.
[[noreturn]] void rethrowNamed(const std::string& name, const Error& e) {
  const std::string what = e.what();
  if (what.rfind(name + ":", 0) == 0) throw;
  throw Error(name + ": " + what);
}

// The same, keeping a message that names `output` (the encoder's, from
// within the look's bands) as it is.
[[noreturn]] void rethrowNamed(const std::string& name,
                               const std::string& output, const Error& e) {
  if (std::string_view(e.what()).rfind(output + ":", 0) == 0) throw;
  rethrowNamed(name, e);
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
// with, in whole 2 MiB pieces (transparent huge pages stay whole) of at
// least kReleaseBytes at a time: each call makes the kernel flush the
// translations of every core the process runs on, and 400 calls a 12 MP
// picture of 4 KiB-page pieces cost more system time than its decoding. A
// picture encoded band by band then shrinks as the encoder's own memory
// grows. The rows read as zero afterwards.
class RowRelease {
 public:
  explicit RowRelease(const Allocation& picture) : picture_(picture) {}
  // Rows above `row` are no longer needed.
  void before(int32_t row) {
    constexpr uintptr_t kPiece = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(picture_.data());
    const uintptr_t from = (start + done_ + kPiece - 1) / kPiece * kPiece;
    const uintptr_t to =
        (start + static_cast<uintptr_t>(row) *
                     static_cast<uintptr_t>(picture_.stride())) /
        kPiece * kPiece;
    if (to <= from || to - from < kReleaseBytes) return;
    // Advice only: a refusal keeps the pages.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    done_ = to - start;
  }

 private:
  static constexpr uintptr_t kReleaseBytes = uintptr_t{2} << 20;
  const Allocation& picture_;
  uintptr_t done_ = 0;  // bytes from the start given back
};

// Whether imageio writes `format` a band of rows at a time (openRowWriter).
bool writesRows(imageio::Format format) {
  return format == imageio::Format::kJpeg || format == imageio::Format::kPng;
}

// Pictures smaller than this are not worth the system calls.
constexpr uint64_t kPictureReleased = uint64_t{16} << 20;

// Refuses a resize to more pixels than --max-pixels.
void checkResized(const FileSettings& o, look::PictureSize to) {
  const uint64_t pixels = uint64_t(to.width) * uint64_t(to.height);
  if (pixels > o.maxPixels) {
    throw Error("resizing to " + std::to_string(to.width) + " x " +
                std::to_string(to.height) + " exceeds --max-pixels " +
                std::to_string(o.maxPixels));
  }
}

// What both paths do to the metadata: the warning for colours that go out
// without their profile, and what the output format cannot carry left out
// (each line into `warnings`).
void carryMetadata(const FileSettings& o, imageio::Format outputFormat,
                   const std::string& name, const imageio::EncodeOptions& enc,
                   imageio::Metadata& meta,
                   std::vector<std::string>& warnings) {
  if (o.colour != FileSettings::Colour::kSrgb && !enc.keepIcc &&
      imageio::profileKind(meta) == imageio::ProfileKind::kOther) {
    warnings.push_back(
        name +
        ": its colours are not sRGB and go out without their ICC profile, "
        "so they will look wrong (--colour srgb converts them)");
  }
  try {
    for (const std::string& w :
         imageio::dropWhatCannotBeCarried(meta, outputFormat, enc)) {
      warnings.push_back(name + ": " + w);
    }
  } catch (const Error& e) {
    rethrowNamed(name, e);
  }
}

// "81 MiB", "12 KiB", "100 bytes": rounded to the unit.
std::string sizeText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) {
    return std::to_string((bytes + (uint64_t{1} << 19)) >> 20) + " MiB";
  }
  if (bytes >= 1024) return std::to_string((bytes + 512) >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Rows a pass-1 read takes at a time: about 1 MiB of them.
int32_t passRows(int32_t width) {
  return static_cast<int32_t>(
      std::clamp<int64_t>((int64_t{1} << 20) / (4 * int64_t{width}), 1, 256));
}

// Why the file in `bytes` cannot be streamed to `outputFormat` with these
// settings, in a few words; empty when it can (its orientation aside, read
// with its metadata).
std::optional<std::string> whyNotStreamed(const FileSettings& o,
                                          std::span<const uint8_t> bytes,
                                          const imageio::ImageInfo& info,
                                          imageio::Format outputFormat) {
  if (o.resize) {
    // Read into its area-averaged copy: the output goes out from memory.
    const look::PictureSize from{info.width, info.height};
    if (!look::resizeAreaStep(from, outputSize(o, from), o.resizeHow)) {
      return "--resize that averages no area (a bilinear one reducing a "
             "side more than twofold does)";
    }
  } else if (!writesRows(outputFormat)) {
    return std::string(imageio::formatName(outputFormat)) + " output";
  }
  if (o.colour == FileSettings::Colour::kSrgb) return "--colour srgb";
  return imageio::whyNotRowByRow(bytes);
}

// Turns `count` rows of `width` pixels (row i at rows + i x stride) left to
// right, as applyOrientation() does for orientation 2.
void mirrorRows(uint8_t* rows, size_t stride, int32_t width, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* row = rows + static_cast<size_t>(i) * stride;
    for (int32_t a = 0, b = width - 1; a < b; ++a, --b) {
      std::swap_ranges(row + 4 * a, row + 4 * a + 4, row + 4 * b);
    }
  }
}

// Reads the `count` rows of `reader` from row y0 on into `rows` (row i at
// rows + i x stride), each turned left to right when `mirrored`; a file
// that ends before them is an error naming it.
void readRows(imageio::RowReader& reader, const std::string& name,
              bool mirrored, uint8_t* rows, size_t stride, int32_t y0,
              int32_t count) {
  for (int32_t done = 0; done < count;) {
    const int32_t n = reader.read(rows + done * stride, stride, count - done);
    if (n <= 0) {
      throw Error(name + ": ended after " + std::to_string(y0 + done) +
                  " of " + std::to_string(reader.height()) + " rows");
    }
    if (mirrored) mirrorRows(rows + done * stride, stride, reader.width(), n);
    done += n;
  }
}

// Reads every row of `reader` a band at a time into `take(rows, stride,
// count)`, each turned left to right when `mirrored`.
template <typename Take>
void readPass(imageio::RowReader& reader, const std::string& name,
              bool mirrored, Take&& take) {
  const int32_t h = reader.height();
  const int32_t rows = passRows(reader.width());
  const size_t stride = 4 * static_cast<size_t>(reader.width());
  std::vector<uint8_t> band(static_cast<size_t>(rows) * stride);
  for (int32_t y = 0; y < h; y += rows) {
    const int32_t n = std::min(rows, h - y);
    readRows(reader, name, mirrored, band.data(), stride, y, n);
    take(band.data(), stride, n);
  }
}

// The picture of `reader` (orientation 1) area-averaged to `step` as it is
// read and resized to `to` from there: the in-memory path's picture after
// its resize, without the picture at its own size in memory.
imageio::Image readResized(Script& script, imageio::RowReader& reader,
                           look::PictureSize step, look::PictureSize to,
                           const std::string& name, const Context& ctx) {
  look::AreaReducer reducer(reader.width(), reader.height(), step.width,
                            step.height, {true, false});
  readPass(reader, name, false,
           [&](const uint8_t* rows, size_t stride, int32_t n) {
             reducer.add(rows, stride, n);
           });
  imageio::Image image;
  image.pixels = look::resizeAveraged(script, reducer.takePlain(), to,
                                      ctx.options.resizeHow, ctx.launch);
  image.hasAlpha = reader.hasAlpha();
  image.meta = reader.meta();
  image.warnings = reader.warnings();
  return image;
}

// Hands `count` rows to `writer`; an encoder's error names `outputName`.
void writeRows(imageio::RowWriter& writer, const std::string& outputName,
               const uint8_t* rows, size_t stride, int32_t count) {
  try {
    writer.write(rows, stride, count);
  } catch (const Error& e) {
    rethrowNamed(outputName, e);
  }
}

// The look in bands of the picture that `reduced` reduces, its rows along
// `flow`, then the end of the file from `writer`: errors name the input
// `name`, or `outputName` where they are the output's.
void gradeBands(Script& script, const look::PictureReductions& reduced,
                const look::RowFlow& flow, imageio::RowWriter& writer,
                const std::string& name, const std::string& outputName,
                const Context& ctx) {
  try {
    look::applyRows(script, reduced, nullptr, flow, ctx.options.settings,
                    ctx.styles, ctx.launch);
  } catch (const Error& e) {
    rethrowNamed(name, outputName, e);
  }
  try {
    writer.finish();
  } catch (const Error& e) {
    rethrowNamed(outputName, e);
  }
}

// The file in `bytes` graded in two decoding passes, the first into the
// blurs' reductions and the second into the look's bands, each band
// encoded to `out` as it is done. `reader` is the first pass's, opened.
void gradeStreamed(Script& script, std::span<const uint8_t> bytes,
                   std::unique_ptr<imageio::RowReader> reader,
                   const imageio::DecodeOptions& decode,
                   const std::string& name, const std::string& outputName,
                   imageio::Format outputFormat, uint64_t budget,
                   const Context& ctx, FileResult& result,
                   const imageio::ByteSink& out) {
  const FileSettings& o = ctx.options;
  const int32_t w = reader->width();
  const int32_t h = reader->height();
  imageio::EncodeOptions enc = o.encode;
  enc.writeAlpha = reader->hasAlpha();
  // Orientation 2 is a mirror, made row by row as the rows come.
  const bool mirrored = imageio::exifOrientation(reader->meta()) == 2;
  imageio::Image upright;  // no pixels: applyOrientation() resets the tags
  upright.meta = reader->meta();
  std::vector<std::string> warnings;
  carryMetadata(o, outputFormat, name, enc, upright.meta, warnings);
  imageio::applyOrientation(upright);
  imageio::checkSides(outputFormat, static_cast<uint64_t>(w),
                      static_cast<uint64_t>(h));

  // Pass 1: the reductions, a band of rows at a time; damaged data is found
  // here, before any byte of the output is made.
  look::PictureReducer reducer(w, h, reader->hasAlpha());
  readPass(*reader, name, mirrored,
           [&](const uint8_t* rows, size_t stride, int32_t n) {
             reducer.add(rows, stride, n);
           });
  for (const std::string& line : reader->warnings()) warnings.push_back(line);
  if (ctx.warn) {
    for (const std::string& line : warnings) ctx.warn(line);
  }
  const look::PictureReductions reduced = reducer.finish();
  reader.reset();

  if (outputFormat == imageio::Format::kJpeg && enc.optimiseHuffman) {
    const uint64_t coefficients = imageio::jpegCoefficientBytes(w, h, enc.chroma);
    const uint64_t held = bytes.size() + imageio::rowReaderMemory(bytes, name);
    if (held + coefficients > budget) {
      enc.optimiseHuffman = false;
      if (ctx.note) {
        ctx.note(outputName + ": standard Huffman tables (optimised ones " +
                 "would hold " + sizeText(coefficients) +
                 " of coefficients, beyond the memory for the file)");
      }
    }
  }
  result.width = w;
  result.height = h;
  std::unique_ptr<imageio::RowWriter> writer;
  try {
    writer = imageio::openRowWriter(outputFormat, w, h, upright.meta, enc, out);
  } catch (const Error& e) {
    rethrowNamed(outputName, e);
  }
  // Pass 2: the bands.
  reader = imageio::openRowReader(bytes, name, decode);
  look::RowFlow flow;
  flow.source = [&](uint8_t* rows, size_t stride, int32_t y0, int32_t count) {
    readRows(*reader, name, mirrored, rows, stride, y0, count);
  };
  flow.sink = [&](const uint8_t* rows, size_t stride, int32_t, int32_t count) {
    writeRows(*writer, outputName, rows, stride, count);
  };
  gradeBands(script, reduced, flow, *writer, name, outputName, ctx);
}

// Whether the file in `bytes` is graded from a packed RGB copy of its
// picture (3 bytes a pixel where the in-memory path holds 4): an opaque
// picture read row by row in one pass to an output written by rows, at its
// own size and in its own colours (its orientation aside, read with its
// metadata). A PNG whose row reader would decode it twice is decoded once
// whole instead.
bool packsRgb(const FileSettings& o, std::span<const uint8_t> bytes,
              const imageio::ImageInfo& info, imageio::Format outputFormat) {
  return !o.resize && !info.hasAlpha &&
         !whyNotStreamed(o, bytes, info, outputFormat) &&
         imageio::rowReaderPasses(bytes) == 1;
}

// The whole picture of `reader`, opened: decode()'s image of its bytes.
imageio::Image readWhole(imageio::RowReader& reader, const std::string& name) {
  imageio::Image image;
  image.pixels = Allocation::createForOverwrite(Element::pixel(),
                                                reader.width(), reader.height());
  readRows(reader, name, false, image.pixels->data(),
           static_cast<size_t>(image.pixels->stride()), 0, reader.height());
  image.hasAlpha = reader.hasAlpha();
  image.meta = reader.meta();
  image.warnings = reader.warnings();
  return image;
}

// The opaque picture of `reader` (orientation 1 or 2, opened on the file's
// bytes, which `owned` holds when given and is emptied once they are read)
// decoded once into a packed RGB copy, reduced from it and graded band by
// band from it, each band encoded to `out` as it is done: the bytes of the
// picture decoded whole and graded in place. With ctx.giveBackRows the
// copy's rows go back to the system as the bands take them, so that the
// picture shrinks while the encoder's coefficients grow.
void gradePacked(Script& script, std::unique_ptr<imageio::RowReader> reader,
                 std::vector<uint8_t>* owned, const std::string& name,
                 const std::string& outputName, imageio::Format outputFormat,
                 const Context& ctx, FileResult& result,
                 const imageio::ByteSink& out) {
  const FileSettings& o = ctx.options;
  const int32_t w = reader->width();
  const int32_t h = reader->height();
  const bool mirrored = imageio::exifOrientation(reader->meta()) == 2;
  const auto pack = script::scalarForced() ? &packRgb : &packRgbSimd;
  const auto unpack = script::scalarForced() ? &unpackRgb : &unpackRgbSimd;
  // On one thread the decoding feeds the reductions as the rows come, and
  // the bands go to the encoder from the one worker's buffer: nobody waits
  // for the encoder there, and each unpacking saved is 1 ms of a 12 MP
  // file's 110. On several, the reductions are made from the copy on all of
  // them once it is whole (on the decoding thread they made the decoding of
  // a 12 MP JPEG 26 ms instead of 19), and the bands are stored back.
  const bool oneThread = ctx.launch.threads == 1;
  std::optional<look::PictureReducer> reducer;
  if (oneThread) reducer.emplace(w, h, false);
  Ref<Allocation> rgb;
  // Damaged data is found here, before any byte of the output is made.
  try {
    rgb = Allocation::createForOverwrite(Element::undescribed(3), w, h);
    int32_t y = 0;
    readPass(*reader, name, mirrored,
             [&](const uint8_t* rows, size_t stride, int32_t n) {
               if (reducer) reducer->add(rows, stride, n);
               for (int32_t i = 0; i < n; ++i, ++y) {
                 pack(rows + static_cast<size_t>(i) * stride,
                      static_cast<size_t>(w), rgb->at(0, y));
               }
             });
  } catch (const Error& e) {
    rethrowNamed(name, e);
  }
  imageio::Image upright;  // no pixels: applyOrientation() resets the tags
  upright.meta = reader->meta();
  std::vector<std::string> warnings = reader->warnings();
  reader.reset();
  // The compressed file is not needed once decoded.
  if (owned != nullptr) std::vector<uint8_t>().swap(*owned);
  imageio::EncodeOptions enc = o.encode;
  enc.writeAlpha = false;
  carryMetadata(o, outputFormat, name, enc, upright.meta, warnings);
  if (ctx.warn) {
    for (const std::string& line : warnings) ctx.warn(line);
  }
  look::PictureReductions reduced;
  try {
    imageio::applyOrientation(upright);
    imageio::checkSides(outputFormat, static_cast<uint64_t>(w),
                        static_cast<uint64_t>(h));
    reduced = reducer ? reducer->finish()
                      : look::reducePicture(
                            w, h,
                            [&](int32_t row, uint8_t* scratch) {
                              unpack(rgb->at(0, row), static_cast<size_t>(w),
                                     scratch);
                              return static_cast<const uint8_t*>(scratch);
                            },
                            ctx.launch.threads);
  } catch (const Error& e) {
    rethrowNamed(name, outputName, e);
  }
  result.width = w;
  result.height = h;
  // Each band is unpacked from the copy and graded; on several threads it
  // is packed back in place by the worker that grades it, so that no worker
  // waits for the encoder, which then takes the packed rows from the copy.
  // Rows go back to the system once encoded.
  std::unique_ptr<imageio::RowWriter> writer;
  try {
    writer = imageio::openRowWriter(
        outputFormat, w, h, upright.meta, enc, out,
        oneThread ? imageio::RowLayout::kRgba : imageio::RowLayout::kRgb);
  } catch (const Error& e) {
    rethrowNamed(outputName, e);
  }
  RowRelease release(*rgb);
  const bool releasing =
      ctx.giveBackRows && rgb->byteSize() >= kPictureReleased;
  look::RowFlow flow;
  flow.source = [&](uint8_t* rows, size_t stride, int32_t y0, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      unpack(rgb->at(0, y0 + i), static_cast<size_t>(w),
             rows + static_cast<size_t>(i) * stride);
    }
  };
  if (!oneThread) {
    flow.store = [&](const uint8_t* rows, size_t stride, int32_t y0,
                     int32_t count) {
      for (int32_t i = 0; i < count; ++i) {
        pack(rows + static_cast<size_t>(i) * stride, static_cast<size_t>(w),
             rgb->at(0, y0 + i));
      }
    };
  }
  flow.sink = [&](const uint8_t* rows, size_t stride, int32_t y0,
                  int32_t count) {
    if (rows == nullptr) {  // stored back in the copy
      rows = rgb->at(0, y0);
      stride = static_cast<size_t>(rgb->stride());
    }
    writeRows(*writer, outputName, rows, stride, count);
    if (releasing) release.before(y0 + count);
  };
  gradeBands(script, reduced, flow, *writer, name, outputName, ctx);
}

// The most pixels `bytes` bytes of a PNG or JPEG could plausibly hold:
// deflate expands data at most 1032 times and a pixel takes at least a bit
// of it; a JPEG spends at least about a bit on a block of 64 pixels. A
// header declaring more is a decompression bomb or damaged, and is held to
// the in-memory limit even where a stream would allow more.
uint64_t mostPixelsIn(imageio::Format format, uint64_t bytes) {
  const uint64_t perByte = format == imageio::Format::kPng ? 1032 * 8 : 64 * 8;
  return bytes > UINT64_MAX / perByte ? UINT64_MAX : bytes * perByte;
}

// The memory a picture of `pixels` pixels takes graded in memory: itself
// (3 bytes a pixel when held `packed`, else 4), and for a JPEG with
// optimised Huffman tables the coefficients its encoder holds.
uint64_t inMemoryBytes(uint64_t pixels, int32_t w, int32_t h,
                       imageio::Format outputFormat,
                       const imageio::EncodeOptions& enc, bool packed) {
  uint64_t bytes = (packed ? 3 : 4) * pixels;
  if (outputFormat == imageio::Format::kJpeg && enc.optimiseHuffman) {
    bytes += imageio::jpegCoefficientBytes(w, h, enc.chroma);
  }
  return bytes;
}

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
  bool resized = false;  // read into its average and resized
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
    // Streamed when the picture needs more memory than the file may take,
    // or more pixels than the in-memory limit, and it can be.
    const uint64_t pixels = uint64_t(info.width) * uint64_t(info.height);
    const uint64_t budget = o.memory != 0 ? o.memory : defaultMemory(1);
    const bool packs = packsRgb(o, bytes, info, outputFormat);
    const uint64_t need = inMemoryBytes(pixels, info.width, info.height,
                                        outputFormat, o.encode, packs) +
                          bytes.size();
    const uint64_t streamedLimit =
        o.streamedMaxPixels == 0
            ? o.maxPixels
            : std::max(o.maxPixels,
                       std::min(o.streamedMaxPixels,
                                mostPixelsIn(info.format, bytes.size())));
    if (need > budget || (pixels > o.maxPixels && streamedLimit > o.maxPixels)) {
      const std::optional<std::string> why =
          whyNotStreamed(o, bytes, info, outputFormat);
      std::unique_ptr<imageio::RowReader> reader;
      imageio::DecodeOptions streamed = decode;
      streamed.maxPixels = streamedLimit;
      if (!why) {
        try {
          reader = imageio::openRowReader(bytes, name, streamed);
        } catch (const Error& e) {
          rethrowNamed(name, e);
        }
      }
      const int orientation =
          reader ? imageio::exifOrientation(reader->meta()) : 1;
      if (reader && orientation == 1 && o.resize) {
        const look::PictureSize from{info.width, info.height};
        const look::PictureSize to = outputSize(o, from);
        const look::PictureSize step =
            *look::resizeAreaStep(from, to, o.resizeHow);
        if (ctx.note) {
          ctx.note(name + ": read a band at a time into its average at " +
                   std::to_string(step.width) + " x " +
                   std::to_string(step.height) + " (" + sizeText(need) +
                   " in memory, the file may take " + sizeText(budget) +
                   "), resized and graded from there");
        }
        try {
          imageio::checkSides(outputFormat, static_cast<uint64_t>(to.width),
                              static_cast<uint64_t>(to.height));
          checkResized(o, to);
          image = readResized(script, *reader, step, to, name, ctx);
        } catch (const Error& e) {
          rethrowNamed(name, e);
        }
        resized = true;
      } else if (reader && (orientation == 1 || orientation == 2)) {
        if (ctx.note) {
          ctx.note(name + ": streamed (" + sizeText(need) +
                   " in memory, the file may take " + sizeText(budget) +
                   "): decoded twice, encoded as its bands are done");
        }
        gradeStreamed(script, bytes, std::move(reader), streamed, name,
                      outputName, outputFormat, budget, ctx, result, out);
        return;
      } else if (ctx.note) {
        ctx.note(name + ": in memory (" + sizeText(need) + "), not streamed: " +
                 (why ? *why : "its EXIF orientation " +
                                   std::to_string(orientation)));
      }
    }
    if (!resized && packs) {
      std::unique_ptr<imageio::RowReader> reader;
      try {
        reader = imageio::openRowReader(bytes, name, decode);
      } catch (const Error& e) {
        rethrowNamed(name, e);
      }
      const int orientation = imageio::exifOrientation(reader->meta());
      if (orientation == 1 || orientation == 2) {
        if (ctx.note) {
          ctx.note(name + ": in memory as packed RGB (3 bytes a pixel), "
                          "decoded once");
        }
        gradePacked(script, std::move(reader), owned, name, outputName,
                    outputFormat, ctx, result, out);
        return;
      }
      // A transpose or a half turn: the picture as decode() gives it.
      try {
        image = readWhole(*reader, name);
      } catch (const Error& e) {
        rethrowNamed(name, e);
      }
    } else if (!resized) {
      try {
        image = imageio::decode(bytes, name, decode);
      } catch (const Error& e) {
        // An allocation refused while decoding names no file of its own.
        rethrowNamed(name, e);
      }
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
  }
  carryMetadata(o, outputFormat, name, enc, image.meta, image.warnings);
  if (ctx.warn) {
    for (const std::string& w : image.warnings) ctx.warn(w);
  }

  std::unique_ptr<imageio::RowWriter> writer;
  try {
    imageio::applyOrientation(image);
    const look::PictureSize to = outputSize(o, {image.width(), image.height()});
    imageio::checkSides(outputFormat, static_cast<uint64_t>(to.width),
                        static_cast<uint64_t>(to.height));
    if (o.resize && !resized) {
      checkResized(o, to);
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
      const bool releasing =
          ctx.giveBackRows && picture.byteSize() >= kPictureReleased;
      look::RowFlow flow;
      flow.sink = [&](const uint8_t* rows, size_t stride, int32_t y0,
                      int32_t count) {
        writeRows(*writer, outputName, rows, stride, count);
        if (releasing) release.before(y0 + count);
      };
      look::applyRows(script, look::reducePicture(picture, ctx.launch.threads),
                      &picture, flow, o.settings, ctx.styles, ctx.launch);
    }
  } catch (const Error& e) {
    rethrowNamed(name, outputName, e);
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

uint64_t memoryShare(uint64_t memory, int filesInFlight) {
  return memory / 2 / static_cast<uint64_t>(std::max(1, filesInFlight));
}

uint64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page)
                               : uint64_t{4} << 30;
}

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
