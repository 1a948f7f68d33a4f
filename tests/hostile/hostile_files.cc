/*
 * Builds damaged or misleading picture files as byte vectors, and lists or decodes what a command
 * run left on disk. The damaged files start from a sample photo, read directly or converted by
 * running the binary, and are then cut short or have a few bytes overwritten at offsets found by
 * walking the format's own segments or chunks. The files with false dimensions are written byte by
 * byte, so that nothing but the declared size disagrees with the little data they hold. Where a
 * photo cannot be converted or lacks the part to damage, the builders throw std::runtime_error
 * rather than hand back an undamaged file.
 */
#include "hostile_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "command.h"

namespace filmlook::testing {
namespace {

namespace fs = std::filesystem;

// Reads are unchecked, so the caller must have at + 4 bytes. Widening to uint32_t before the shift
// keeps a first byte of 128 or more from overflowing a signed int.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 |
         uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}

void appendBe32(std::vector<uint8_t>& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    b.push_back(static_cast<uint8_t>(v >> shift));
  }
}

// Length, type, data and the CRC-32 of type and data.
void appendChunk(std::vector<uint8_t>& png, const char type[4],
                 const std::vector<uint8_t>& data) {
  appendBe32(png, static_cast<uint32_t>(data.size()));
  // An index, not a pointer, marks the type, because the inserts below may reallocate the vector.
  // The CRC then runs over type and data where they lie side by side, while the length field
  // counts the data alone.
  const size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  appendBe32(png, static_cast<uint32_t>(crc32(
                      0, &png[typeAt], static_cast<uInt>(4 + data.size()))));
}

}  // namespace

std::vector<uint8_t> photoJpeg() {
  const std::string rocket = photo("rocket.jpg");
  if (exists(rocket)) return readBytes(rocket);
  TempDir dir;
  const CommandResult r = runFilmlook({photo("coffee.png"), dir.file("c.jpg")});
  if (r.status != 0) throw std::runtime_error("cannot make a JPEG: " + r.err);
  return readBytes(dir.file("c.jpg"));
}

std::vector<uint8_t> truncatedJpeg() {
  std::vector<uint8_t> jpg = photoJpeg();
  jpg.resize(jpg.size() / 2);
  return jpg;
}

std::vector<uint8_t> truncatedTiff() {
  TempDir dir;
  const CommandResult r = runFilmlook(
      {photo("coffee.png"), dir.file("c.tif"), "--compression", "lzw"});
  if (r.status != 0) throw std::runtime_error("cannot make a TIFF: " + r.err);
  std::vector<uint8_t> tif = readBytes(dir.file("c.tif"));
  tif.resize(tif.size() / 2);
  return tif;
}

std::vector<uint8_t> tiffDeclaring(uint32_t width, uint32_t height) {
  // Header, then IFD0 at 8: nine entries (tag, type, count, value), no next
  // IFD, then the strip's three bytes at 8 + 2 + 9 * 12 + 4 = 122.
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) t.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Tags rise in number, as TIFF requires. Rows per strip (278) equals the height, so one strip
  // stands for the whole page however large, and its byte count (279) stays 3.
  const uint32_t entries[][3] = {
      {256, 4, width},  {257, 4, height}, {258, 3, 8},   {259, 3, 1},
      {262, 3, 2},      {273, 4, 122},    {277, 3, 3},   {278, 4, height},
      {279, 4, 3}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(1, 4);
    // A 16-bit value (type 3) sits in the low end of the 4-byte field, so in little-endian order
    // one 32-bit write serves both types.
    put(e[2], 4);
  }
  put(0, 4);
  t.insert(t.end(), {0, 0, 0});
  return t;
}

std::vector<uint8_t> corruptHuffmanJpeg() {
  std::vector<uint8_t> jpg = photoJpeg();
  // Segments after SOI: FF, marker, 2-byte length (counting itself), body;
  // a DHT body starts with the class/id byte and the 16 counts.
  for (size_t at = 2; at + 4 <= jpg.size() && jpg[at] == 0xFF;
       at += 2 + (size_t{jpg[at + 2]} << 8 | jpg[at + 3])) {
    if (jpg[at + 1] == 0xDA) break;  // start of scan: no table before it
    if (jpg[at + 1] == 0xC4 && at + 5 + 16 <= jpg.size()) {
      // The counts start 5 bytes in, after marker, length and class/id byte. The segment length is
      // left alone, so the walk to later segments still works and only the table contradicts
      // itself.
      std::memset(&jpg[at + 5], 0xFF, 16);
      return jpg;
    }
  }
  throw std::runtime_error("the JPEG has no Huffman table before its scan");
}

std::vector<uint8_t> badCrcPng() {
  std::vector<uint8_t> png = readBytes(photo("coffee.png"));
  // Chunks after the 8-byte signature: length, type, data, CRC.
  for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      const size_t crc = at + 8 + be32(png, at);
      // Inverting all the bits ensures that the stored CRC differs from the right one, while the
      // compressed data stays intact.
      for (size_t i = crc; i < crc + 4; ++i) png[i] ^= 0xFF;
      return png;
    }
  }
  throw std::runtime_error("coffee.png has no IDAT chunk");
}

std::vector<uint8_t> pngDeclaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  appendBe32(ihdr, width);
  appendBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, no interlace
  appendChunk(png, "IHDR", ihdr);
  // A zlib stream of one filter byte and three samples: the first pixel.
  const Bytef row[4] = {0, 0, 0, 0};
  std::vector<uint8_t> idat(compressBound(sizeof row));
  uLongf size = static_cast<uLongf>(idat.size());
  compress(idat.data(), &size, row, sizeof row);
  // compress has replaced the bound in size with the length really written; the unused tail must
  // go before the chunk's length and CRC are taken.
  idat.resize(size);
  appendChunk(png, "IDAT", idat);
  appendChunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> pngWithXmpInflatingTo(size_t inflated) {
  const std::vector<uint8_t> png = readBytes(photo("coffee.png"));
  const std::vector<uint8_t> packet(inflated, ' ');
  uLongf packedSize = compressBound(static_cast<uLong>(packet.size()));
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, packet.data(),
            static_cast<uLong>(packet.size()), 9);
  // Keyword, 0, compressed 1, method 0, empty language and translation.
  const std::string keyword = "XML:com.adobe.xmp";
  std::vector<uint8_t> data(keyword.begin(), keyword.end());
  data.insert(data.end(), {0, 1, 0, 0, 0});
  data.insert(data.end(), packed.begin(), packed.begin() + packedSize);
  // The signature is 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25. Inserting at 33 keeps IHDR
  // first, as PNG requires, and puts the text ahead of the pixel data.
  const size_t afterIhdr = 8 + 25;
  std::vector<uint8_t> out(png.begin(), png.begin() + afterIhdr);
  appendChunk(out, "iTXt", data);
  out.insert(out.end(), png.begin() + afterIhdr, png.end());
  return out;
}

std::vector<uint8_t> rgbProfile(size_t size) {
  std::vector<uint8_t> icc(size);
  // The pattern goes in first and the header fields are written over it. It wraps at a byte: index
  // 36 gives 255 and index 37 gives 6.
  for (size_t i = 0; i < size; ++i) icc[i] = static_cast<uint8_t>(i * 7 + 3);
  icc.resize(std::max<size_t>(size, 128));
  std::vector<uint8_t> head;
  appendBe32(head, static_cast<uint32_t>(size));
  std::copy(head.begin(), head.end(), icc.begin());
  // Three four-character fields in a row: display class, RGB data and XYZ connection space. The
  // spaces are part of them.
  std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
  std::memcpy(&icc[36], "acsp", 4);
  std::fill(icc.begin() + 128, icc.begin() + 132, 0);  // no tags
  return icc;
}

std::vector<uint8_t> webpWithProfile(const std::vector<uint8_t>& icc) {
  imageio::Image image;
  image.pixels = Allocation::create(Element::pixel(), 8, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      uint8_t* p = image.pixels->at(x, y);
      p[0] = static_cast<uint8_t>(x * 30);
      p[1] = static_cast<uint8_t>(y * 30);
      p[2] = 128;
      p[3] = 255;
    }
  }
  image.meta.icc = icc;
  return imageio::encode(image, imageio::Format::kWebp);
}

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // Links are tested first because is_directory and is_regular_file follow them, and would
    // report the target's kind.
    if (e.is_symlink()) {
      entries.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
    } else if (e.is_directory()) {
      entries.push_back(rel + "/");
    } else if (!e.is_regular_file()) {
      entries.push_back(rel + " (not a regular file)");
    } else {
      entries.push_back(rel + " (" + std::to_string(e.file_size()) + " bytes)");
    }
  }
  // Directory iteration has no set order, so sorting is what lets two listings be compared.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> hiddenFilesIn(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // rfind from position 0 can match only at the start of the name. The entry's kind is not
    // tested, so a folder with a leading dot is listed too.
    if (e.path().filename().string().rfind('.', 0) == 0) {
      hidden.push_back(e.path().string());
    }
  }
  return hidden;
}

imageio::Image decodeFile(const std::string& path) {
  return imageio::decode(readBytes(path), path);
}

}  // namespace filmlook::testing
