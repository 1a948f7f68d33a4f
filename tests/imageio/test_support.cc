/*
 * Makes random images, encoded files and metadata blocks in memory, compares pixels, moves bytes
 * to and from disk and manages a temporary folder. TIFF, EXIF, ICC, XMP and single PNG chunks are
 * laid out by hand, with put() fixing the byte order of the TIFF and ICC numbers, so their offsets
 * and lengths must agree with the bytes around them. Whole PNG and JPEG streams go through libpng
 * and libjpeg instead, where a library error ends the process rather than returning to the caller.
 * The free functions keep no state between calls.
 */
#include "test_support.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace filmlook::imageio::fixture {

Image randomImage(int32_t w, int32_t h, uint32_t seed, bool alpha) {
  Image image;
  image.hasAlpha = alpha;
  image.pixels = Allocation::create(Element::pixel(), w, h);
  // The shifts below would keep a zero state at zero for ever; the + 1 makes seed 0 start from 1.
  // The product wraps modulo 2^32.
  uint32_t s = seed * 2654435761u + 1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image.pixels->at(x, y);
      for (int c = 0; c < 4; ++c) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        p[c] = static_cast<uint8_t>(s >> 24);
      }
      // The fourth value is drawn even when it is overwritten here, so one seed gives the same R,
      // G and B bytes with and without alpha.
      if (!alpha) p[3] = 255;
    }
  }
  return image;
}

std::vector<uint8_t> pixelAt(const Image& image, int32_t x, int32_t y) {
  const uint8_t* p = image.pixels->at(x, y);
  return {p, p + 4};
}

// The loops follow the size of `a`, so `b` must cover at least that area. One pixel that differs
// by 3 in R alone gives 3 / 3 = 1.0; alpha is left out.
double meanAbsError(const Image& a, const Image& b) {
  double sum = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        sum +=
            std::abs(int{a.pixels->at(x, y)[c]} - int{b.pixels->at(x, y)[c]});
      }
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

bool samePixels(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int32_t y = 0; y < a.height(); ++y) {
    // Compares row by row, 4 * width bytes each, so that padding between rows is not compared.
    if (std::memcmp(a.pixels->at(0, y), b.pixels->at(0, y),
                    size_t{4} * static_cast<size_t>(a.width())) != 0) {
      return false;
    }
  }
  return true;
}

std::string photoPath(const std::string& name) {
  return (std::filesystem::path(FILMLOOK_PHOTOS_DIR) / name).string();
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes raw, without skipping whitespace. A file that can't be
  // opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path,
                const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Appends the low `bytes` bytes of `v`. With v = 0x0112 and bytes = 2, big gives 01 12 and little
// gives 12 01.
void put(std::vector<uint8_t>& out, uint32_t v, int bytes, bool big) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big ? bytes - 1 - i : i);
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

}  // namespace

std::vector<uint8_t> makeTiff(bool big, const std::vector<TiffEntry>& entries,
                              const std::vector<uint8_t>& trailer) {
  std::vector<uint8_t> t;
  t.push_back(big ? 'M' : 'I');
  t.push_back(big ? 'M' : 'I');
  put(t, 42, 2, big);
  // The IFD follows the 8-byte header directly; tiffTrailerOffset() relies on this.
  put(t, 8, 4, big);
  put(t, static_cast<uint32_t>(entries.size()), 2, big);
  for (const TiffEntry& e : entries) {
    put(t, e.tag, 2, big);
    put(t, e.type, 2, big);
    put(t, e.count, 4, big);
    // A single SHORT sits at the start of the 4-byte value field. Big-endian 6 must be 00 06 00
    // 00; written as one 4-byte number it would be 00 00 00 06 and read back as 0. Other entries,
    // including those holding an offset, use the full field.
    if (e.type == 3 && e.count == 1) {
      put(t, e.value, 2, big);
      put(t, 0, 2, big);
    } else {
      put(t, e.value, 4, big);
    }
  }
  put(t, 0, 4, big);  // no next IFD
  t.insert(t.end(), trailer.begin(), trailer.end());
  return t;
}

std::vector<uint8_t> makeExif(int orientation, bool big) {
  const std::string software = "filmlook tests";
  std::vector<uint8_t> trailer(software.begin(), software.end());
  trailer.push_back(0);
  // The string has 14 characters plus the NUL, 15 bytes, too long for the 4-byte value field, so
  // its entry holds an offset: 8 + 2 + 12 * 2 + 4 = 38. The argument 2 must match the number of
  // entries, and TIFF wants the tags in ascending order.
  return makeTiff(big,
                  {{0x0112, 3, 1, static_cast<uint32_t>(orientation)},
                   {0x0131, 2, static_cast<uint32_t>(trailer.size()),
                    tiffTrailerOffset(2)}},
                  trailer);
}

std::vector<uint8_t> makeIcc(size_t size, const char colourSpace[4]) {
  std::vector<uint8_t> p;
  put(p, static_cast<uint32_t>(size), 4, true);
  put(p, 0, 4, true);           // preferred CMM
  put(p, 0x02100000, 4, true);  // version 2.1
  p.insert(p.end(), {'m', 'n', 't', 'r'});
  p.insert(p.end(), colourSpace, colourSpace + 4);
  p.insert(p.end(), {'X', 'Y', 'Z', ' '});
  for (uint32_t v : {2024u, 1u, 1u, 0u, 0u, 0u}) put(p, v, 2, true);
  p.insert(p.end(), {'a', 'c', 's', 'p'});
  // Padding to a fixed length puts the next field at its required offset, here 64, and below the
  // tag table at 128.
  p.resize(64, 0);     // platform, flags, device, attributes
  put(p, 0, 4, true);  // perceptual intent
  for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) put(p, v, 4, true);
  p.resize(128, 0);  // creator, ID, reserved
  // One tag, the media white point: 'XYZ ' type, reserved, D50 as
  // s15Fixed16 numbers. Readers may refuse a profile without tags.
  put(p, 1, 4, true);
  p.insert(p.end(), {'w', 't', 'p', 't'});
  // The tag data starts after the header, tag count and one table entry: 128 + 4 + 12 = 144. Its
  // length is 4 + 4 + 3 * 4 = 20, so the fill begins at 164.
  put(p, 144, 4, true);
  put(p, 20, 4, true);
  p.insert(p.end(), {'X', 'Y', 'Z', ' '});
  put(p, 0, 4, true);
  for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) put(p, v, 4, true);
  for (size_t i = p.size(); i < size; ++i) {
    p.push_back(static_cast<uint8_t>(i * 7 + 3));
  }
  return p;
}

std::vector<uint8_t> makeXmp(size_t size) {
  std::string x =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description dc:title=\"filmlook\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"/>";
  while (x.size() + 30 < size) x += " <!-- padding padding -->";
  // Padding is added as whole 25-byte comments, which keeps the XML well formed. With the 22 bytes
  // added here, a padded packet ends between 8 bytes under and 16 bytes over `size`; a small
  // `size` just gives the unpadded text.
  x += "</rdf:RDF></x:xmpmeta>";
  return {x.begin(), x.end()};
}

std::vector<uint8_t> pngChunk(const char type[4],
                              const std::vector<uint8_t>& data) {
  const auto n = static_cast<uint32_t>(data.size());
  // The 12 extra bytes are length, type and CRC, 4 each. The length field counts the data alone.
  std::vector<uint8_t> c(12 + data.size());
  for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::memcpy(&c[4], type, 4);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(&c[8], data.data(), n);
  // Starts at the type, since the CRC leaves out the length field; an empty chunk still has 4
  // bytes to sum.
  const auto crc = static_cast<uint32_t>(
      crc32(0, &c[4], static_cast<uInt>(4 + data.size())));
  for (int i = 0; i < 4; ++i) {
    c[8 + n + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return c;
}

namespace {

// libpng requires that an error handler doesn't return. Aborting here means writeRawPng() needs no
// setjmp.
void pngAbort(png_structp, png_const_charp message) {
  std::fprintf(stderr, "libpng error while making a test file: %s\n", message);
  std::abort();
}

// libpng calls this repeatedly with pieces of the stream; the io pointer is the `out` vector given
// to png_set_write_fn().
void pngAppend(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

}  // namespace

std::vector<uint8_t> writeRawPng(const RawPng& raw) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                            pngAbort, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, pngAppend, nullptr);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colorType,
               raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Takes complete triples only: 7 bytes make 2 colours and the last byte is dropped.
  for (size_t i = 0; i + 2 < raw.palette.size(); i += 3) {
    palette.push_back({raw.palette[i], raw.palette[i + 1], raw.palette[i + 2]});
  }
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_color_16 colour{};
  if (!raw.trnsColour.empty()) {
    colour.gray = raw.trnsColour[0];
    if (raw.trnsColour.size() == 3) {
      colour.red = raw.trnsColour[0];
      colour.green = raw.trnsColour[1];
      colour.blue = raw.trnsColour[2];
    }
  }
  if (!raw.trnsAlpha.empty() || !raw.trnsColour.empty()) {
    // Palette images use the alpha list, grey and RGB images the single transparent colour. Like
    // the palette, it has to be set before png_write_info(), which writes the chunks that precede
    // the pixel data.
    png_set_tRNS(png, info,
                 raw.trnsAlpha.empty() ? nullptr : raw.trnsAlpha.data(),
                 static_cast<int>(raw.trnsAlpha.size()),
                 raw.trnsColour.empty() ? nullptr : &colour);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const auto& r : raw.rows)
    rows.push_back(const_cast<png_bytep>(r.data()));
  // Reads `height` row pointers, so raw.rows needs that many rows, each long enough for the packed
  // width. For interlaced output libpng makes all the passes over them itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> writeRawJpeg(uint32_t width, uint32_t height,
                                  int components, int colourSpace,
                                  const std::vector<uint8_t>& samples) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress(), which can already report
  // errors.
  cinfo.err = jpeg_std_error(&err);  // exits the test program on error
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory and grows it as needed; it belongs to this
  // function, which frees it below.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = static_cast<J_COLOR_SPACE>(colourSpace);
  // The defaults depend on in_color_space, so that is set first; the sampling factors come after,
  // or they would be overwritten.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines() advances next_scanline. With width 4 and 3 components, scanline 2
  // starts at byte 24; the size_t factor makes the product size_t wide.
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        samples.data() + size_t{cinfo.next_scanline} * width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // `size` is final once jpeg_finish_compress() has run, and destroying cinfo leaves the buffer
  // alone.
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

ScratchDir::ScratchDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "imageio-test-XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so `tmpl` holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
  // Readable by an unprivileged user, for the tests that drop root.
  std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Restore permissions taken away by a test so removal succeeds.
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(path_, ec)) {
    // The iterator enters a directory only when it advances, after this body has restored access
    // to it, so nested locked folders are reached too. Adding bits keeps the others.
    if (e.is_directory()) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets tests compare the list directly.
  // Subfolders are listed but not entered.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace filmlook::imageio::fixture
