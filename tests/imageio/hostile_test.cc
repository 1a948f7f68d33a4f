// Files that are missing, empty, cut short, corrupt or oversized: one clear
// Error each, never a crash.
#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::pngChunk;
using fixture::randomImage;
using fixture::ScratchDir;

std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Signature, IHDR (width, height, 8-bit RGB), one small IDAT, IEND.
std::vector<uint8_t> pngDeclaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr = be32(width);
  const std::vector<uint8_t> h = be32(height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  for (const auto& chunk :
       {pngChunk("IHDR", ihdr), pngChunk("IDAT", {0x78, 0x9C, 0x03, 0x00}),
        pngChunk("IEND", {})}) {
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

TEST(PixelLimit, RefusedFromTheHeaderBeforeAllocating) {
  // 10^10 pixels would need 40 GB: the exact message shows the limit was
  // applied before any allocation was tried.
  const std::vector<uint8_t> png = pngDeclaring(100000, 100000);
  EXPECT_EQ(errorOf([&] { decode(png, "photo.png"); }),
            "photo.png: 100000 x 100000 pixels exceeds the limit of 250000000 "
            "(--max-pixels)");
  const ImageInfo info = probe(png, "photo.png");
  EXPECT_EQ(info.width, 100000);
  EXPECT_EQ(info.height, 100000);
}

TEST(PixelLimit, AppliesAtTheBoundaryInEveryFormat) {
  const Image img = randomImage(30, 20, 1, false);
  for (Format f : {Format::kJpeg, Format::kPng, Format::kWebp, Format::kTiff}) {
    SCOPED_TRACE(formatName(f));
    const std::vector<uint8_t> file = encode(img, f);
    DecodeOptions exact;
    exact.maxPixels = 600;
    EXPECT_EQ(decode(file, "x", exact).width(), 30);
    DecodeOptions below;
    below.maxPixels = 599;
    EXPECT_EQ(errorOf([&] { decode(file, "x", below); }),
              "x: 30 x 20 pixels exceeds the limit of 599 (--max-pixels)");
  }
}

// An RGBA picture carrying all three metadata payloads, and options that
// write them all, so every part of a file's layout is present.
Image fullPicture(int32_t w, int32_t h, uint32_t seed) {
  Image img = randomImage(w, h, seed, true);
  img.meta = {fixture::makeExif(6), fixture::makeXmp(100),
              fixture::makeIcc(240)};
  return img;
}

EncodeOptions withAlpha() {
  EncodeOptions o;
  o.writeAlpha = true;
  return o;
}

TEST(Hostile, EveryCutShortFileIsRefusedAsTruncated) {
  // Each proper prefix of a small file, from two bytes (a JPEG's SOI) up to
  // one byte short; WebP and TIFF need their first 4 bytes to be named, PNG
  // its first 2.
  const Image img = fullPicture(12, 9, 4);
  struct Case {
    Format format;
    size_t from;
    const char* message;
  };
  for (const Case& c : {Case{Format::kJpeg, 2, "t: truncated JPEG data"},
                        Case{Format::kPng, 2, "t: truncated PNG data"},
                        Case{Format::kWebp, 4, "t: truncated WebP data"},
                        Case{Format::kTiff, 4, "t: truncated TIFF data"}}) {
    const std::vector<uint8_t> file = encode(img, c.format, withAlpha());
    // Exiv2, which adds the EXIF to a TIFF, ends it with a zero byte that
    // pads it to an even length and that nothing points at: without it the
    // file is still whole.
    const size_t pad = c.format == Format::kTiff && file.size() % 2 == 0 &&
                               file.back() == 0
                           ? 1
                           : 0;
    EXPECT_NO_THROW(decode(std::span(file.data(), file.size() - pad), "t"));
    for (size_t n = c.from; n < file.size() - pad; ++n) {
      const std::span<const uint8_t> prefix(file.data(), n);
      ASSERT_EQ(errorOf([&] { decode(prefix, "t"); }), c.message)
          << formatName(c.format) << " cut to " << n << " of " << file.size();
    }
    EXPECT_NO_THROW(decode(file, "t"));
  }
}

TEST(Hostile, TruncatedPhoto) {
  const std::string path = fixture::photoPath("rocket.jpg");
  std::vector<uint8_t> file = fixture::readBytes(path);
  file.resize(file.size() / 2);
  EXPECT_EQ(errorOf([&] { decode(file, "rocket.jpg"); }),
            "rocket.jpg: truncated JPEG data");
}

TEST(Hostile, CorruptHuffmanTable) {
  std::vector<uint8_t> file =
      encode(randomImage(16, 16, 2, false), Format::kJpeg);
  // DHT: FF C4, length (2), class/id (1), 16 code counts. Counts adding up
  // to more than 256 codes cannot form a table.
  size_t dht = 0;
  for (size_t i = 2; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xC4) {
      dht = i;
      break;
    }
  }
  ASSERT_NE(dht, 0u);
  std::memset(&file[dht + 5], 0xFF, 16);
  const std::string message = errorOf([&] { decode(file, "bad.jpg"); });
  EXPECT_EQ(message.rfind("bad.jpg: corrupt JPEG data: ", 0), 0u) << message;
}

TEST(Hostile, PngBadCrc) {
  std::vector<uint8_t> file = encode(randomImage(8, 8, 3, false), Format::kPng);
  file[8 + 8] ^= 0x01;  // a byte of IHDR's width; its CRC is left as it was
  EXPECT_EQ(errorOf([&] { decode(file, "bad.png"); }),
            "bad.png: PNG CRC error in the IHDR chunk");
  std::vector<uint8_t> idat = encode(randomImage(8, 8, 3, false), Format::kPng);
  idat[idat.size() - 12 - 1] ^= 0x40;  // the last IDAT's CRC (before IEND)
  const std::string message = errorOf([&] { decode(idat, "bad.png"); });
  EXPECT_EQ(message, "bad.png: PNG CRC error in the IDAT chunk");
}

TEST(Hostile, UnsupportedJpegKinds) {
  const std::vector<uint8_t> cmyk(4 * 4 * 4, 100);
  EXPECT_EQ(errorOf([&] {
              decode(fixture::writeRawJpeg(4, 4, 4, JCS_CMYK, cmyk), "c.jpg");
            }),
            "c.jpg: CMYK JPEG is not supported");
  // The frame header's sample precision (the byte after SOF0's length)
  // raised from 8 to 12 bits, which this build does not decode.
  std::vector<uint8_t> file =
      encode(randomImage(8, 8, 1, false), Format::kJpeg);
  for (size_t i = 2; i + 4 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      ASSERT_EQ(file[i + 4], 8);
      file[i + 4] = 12;
      break;
    }
  }
  EXPECT_EQ(errorOf([&] { decode(file, "p.jpg"); }),
            "p.jpg: unsupported JPEG: Unsupported JPEG data precision 12");
}

TEST(Hostile, UnsupportedKinds) {
  const std::vector<uint8_t> text = {'J', 'P', 'E', 'G', '?', '\n'};
  EXPECT_EQ(errorOf([&] { decode(text, "notes.jpg"); }),
            "notes.jpg: not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file");
  EXPECT_EQ(errorOf([&] { decode({}, "e.png"); }), "e.png: empty file");
}

TEST(Files, EachFailureNamesTheFile) {
  ScratchDir dir;
  fixture::writeBytes(dir.path() / "notes.jpg", {'h', 'i', '\n'});
  fixture::writeBytes(dir.path() / "empty.png", {});
  std::filesystem::create_directory(dir.path() / "folder.jpg");
  const std::string notes = dir.file("notes.jpg"),
                    empty = dir.file("empty.png"),
                    folder = dir.file("folder.jpg"),
                    missing = dir.file("gone.jpg");
  EXPECT_EQ(errorOf([&] { readImage(notes); }),
            notes + ": not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file");
  EXPECT_EQ(errorOf([&] { readImage(empty); }), empty + ": empty file");
  EXPECT_EQ(errorOf([&] { readImage(folder); }), folder + ": is a directory");
  EXPECT_EQ(errorOf([&] { readImage(missing); }), missing + ": no such file");
  DecodeOptions small;
  small.maxFileBytes = 2;
  EXPECT_EQ(errorOf([&] { readFile(notes, small); }),
            notes + ": larger than 2 bytes");
}

std::vector<uint8_t> zlibPacked(const std::vector<uint8_t>& bytes) {
  uLongf packedSize = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, bytes.data(),
            static_cast<uLong>(bytes.size()), 9);
  packed.resize(packedSize);
  return packed;
}

// A 4 x 4 PNG with `count` copies of a text chunk of `type` whose text
// inflates to `inflated` bytes: under 1 MB of file for 200 x 4 MB. "iCCP"
// makes one chunk of a profile of `inflated` bytes instead.
std::vector<uint8_t> textBomb(const char type[4], int count, size_t inflated) {
  const std::vector<uint8_t> png =
      encode(randomImage(4, 4, 1, false), Format::kPng);
  const bool icc = std::strcmp(type, "iCCP") == 0;
  const std::vector<uint8_t> packed =
      zlibPacked(icc ? fixture::makeIcc(inflated)
                     : std::vector<uint8_t>(inflated, 'a'));
  // zTXt and iCCP: keyword, 0, method 0. iTXt: keyword, 0, compressed 1,
  // method 0, empty language tag and translated keyword.
  const std::string keyword = std::strcmp(type, "iTXt") == 0
                                  ? "XML:com.adobe.xmp"
                              : icc ? "ICC profile"
                                    : "Comment";
  std::vector<uint8_t> data(keyword.begin(), keyword.end());
  data.push_back(0);
  if (std::strcmp(type, "iTXt") == 0)
    data.insert(data.end(), {1, 0, 0, 0});
  else
    data.push_back(0);
  data.insert(data.end(), packed.begin(), packed.end());
  const std::vector<uint8_t> chunk = pngChunk(type, data);
  const size_t afterIhdr = 8 + 25;
  std::vector<uint8_t> file;
  file.reserve(png.size() + static_cast<size_t>(count) * chunk.size());
  file.insert(file.end(), png.begin(), png.begin() + afterIhdr);
  for (int i = 0; i < count; ++i)
    file.insert(file.end(), chunk.begin(), chunk.end());
  file.insert(file.end(), png.begin() + afterIhdr, png.end());
  return file;
}

// Growth of this process's peak resident memory while `f` runs, in MB,
// measured in a child so earlier tests' peaks do not hide it.
long peakGrowthMb(const std::function<void()>& f) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    f();
    getrusage(RUSAGE_SELF, &after);
    const long growth = (after.ru_maxrss - before.ru_maxrss) / 1024;
    _exit(write(pipeFds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  close(pipeFds[1]);
  long growth = -1;
  if (read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(pipeFds[0]);
  waitpid(pid, nullptr, 0);
  return growth;
}

TEST(Hostile, TextChunkBombsStayWithinBoundedMemory) {
  // Unbounded, 200 chunks of 4 MB would cost 800 MB. zTXt is skipped
  // unread; at most 8 iTXt chunks are kept (32 MB here), the first being
  // the XMP packet.
  for (const char* type : {"zTXt", "iTXt"}) {
    const std::vector<uint8_t> file = textBomb(type, 200, 4'000'000);
    ASSERT_LT(file.size(), 1'000'000u);
    const long growth = peakGrowthMb([&] {
      const Image img = decode(file, "bomb.png");
      if (img.width() != 4) _exit(2);
    });
    EXPECT_GE(growth, 0) << type;
    EXPECT_LT(growth, 100) << type;
  }
  EXPECT_EQ(decode(textBomb("iTXt", 3, 1000), "x.png").meta.xmp,
            std::vector<uint8_t>(1000, 'a'));
}

TEST(Hostile, PngPayloadsOverTheInflateLimitAreLeftOutWithAWarning) {
  // libpng inflates at most 8000000 bytes of a chunk; a larger XMP packet
  // or profile is left out, and the reader says so once.
  struct Case {
    const char* type;
    size_t inflated;
    const char* warning;  // "" for none
  };
  for (const Case& c :
       {Case{"iTXt", 7'999'000, ""},
        Case{"iTXt", 8'000'001,
             "b.png: XMP packet left out: its iTXt chunk is corrupt or "
             "inflates past 8000000 bytes (libpng: truncated)"},
        Case{"iCCP", 7'999'000, ""},
        Case{"iCCP", 8'000'001,
             "b.png: ICC profile left out: its iCCP chunk is corrupt or "
             "inflates past 8000000 bytes (libpng: profile 'ICC profile': "
             "7A1201h: exceeds application limits)"}}) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.inflated));
    const Image img = decode(textBomb(c.type, 1, c.inflated), "b.png");
    EXPECT_EQ(img.width(), 4);
    const size_t held = std::strcmp(c.type, "iCCP") == 0
                            ? img.meta.icc.size()
                            : img.meta.xmp.size();
    if (c.warning[0]) {
      EXPECT_EQ(img.warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(held, 0u);
    } else {
      EXPECT_EQ(img.warnings, std::vector<std::string>{});
      EXPECT_EQ(held, c.inflated);
    }
  }
}

TEST(Hostile, MutatedFilesGiveAPictureOrAnError) {
  // Byte flips at fixed-seed positions: each decode either succeeds within
  // the limit or throws filmlook::Error (the sanitizer presets run this
  // too, for reads outside a buffer), and a row reader of a JPEG or PNG
  // agrees with it.
  const Image img = fullPicture(24, 16, 6);
  DecodeOptions limit;
  limit.maxPixels = 1 << 16;
  uint32_t s = 12345;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (Format f : {Format::kJpeg, Format::kPng, Format::kWebp, Format::kTiff}) {
    const std::vector<uint8_t> good = encode(img, f, withAlpha());
    int refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> bad = good;
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int i = 0; i < flips; ++i) {
        bad[next() % bad.size()] ^= static_cast<uint8_t>(1 + next() % 255);
      }
      std::string error;
      Image out;
      try {
        out = decode(bad, "m", limit);
        ASSERT_LE(uint64_t(out.width()) * uint64_t(out.height()),
                  limit.maxPixels);
      } catch (const Error& e) {
        error = e.what();
        ++refused;
      }
      // The row reader gives the same pixels or the same refusal.
      if (f == Format::kJpeg || f == Format::kPng) {
        try {
          auto rows = openRowReader(bad, "m", limit);
          const size_t rowBytes = size_t{4} * size_t(rows->width());
          std::vector<uint8_t> row(rowBytes);
          for (int32_t y = 0; y < rows->height(); ++y) {
            ASSERT_EQ(rows->read(row.data(), rowBytes, 1), 1);
            if (error.empty()) {
              ASSERT_EQ(
                  std::memcmp(row.data(), out.pixels->at(0, y), rowBytes), 0);
            }
          }
          ASSERT_EQ(error, "") << "the row reader read what decode() refused";
        } catch (const Error& e) {
          ASSERT_EQ(e.what(), error);
        }
      }
    }
    EXPECT_GT(refused, 0) << formatName(f);
  }
}

}  // namespace
}  // namespace filmlook::imageio
