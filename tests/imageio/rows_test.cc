// Rows in and out: the row reader against decode() and the row writer
// against encode(), byte for byte, their refusals, and files written a
// piece at a time.
#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::randomImage;
using fixture::readBytes;
using fixture::ScratchDir;

// Every chunking the tests use: a row at a time, an odd band, all at once.
constexpr int32_t kChunks[] = {1, 7, 1 << 30};

// The returned sink holds `out` by reference, so the vector has to outlive the writer it is given
// to. Bytes are added at the end and nothing is cleared, so several writers may share one vector
// where its content is not compared.
ByteSink appendTo(std::vector<uint8_t>& out) {
  return [&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
}

// What openRowWriter() gives for `image` handed over `chunk` rows at a time.
std::vector<uint8_t> writeInChunks(const Image& image, Format format,
                                   const EncodeOptions& options,
                                   int32_t chunk) {
  std::vector<uint8_t> out;
  const Allocation& px = *image.pixels;
  auto writer = openRowWriter(format, px.width(), px.rows(), image.meta,
                              options, appendTo(out));
  // Every piece is `chunk` rows but the last, which std::min trims to what is left: 29 rows by 7
  // go as 7, 7, 7, 7, 1. With 1 << 30 the first piece takes the whole picture and y ends at 1 <<
  // 30, still within int32_t.
  for (int32_t y = 0; y < px.rows(); y += chunk) {
    writer->write(px.at(0, y), static_cast<size_t>(px.stride()),
                  std::min(chunk, px.rows() - y));
  }
  // The result is complete only after finish(): an optimised JPEG gives out little but its headers
  // before it.
  writer->finish();
  return out;
}

// The same through a writer opened for packed RGB rows, `image`'s alpha
// dropped.
std::vector<uint8_t> writeRgbInChunks(const Image& image, Format format,
                                      const EncodeOptions& options,
                                      int32_t chunk) {
  const Allocation& px = *image.pixels;
  const size_t w = static_cast<size_t>(px.width());
  // Packed means no padding at the end of a row: the stride is exactly 3 * w, 111 bytes for 37
  // pixels.
  std::vector<uint8_t> rgb(3 * w * static_cast<size_t>(px.rows()));
  for (int32_t y = 0; y < px.rows(); ++y) {
    for (size_t x = 0; x < w; ++x) {
      // Copies the first three bytes of a four-byte pixel, leaving the alpha behind. With w = 37,
      // pixel (2, 1) lands at 3 * (37 + 2) = 117.
      std::memcpy(&rgb[3 * (static_cast<size_t>(y) * w + x)],
                  px.at(static_cast<int32_t>(x), y), 3);
    }
  }
  std::vector<uint8_t> out;
  auto writer = openRowWriter(format, px.width(), px.rows(), image.meta,
                              options, appendTo(out), RowLayout::kRgb);
  for (int32_t y = 0; y < px.rows(); y += chunk) {
    writer->write(&rgb[3 * w * static_cast<size_t>(y)], 3 * w,
                  std::min(chunk, px.rows() - y));
  }
  writer->finish();
  return out;
}

// The payloads differ in size, so one stored in another's place would show in a comparison. The
// density is left at its default; tests that want one set it themselves.
Metadata everyPayload() {
  Metadata meta;
  meta.exif = fixture::makeExif(1);
  meta.xmp = fixture::makeXmp(300);
  meta.icc = fixture::makeIcc(400);
  return meta;
}

// The same coefficients as a progressive JPEG (libjpeg's simple
// progression), with the source's APP1 and APP2 segments.
std::vector<uint8_t> progressive(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct in;
  jpeg_error_mgr inErr;
  in.err = jpeg_std_error(&inErr);  // exits the test program on error
  jpeg_create_decompress(&in);
  // libjpeg reads straight from this memory without copying it, so `jpeg` has to stay alive and
  // unchanged until `in` is finished.
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // Markers are kept only if asked for before jpeg_read_header() passes them. The limit 0xFFFF is
  // above the 65533 bytes a segment can carry, so none is cut. APP1 holds EXIF and XMP, APP2 the
  // ICC profile.
  jpeg_save_markers(&in, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&in, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&in, TRUE);
  // The coefficient arrays belong to `in`. They are taken over without dequantising or an inverse
  // DCT, so the progressive file decodes to the same pixels as its source.
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_compress_struct out;
  jpeg_error_mgr outErr;
  out.err = jpeg_std_error(&outErr);
  jpeg_create_compress(&out);
  // A null buffer of size 0 makes libjpeg allocate the output itself and enlarge it as needed; the
  // caller then owns it and has to free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  // Copies the size, the sampling and the quantisation tables the coefficients depend on. It also
  // resets the other settings to defaults, so the progressive script has to be set after it.
  jpeg_copy_critical_parameters(&in, &out);
  jpeg_simple_progression(&out);
  jpeg_write_coefficients(&out, coefficients);
  // Markers can be written only between jpeg_write_coefficients(), which starts the file, and the
  // first scan data, which jpeg_finish_compress() puts out.
  for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next) {
    jpeg_write_marker(&out, m->marker, m->data, m->data_length);
  }
  // This is where the coefficients are really read and coded, so `out` is finished before `in`,
  // which owns them. `buffer` and `size` hold their final values only after this call.
  jpeg_finish_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::vector<uint8_t> file(buffer, buffer + size);
  // Destroying `out` does not release the memory destination's buffer. It came from malloc, hence
  // free().
  std::free(buffer);
  return file;
}

// A linear congruential generator, so the same seed gives the same bytes on every run and
// platform; the multiplication wraps modulo 2^32 by design. The top byte is used because the low
// bits of such a generator repeat after short periods. Seed 1 becomes 1015568748, whose top byte
// is 60.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// A raw PNG of random rows, `bytesPerRow` bytes each.
std::vector<uint8_t> rawPng(fixture::RawPng png, size_t bytesPerRow) {
  for (uint32_t y = 0; y < png.height; ++y) {
    // The row number is the seed, so rows differ from one another and a swapped or repeated row is
    // noticed. The + 1 starts the seeds at 1.
    png.rows.push_back(randomBytes(bytesPerRow, y + 1));
  }
  return fixture::writeRawPng(png);
}

// Holds neither the length nor the CRC: the length is data.size(), and the CRC is dropped when a
// file is taken apart.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Expects a complete, well-formed PNG. It starts after the 8-byte signature and steps by 12 +
// length, the 12 being the length, type and CRC fields of 4 bytes each. IHDR at 8 has 13 data
// bytes, so the next chunk starts at 8 + 25 = 33.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    // The length is big-endian. Widening to size_t before the shift keeps a first byte of 128 or
    // more from overflowing an int.
    const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                          size_t{png[at + 2]} << 8 | png[at + 3];
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                      {png.begin() + at + 8, png.begin() + at + 8 + length}});
    at += 12 + length;
  }
  return chunks;
}

// The reverse of chunksOf(). Chunk bytes are built anew from type and data, so leaving out or
// reordering entries of the list is enough to make a differently arranged file.
std::vector<uint8_t> pngOf(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) {
    const std::vector<uint8_t> bytes = fixture::pngChunk(c.type.c_str(), c.data);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

// `png` with its chunks other than IHDR, IDAT and IEND moved after the
// image data, and an animation control chunk (3 frames) before it.
std::vector<uint8_t> metadataAfterImageData(const std::vector<uint8_t>& png) {
  std::vector<Chunk> before, image, after;
  // Sorts the chunks into three groups that keep their order within themselves. IEND goes into
  // none of them, since it has to come last and is added again at the end.
  for (Chunk& c : chunksOf(png)) {
    if (c.type == "IHDR") {
      before.push_back(std::move(c));
    } else if (c.type == "IDAT") {
      image.push_back(std::move(c));
    } else if (c.type != "IEND") {
      after.push_back(std::move(c));
    }
  }
  // Two big-endian 32-bit numbers: 3 frames, then 0 plays, which means looping without end. The
  // chunk marks a PNG as animated only if it stands before the first IDAT.
  before.push_back({"acTL", {0, 0, 0, 3, 0, 0, 0, 0}});
  before.insert(before.end(), image.begin(), image.end());
  before.insert(before.end(), after.begin(), after.end());
  before.push_back({"IEND", {}});
  return pngOf(before);
}

// The name does several jobs: it labels failures, is passed to decode() and openRowReader() as the
// picture's name, and is the key by which tests pick out single files. Renaming an entry means
// changing those tests too.
struct File {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The table of files the reader is held to decode() on.
std::vector<File> streamableFiles() {
  using C = EncodeOptions::Chroma;
  // 37 x 29 is a multiple of neither 8 nor 16, so JPEG blocks and MCUs are partly filled at the
  // right and bottom edges, and low-bit PNG rows end inside a byte.
  Image colour = randomImage(37, 29, 3, false);
  Image withAlpha = randomImage(37, 29, 4, true);
  withAlpha.meta = everyPayload();
  withAlpha.meta.density = Density{Density::Unit::kInch, 300, 300};
  EncodeOptions o420, o444, alpha;
  o444.chroma = C::k444;
  alpha.writeAlpha = true;
  // `colour` itself stays without metadata, so the table has JPEGs both with and without payloads.
  Image tagged = colour;
  tagged.meta = everyPayload();
  const std::vector<uint8_t> jpeg420 = encode(tagged, Format::kJpeg, o420);
  const std::vector<uint8_t> rgba = encode(withAlpha, Format::kPng, alpha);
  using fixture::RawPng;
  // The last argument of rawPng() is the packed row size, rounded up to whole bytes, and has to
  // match the width, depth and colour type: 37 pixels of 2 bits are 74 bits or 10 bytes, of 4 bits
  // 148 bits or 19 bytes, and 16-bit RGBA takes 8 bytes a pixel.
  return {
      {"420.jpg", encode(colour, Format::kJpeg, o420)},
      {"444.jpg", encode(colour, Format::kJpeg, o444)},
      {"grey.jpg", fixture::writeRawJpeg(37, 29, 1, JCS_GRAYSCALE,
                                         randomBytes(37 * 29, 7))},
      {"exif-xmp-icc.jpg", jpeg420},
      {"progressive.jpg", progressive(jpeg420)},
      {"rocket.jpg", readBytes(fixture::photoPath("rocket.jpg"))},
      {"rgb.png", encode(colour, Format::kPng)},
      {"rgba-with-metadata.png", rgba},
      {"metadata-after-image-data.png", metadataAfterImageData(rgba)},
      {"grey.png", rawPng({.width = 37, .height = 29,
                           .colorType = PNG_COLOR_TYPE_GRAY}, 37)},
      {"grey-alpha.png", rawPng({.width = 37, .height = 29,
                                 .colorType = PNG_COLOR_TYPE_GRAY_ALPHA},
                                74)},
      {"grey-2bit-trns.png", rawPng({.width = 37, .height = 29, .bitDepth = 2,
                                     .colorType = PNG_COLOR_TYPE_GRAY,
                                     .trnsColour = {1}},
                                    10)},
      {"palette-trns.png", rawPng({.width = 37, .height = 29, .bitDepth = 4,
                                   .colorType = PNG_COLOR_TYPE_PALETTE,
                                   .palette = randomBytes(48, 9),
                                   .trnsAlpha = {0, 128, 255, 7}},
                                  19)},
      {"rgba-16bit.png", rawPng({.width = 37, .height = 29, .bitDepth = 16,
                                 .colorType = PNG_COLOR_TYPE_RGB_ALPHA},
                                37 * 8)},
      {"rgb-16bit-trns.png", rawPng({.width = 37, .height = 29, .bitDepth = 16,
                                     .colorType = PNG_COLOR_TYPE_RGB,
                                     .trnsColour = {1, 2, 3}},
                                    37 * 6)},
  };
}

// Uses EXPECT, not ASSERT, so one run reports all the fields that differ.
void expectSameMetadata(const Metadata& a, const Metadata& b) {
  EXPECT_EQ(a.exif, b.exif);
  EXPECT_EQ(a.xmp, b.xmp);
  EXPECT_EQ(a.icc, b.icc);
  EXPECT_EQ(a.density, b.density);
}

// Everything `reader` gives, `chunk` rows at a time, into rows with a gap
// after each (the stride is not width * 4).
std::vector<uint8_t> readAll(RowReader& reader, int32_t chunk,
                             size_t* stride) {
  *stride = size_t{4} * static_cast<size_t>(reader.width()) + 12;
  // The vector starts out zeroed, and callers rely on that: a non-zero byte in a gap means the
  // reader wrote past its row. At width 37 the stride is 148 + 12 = 160.
  std::vector<uint8_t> rows(*stride * static_cast<size_t>(reader.height()));
  int32_t y = 0;
  // A return of 0 means the end and stops the loop. `chunk` may be far more than the rows left,
  // even 1 << 30; the buffer has room for height() rows, so the reader has to stop there by
  // itself.
  while (const int32_t n =
             reader.read(rows.data() + static_cast<size_t>(y) * *stride,
                         *stride, chunk)) {
    EXPECT_LE(n, chunk);
    y += n;
  }
  EXPECT_EQ(y, reader.height());
  return rows;
}

TEST(RowReader, GivesWhatDecodeGivesForEveryChunking) {
  for (const File& f : streamableFiles()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(whyNotRowByRow(f.bytes), std::nullopt);
    // Two passes where chunks follow the image data.
    EXPECT_EQ(rowReaderPasses(f.bytes),
              f.name == "metadata-after-image-data.png" ? 2 : 1);
    const Image whole = decode(f.bytes, f.name);
    for (int32_t chunk : kChunks) {
      SCOPED_TRACE(chunk);
      // A reader runs through its picture once, so every chunking opens a new one.
      auto reader = openRowReader(f.bytes, f.name);
      ASSERT_EQ(reader->width(), whole.width());
      ASSERT_EQ(reader->height(), whole.height());
      EXPECT_EQ(reader->hasAlpha(), whole.hasAlpha);
      // Metadata and warnings are compared before any row is read: they have to be complete on
      // opening, even where their chunks follow the image data. That is the file for which two
      // passes are expected.
      expectSameMetadata(reader->meta(), whole.meta);
      EXPECT_EQ(reader->warnings(), whole.warnings);
      size_t stride = 0;
      const std::vector<uint8_t> rows = readAll(*reader, chunk, &stride);
      const size_t rowBytes = size_t{4} * static_cast<size_t>(whole.width());
      for (int32_t y = 0; y < whole.height(); ++y) {
        const uint8_t* got = rows.data() + static_cast<size_t>(y) * stride;
        ASSERT_EQ(std::memcmp(got, whole.pixels->at(0, y), rowBytes), 0)
            << "row " << y;
        // The gap after each row is left alone.
        ASSERT_EQ(got[rowBytes], 0) << "row " << y;
      }
      // Reading on after the last row is not an error: it gives 0 again.
      EXPECT_EQ(reader->read(const_cast<uint8_t*>(rows.data()), stride, 1),
                0);
    }
  }
}

TEST(RowReader, TheTableCoversWhatItSays) {
  // The fixtures are what their names say: progressive, interlaced-free,
  // with the payloads and the warning the comparison relies on.
  const std::vector<File> files = streamableFiles();
  // The result of find_if is dereferenced unchecked, so the name has to be one in the table.
  auto find = [&](const std::string& name) {
    return *std::find_if(files.begin(), files.end(),
                         [&](const File& f) { return f.name == name; });
  };
  const Image after = decode(find("metadata-after-image-data.png").bytes, "a");
  EXPECT_FALSE(after.meta.exif.empty());
  EXPECT_FALSE(after.meta.xmp.empty());
  // libpng leaves out an iCCP chunk after the image data ("out of place"),
  // with a warning given only there; the animation has its own.
  EXPECT_TRUE(after.meta.icc.empty());
  ASSERT_EQ(after.warnings.size(), 2u);
  EXPECT_NE(after.warnings[0].find("(libpng: out of place)"),
            std::string::npos);
  const std::vector<uint8_t> prog = find("progressive.jpg").bytes;
  // SOF2: the progressive frame marker.
  const uint8_t sof2[] = {0xFF, 0xC2};
  // Within entropy-coded data 0xFF is followed by 0x00 or a restart marker, so these two bytes
  // cannot turn up there by chance. A baseline file has SOF0, 0xFF 0xC0, instead.
  EXPECT_NE(std::search(prog.begin(), prog.end(), sof2, sof2 + 2), prog.end());
  // Shows that progressive() carried the APP2 segments over; otherwise the metadata comparison for
  // this file would be between empty profiles.
  EXPECT_FALSE(decode(prog, "p").meta.icc.empty());
}

// The message decode() throws for `bytes`, and the one a row reader throws
// reading them `chunk` rows at a time (at opening or while reading).
std::string rowsError(const std::vector<uint8_t>& bytes, int32_t chunk,
                      const DecodeOptions& options = {}) {
  // Opening is inside the lambda with the reading because some damage shows at once and some only
  // at a later row. The name "bad" has to be the one given to decode(), as it starts both
  // messages.
  return errorOf([&] {
    auto reader = openRowReader(bytes, "bad", options);
    size_t stride = 0;
    readAll(*reader, chunk, &stride);
  });
}

// Keeps the leading part, rounded down: 0.6 of 1001 bytes is 600. The parameter is a copy, so the
// caller's file stays whole.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, double share) {
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * share));
  return bytes;
}

TEST(RowReader, DamagedDataThrowsWhatDecodeThrows) {
  const Image image = randomImage(64, 64, 11, false);
  const std::vector<uint8_t> jpeg = encode(image, Format::kJpeg);
  const std::vector<uint8_t> png = encode(image, Format::kPng);
  std::vector<uint8_t> corruptJpeg = jpeg;
  // A marker in the middle of the entropy-coded data.
  corruptJpeg[corruptJpeg.size() / 2] = 0xFF;
  // 0xFF 0xD0 is the restart marker RST0.
  corruptJpeg[corruptJpeg.size() / 2 + 1] = 0xD0;
  std::vector<Chunk> chunks = chunksOf(png);
  chunks.pop_back();  // IEND
  const std::vector<uint8_t> noEnd = pngOf(chunks);
  std::vector<uint8_t> badCrc = png;
  // Offset of the type field, 4 bytes past the start of the chunk.
  const size_t idat = static_cast<size_t>(
      std::search(badCrc.begin(), badCrc.end(), "IDAT", "IDAT" + 4) -
      badCrc.begin());
  // The image has no metadata, so IDAT directly follows IHDR and is chunk 1, the same chunk the
  // search found.
  const size_t idatLength = chunksOf(png)[1].data.size();
  // The CRC follows the 4 type bytes and the data, so this is its first byte. XOR with 0xFF
  // changes it whatever its value, while the compressed data stays intact.
  badCrc[idat + 4 + idatLength] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{"JPEG cut in its scan", cut(jpeg, 0.6)},
                        Case{"JPEG with a marker in its scan", corruptJpeg},
                        Case{"progressive JPEG cut", cut(progressive(jpeg), 0.6)},
                        Case{"PNG cut in its image data", cut(png, 0.6)},
                        Case{"PNG without IEND", noEnd},
                        Case{"PNG with a bad IDAT CRC", badCrc}}) {
    SCOPED_TRACE(c.what);
    const std::string expected = errorOf([&] { decode(c.bytes, "bad"); });
    // Makes sure decode() really failed with a message carrying the name, so that the comparisons
    // below are not between two empty or unrelated strings.
    ASSERT_EQ(expected.rfind("bad: ", 0), 0u) << expected;
    for (int32_t chunk : kChunks) {
      EXPECT_EQ(rowsError(c.bytes, chunk), expected) << chunk;
    }
  }
  // A baseline file cut short opens and hands over its first rows: the
  // error comes mid-way, where the data stops.
  const std::vector<uint8_t> cutJpeg = cut(jpeg, 0.6);
  auto reader = openRowReader(cutJpeg, "bad");
  std::vector<uint8_t> row(4 * 64);
  // With a stride of 0 all eight rows are written over one another, so `row` ends up holding the
  // last of them, row 7, which is the one compared next.
  EXPECT_EQ(reader->read(row.data(), 0, 8), 8);
  EXPECT_EQ(std::memcmp(row.data(), decode(jpeg, "j").pixels->at(0, 7),
                        row.size()),
            0);
  // Asks for more than the 56 rows left; the error comes from the missing data, not from the
  // count.
  EXPECT_EQ(errorOf([&] { reader->read(row.data(), 0, 64); }),
            "bad: truncated JPEG data");
  // An error is final: the reader refuses further calls with a message of its own instead of
  // repeating the first.
  EXPECT_EQ(errorOf([&] { reader->read(row.data(), 0, 1); }),
            "bad: the row reader was used after an error");
}

TEST(RowReader, RefusesWhatItCannotStreamAndWhatIsTooLarge) {
  const Image image = randomImage(37, 29, 1, false);
  const std::vector<uint8_t> interlaced =
      rawPng({.width = 9, .height = 9, .colorType = PNG_COLOR_TYPE_GRAY,
              .interlaced = true},
             9);
  EncodeOptions lossless;
  lossless.lossless = true;
  const std::vector<uint8_t> webp = encode(image, Format::kWebp, lossless);
  EXPECT_EQ(whyNotRowByRow(interlaced), "an interlaced PNG");
  EXPECT_EQ(whyNotRowByRow(webp), "a WebP file");
  // The number of passes can be asked for even where a row reader would refuse the file; the
  // answer is then 1.
  EXPECT_EQ(rowReaderPasses(webp), 1);
  EXPECT_EQ(whyNotRowByRow(encode(image, Format::kTiff)), "a TIFF file");
  EXPECT_EQ(whyNotRowByRow({}), "an empty file");
  EXPECT_EQ(whyNotRowByRow(std::vector<uint8_t>(16, 'x')),
            "not a picture file");
  EXPECT_EQ(rowsError(interlaced, 1),
            "bad: an interlaced PNG cannot be read a row at a time");
  EXPECT_EQ(rowsError(webp, 1), "bad: a WebP file cannot be read a row at a time");
  // The pixel limit, from the header, in decode()'s words.
  DecodeOptions small;
  // One pixel below the picture's 1073, so this also pins down the exact edge of the limit.
  small.maxPixels = 37 * 29 - 1;
  for (Format f : {Format::kJpeg, Format::kPng}) {
    const std::vector<uint8_t> bytes = encode(image, f);
    EXPECT_EQ(rowsError(bytes, 1, small),
              errorOf([&] { decode(bytes, "bad", small); }));
  }
}

TEST(RowReaderMemory, AProgressiveJpegAddsItsCoefficients) {
  // The same coefficients baseline and progressive: the difference is the
  // progressive reader's coefficient buffer, which is what the optimising
  // encoder holds for the same picture.
  const Image image = randomImage(100, 61, 5, false);
  const std::vector<uint8_t> baseline = encode(image, Format::kJpeg);
  const uint64_t base = rowReaderMemory(baseline, "b.jpg");
  // 100 x 61 at 4:2:0 is 7 x 4 MCUs: 14 x 8 luma blocks and 7 x 4 for each chroma component, 168
  // blocks or 21504 bytes. Both sums are unsigned, so a progressive figure below the baseline one
  // would wrap and fail too.
  EXPECT_EQ(rowReaderMemory(progressive(baseline), "p.jpg") - base,
            jpegCoefficientBytes(100, 61, EncodeOptions::Chroma::k420));
  // A few MCU rows of state, not the picture.
  EXPECT_LT(base, jpegCoefficientBytes(100, 61, EncodeOptions::Chroma::k420) +
                      (uint64_t{128} << 10));
  // At least one row of 100 RGBA pixels.
  EXPECT_GT(rowReaderMemory(encode(image, Format::kPng), "p.png"), 100u * 4);
  EXPECT_EQ(errorOf([&] {
              rowReaderMemory(encode(image, Format::kTiff), "t.tif");
            }),
            "t.tif: a TIFF file cannot be read a row at a time");
}

TEST(RowWriter, BytesEqualEncodesForEveryChunking) {
  struct Case {
    const char* what;
    Format format;
    EncodeOptions::Chroma chroma;
    bool optimise;
    bool alpha;  // JPEG: composited over a background; PNG: RGBA
    bool meta;   // EXIF, XMP, ICC and a density
  };
  using C = EncodeOptions::Chroma;
  const Format kJ = Format::kJpeg, kP = Format::kPng;
  for (const Case& c :
       {Case{"JPEG 4:2:0 optimised", kJ, C::k420, true, false, false},
        Case{"JPEG 4:2:0 standard tables", kJ, C::k420, false, false, false},
        Case{"JPEG 4:2:2 over a background", kJ, C::k422, true, true, false},
        Case{"JPEG 4:4:4 with metadata", kJ, C::k444, false, false, true},
        Case{"JPEG 4:2:0 optimised with metadata", kJ, C::k420, true, false,
             true},
        Case{"PNG RGB", kP, C::k420, true, false, false},
        Case{"PNG RGBA with metadata", kP, C::k420, true, true, true}}) {
    SCOPED_TRACE(c.what);
    // Odd sides: partial blocks and MCUs at the right and bottom.
    Image image = randomImage(37, 29, 3, c.alpha);
    if (c.meta) {
      image.meta = everyPayload();
      image.meta.density = Density{Density::Unit::kInch, 300, 300};
    }
    EncodeOptions options;
    options.chroma = c.chroma;
    options.optimiseHuffman = c.optimise;
    // The flag sets both the picture's alpha and writeAlpha. `background` matters to the JPEG case
    // with alpha, which is composited over it.
    options.writeAlpha = c.alpha;
    options.background = {10, 200, 30};
    options.quality = 85;
    const std::vector<uint8_t> whole = encode(image, c.format, options);
    for (int32_t chunk : kChunks) {
      EXPECT_EQ(writeInChunks(image, c.format, options, chunk), whole)
          << chunk << " rows at a time";
      // Without alpha, packed RGB rows give the same bytes.
      if (!c.alpha) {
        // Pictures with alpha are left out here: dropping the alpha is not the same as compositing
        // it, and packed RGB is refused together with writeAlpha.
        EXPECT_EQ(writeRgbInChunks(image, c.format, options, chunk), whole)
            << chunk << " packed RGB rows at a time";
      }
    }
  }
}

TEST(RowWriter, PngOfSeveralOutputBuffersEqualsEncodes) {
  // Random pixels do not compress: about 400 kB, several of the writer's
  // 64 kB pieces.
  const Image image = randomImage(200, 500, 6, true);
  EncodeOptions alpha;
  alpha.writeAlpha = true;
  EXPECT_EQ(writeInChunks(image, Format::kPng, alpha, 7),
            encode(image, Format::kPng, alpha));
}

TEST(RowWriter, JpegOutGoesToTheSinkAsTheRowsComeWithStandardTables) {
  // Enough rows to fill libjpeg's output buffer several times.
  const Image image = randomImage(256, 512, 5, false);
  const Allocation& px = *image.pixels;
  for (bool optimise : {false, true}) {
    EncodeOptions options;
    options.optimiseHuffman = optimise;
    std::vector<uint8_t> out;
    auto writer = openRowWriter(Format::kJpeg, px.width(), px.rows(), {},
                                options, appendTo(out));
    // Holds back the last 16 rows, so that `before` measures what has reached the sink while the
    // picture is still incomplete.
    writer->write(px.data(), static_cast<size_t>(px.stride()),
                  px.rows() - 16);
    const size_t before = out.size();
    writer->write(px.at(0, px.rows() - 16), static_cast<size_t>(px.stride()),
                  16);
    writer->finish();
    // The optimised file waits for finish(): only the headers went out.
    if (optimise) {
      EXPECT_LT(before, size_t{4096});
    } else {
      EXPECT_GT(before, out.size() / 2);
    }
  }
}

TEST(RowWriter, StandardTablesDecodeToTheOptimisedPixels) {
  const Image image = randomImage(40, 24, 8, false);
  EncodeOptions standard;
  standard.optimiseHuffman = false;
  const std::vector<uint8_t> streamed =
      writeInChunks(image, Format::kJpeg, standard, 7);
  const std::vector<uint8_t> optimised = encode(image, Format::kJpeg);
  // The two files have to differ, or equal pixels would prove nothing. Huffman coding is lossless,
  // so the choice of tables changes the bytes but not the coefficients.
  EXPECT_NE(streamed, optimised);
  EXPECT_TRUE(fixture::samePixels(decode(streamed, "streamed.jpg"),
                                  decode(optimised, "optimised.jpg")));
}

TEST(RowWriter, RefusesBeforeAnyByteReachesTheSink) {
  struct Case {
    Format format;
    int32_t width, height;
    int quality;
    std::string message;
  };
  // Every case has one thing wrong and is otherwise acceptable, so its message can have only one
  // cause.
  for (const Case& c :
       {Case{Format::kWebp, 8, 8, 90, "WebP cannot be written a row at a time"},
        Case{Format::kJpeg, 8, 8, 0, "quality 0 is out of range (1 to 100)"},
        Case{Format::kJpeg, 70000, 8, 90,
             "JPEG cannot hold 70000 x 8 pixels (at most 65500 on a side)"},
        Case{Format::kJpeg, 0, 8, 90,
             "cannot write a picture of 0 x 8 pixels"}}) {
    std::vector<uint8_t> out;
    EncodeOptions options;
    options.quality = c.quality;
    EXPECT_EQ(errorOf([&] {
                openRowWriter(c.format, c.width, c.height, {}, options,
                              appendTo(out));
              }),
              c.message);
    // The sink must be untouched, so a caller that refuses here has not started a file.
    EXPECT_TRUE(out.empty());
  }
  // Packed RGB rows have no alpha for writeAlpha.
  std::vector<uint8_t> out;
  EncodeOptions alpha;
  alpha.writeAlpha = true;
  EXPECT_EQ(errorOf([&] {
              openRowWriter(Format::kPng, 8, 8, {}, alpha, appendTo(out),
                            RowLayout::kRgb);
            }),
            "packed RGB rows have no alpha to write");
  EXPECT_TRUE(out.empty());
}

TEST(RowWriter, CountsItsRows) {
  const Image image = randomImage(16, 10, 1, false);
  const Allocation& px = *image.pixels;
  const size_t stride = static_cast<size_t>(px.stride());
  for (Format f : {Format::kJpeg, Format::kPng}) {
    const std::string who = std::string(formatName(f)) + " writer: ";
    std::vector<uint8_t> out;
    // The trailing underscores are there because short and long are keywords. All three writers
    // append to the same `out`, whose content is not looked at.
    auto short_ = openRowWriter(f, 16, 10, {}, {}, appendTo(out));
    short_->write(px.data(), stride, 3);
    EXPECT_EQ(errorOf([&] { short_->finish(); }),
              who + "finished after 3 of 10 rows");

    auto long_ = openRowWriter(f, 16, 10, {}, {}, appendTo(out));
    long_->write(px.data(), stride, 8);
    // 8 of 10 rows are in, so 3 more are refused as a whole rather than cut to 2. The picture has
    // 10 rows, so the pointer itself is good for all 3.
    EXPECT_EQ(errorOf([&] { long_->write(px.data(), stride, 3); }),
              who + "3 rows given where 2 were left");
    // A refused write() counts as an error, so the file can no longer be finished, though it was
    // not complete.
    EXPECT_EQ(errorOf([&] { long_->finish(); }),
              who + "used after an error or finish()");

    auto done = openRowWriter(f, 16, 10, {}, {}, appendTo(out));
    done->write(px.data(), stride, 10);
    done->finish();
    EXPECT_EQ(errorOf([&] { done->write(px.data(), stride, 1); }),
              who + "used after an error or finish()");
  }
}

TEST(RowWriter, WhatTheSinkThrowsReachesTheCaller) {
  const Image image = randomImage(64, 64, 2, false);
  EncodeOptions standard;
  standard.optimiseHuffman = false;
  for (Format f : {Format::kJpeg, Format::kPng}) {
    // Opened outside the try block: a sink called as early as this would throw past the catch and
    // fail the test.
    auto writer = openRowWriter(
        f, 64, 64, {}, standard,
        [](std::span<const uint8_t>) { throw std::runtime_error("disk full"); });
    try {
      writer->write(image.pixels->data(),
                    static_cast<size_t>(image.pixels->stride()), 64);
      writer->finish();
      // Reached only if both calls return. Either may be the one that throws, depending on when
      // the first bytes are passed on.
      ADD_FAILURE() << "threw nothing";
    } catch (const std::runtime_error& e) {
      // The sink's own exception has to come through the image library unchanged, with neither its
      // type nor its text replaced.
      EXPECT_STREQ(e.what(), "disk full");
    }
  }
}

TEST(JpegCoefficientBytes, CountsEveryBlockOfEveryComponent) {
  using C = EncodeOptions::Chroma;
  // 128 bytes a block. 16 x 16 at 4:4:4: 4 blocks in each of 3 components.
  EXPECT_EQ(jpegCoefficientBytes(16, 16, C::k444), 3 * 4 * 128u);
  // 17 x 9 at 4:2:0: luma 3 x 2 blocks rounded up to whole 2 x 2 units is
  // 4 x 2, chroma 2 x 1 each.
  EXPECT_EQ(jpegCoefficientBytes(17, 9, C::k420), (8 + 2 * 2) * 128u);
  // 4:2:2: luma 3 x 2 rounded to 4 x 2, chroma 2 x 2 each.
  EXPECT_EQ(jpegCoefficientBytes(17, 9, C::k422), (8 + 2 * 4) * 128u);
  // 12 MP at 4:2:0: 3 bytes a pixel, within the rounding.
  const double perPixel =
      static_cast<double>(jpegCoefficientBytes(4000, 3000, C::k420)) / 12e6;
  // 250 x 188 MCUs of 6 blocks are 282000 blocks or 36096000 bytes, which is 3.008 a pixel. The
  // excess over 3 comes from rounding 187.5 MCU rows up to 188.
  EXPECT_GE(perPixel, 3.0);
  EXPECT_LT(perPixel, 3.01);
}

TEST(AtomicFileWriter, AppendsPiecesAndReplacesOnCommit) {
  ScratchDir dir;
  const std::string out = dir.file("out.jpg");
  fixture::writeBytes(out, {'o', 'l', 'd'});
  {
    // The inner scope destroys the writer before the last checks, which therefore also cover what
    // its destructor leaves in the directory.
    AtomicFileWriter file(out);
    file.write(std::vector<uint8_t>{'n', 'e'});
    // An empty piece is allowed and adds nothing.
    file.write(std::vector<uint8_t>{});
    file.write(std::vector<uint8_t>{'w'});
    // Until the commit the target is as it was, beside the temporary file.
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries().size(), 2u);
    file.commit();
    EXPECT_EQ(errorOf([&] { file.write(std::vector<uint8_t>{'x'}); }),
              out + ": cannot write: already committed");
  }
  EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.jpg"});
}

TEST(AtomicFileWriter, LeavesTheTargetUntouchedWithoutCommit) {
  ScratchDir dir;
  const std::string kept = dir.file("kept.jpg");
  fixture::writeBytes(kept, {'o', 'l', 'd'});
  {
    // Leaving the scope without commit() drops the written data and the temporary file. This block
    // has an existing target to preserve; the next has none, and none may appear.
    AtomicFileWriter file(kept);
    file.write(std::vector<uint8_t>(100000, 7));
  }
  {
    AtomicFileWriter file(dir.file("never.jpg"));
    file.write(std::vector<uint8_t>{1, 2, 3});
  }
  EXPECT_EQ(readBytes(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.jpg"});
}

TEST(AtomicFileWriter, TakesARowWritersBytes) {
  ScratchDir dir;
  const Image image = randomImage(20, 30, 4, false);
  EncodeOptions standard;
  standard.optimiseHuffman = false;
  const std::string out = dir.file("out.jpg");
  // Declared before the row writer, whose sink refers to it, so that it is destroyed after it.
  AtomicFileWriter file(out);
  auto writer = openRowWriter(
      Format::kJpeg, 20, 30, {}, standard,
      [&file](std::span<const uint8_t> bytes) { file.write(bytes); });
  writer->write(image.pixels->data(),
                static_cast<size_t>(image.pixels->stride()), 30);
  // finish() may still send bytes to the sink, and `file` refuses writes once committed, so it has
  // to come before commit().
  writer->finish();
  file.commit();
  EXPECT_EQ(readBytes(out), encode(image, Format::kJpeg, standard));
}

}  // namespace
}  // namespace filmlook::imageio
