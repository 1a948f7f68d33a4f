// libtiff over memory: a TIFF handle reading a byte span or writing into a
// growing buffer, with its errors and warnings kept per handle (libtiff's
// per-open handlers, so threads never share them) instead of printed.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace filmlook::imageio::internal {

class TiffHandle {
 public:
  // Opens `bytes` for reading (mode "rm": never mapped, as the bytes are
  // already in memory). Libtiff allocations are capped at `maxAlloc` bytes
  // each. get() is null when libtiff refuses the header.
  TiffHandle(std::span<const uint8_t> bytes, tmsize_t maxAlloc);
  // Opens an empty buffer for writing; bytes() is the file after close().
  TiffHandle();
  ~TiffHandle();
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;

  TIFF* get() const { return tif_; }
  // Flushes and closes a writer (its last directory is written).
  void close();
  // The first error libtiff reported, or "".
  const std::string& error() const { return error_; }
  // True once libtiff asked for bytes past the end of the input: the file
  // is cut short (libtiff passes over some such reads with a warning).
  bool readPastEnd() const { return stream_.pastEnd; }
  std::vector<uint8_t>& bytes() { return out_; }

  // The stream libtiff reads or writes, at `offset`.
  struct Stream {
    std::span<const uint8_t> in;
    std::vector<uint8_t>* out;
    uint64_t offset;
    bool pastEnd;
  };

 private:
  void open(const char* mode, tmsize_t maxAlloc);

  Stream stream_{};
  std::vector<uint8_t> out_;
  std::string error_;
  TIFF* tif_ = nullptr;
};

}  // namespace filmlook::imageio::internal
