// Broken and hostile picture files made from the sample photos, and what the
// suites need to look into the folders the command wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace filmlook::testing {

// rocket.jpg from the shared photos; without them, the bundled coffee.png
// turned into a JPEG by the binary.
std::vector<uint8_t> photoJpeg();
// The first half of photoJpeg(): the scan data stops part way.
std::vector<uint8_t> truncatedJpeg();
// photoJpeg() with the 16 code counts of its first Huffman table (DHT) set
// to 255: 4080 codes, where a table holds at most 256.
std::vector<uint8_t> corruptHuffmanJpeg();
// coffee.png with every bit of its first IDAT chunk's CRC inverted.
std::vector<uint8_t> badCrcPng();
// coffee.png as an LZW TIFF written by the binary, cut to its first half.
std::vector<uint8_t> truncatedTiff();
// A little-endian TIFF whose one page declares width x height 8-bit RGB
// pixels in one strip of three bytes.
std::vector<uint8_t> tiffDeclaring(uint32_t width, uint32_t height);
// A PNG that is sound in every byte (chunk CRCs included) and declares
// width x height 8-bit RGB pixels, with one small IDAT.
std::vector<uint8_t> pngDeclaring(uint32_t width, uint32_t height);

// coffee.png with an iTXt XMP chunk, after IHDR, whose packet inflates to
// `inflated` bytes of spaces (a few kilobytes of file for megabytes).
std::vector<uint8_t> pngWithXmpInflatingTo(size_t inflated);

// A header-consistent RGB ICC profile of `size` bytes (128 or more): size
// field, 'RGB ' data and 'acsp' signature, the rest a byte pattern.
std::vector<uint8_t> rgbProfile(size_t size);
// An 8 x 8 WebP carrying `icc` in its ICCP chunk.
std::vector<uint8_t> webpWithProfile(const std::vector<uint8_t>& icc);

// Every file below `dir` as "path/from/dir (N bytes)", sorted; folders as
// "path/", symbolic links as "path -> target", other nodes (pipes,
// sockets, devices) as "path (not a regular file)".
std::vector<std::string> tree(const std::string& dir);
// The files below `dir` whose names start with a dot: the writer's
// temporaries (".out.jpg.filmlook-<pid>-<host>-<random>.tmp") and nothing
// else the command might leave.
std::vector<std::string> hiddenFilesIn(const std::string& dir);
// The whole file at `path` decoded; throws Error as the decoder does.
imageio::Image decodeFile(const std::string& path);

}  // namespace filmlook::testing
