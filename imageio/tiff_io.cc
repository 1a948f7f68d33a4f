/*
 * Lets libtiff read and write memory through callbacks that share one Stream and its offset. When
 * `out` is set they work on the growing buffer, otherwise on the input span. The constructors fill
 * the stream before open(), which hands libtiff the addresses of the stream and the error text, so
 * a handle must stay where it is while open.
 */
#include "imageio/tiff_io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace filmlook::imageio::internal {
namespace {

using Stream = TiffHandle::Stream;

Stream& streamOf(thandle_t h) { return *static_cast<Stream*>(h); }

tmsize_t onRead(thandle_t h, void* buf, tmsize_t size) {
  Stream& s = streamOf(h);
  const std::span<const uint8_t> from =
      s.out ? std::span<const uint8_t>(*s.out) : s.in;
  if (size < 0) return 0;
  const size_t left =
      s.offset >= from.size() ? 0 : from.size() - static_cast<size_t>(s.offset);
  // A short read gives what there is: 20 bytes asked at offset 90 of 100 copy 10 and set pastEnd.
  const size_t n = std::min(static_cast<size_t>(size), left);
  if (n < static_cast<size_t>(size)) s.pastEnd = true;
  if (n == 0) return 0;
  std::memcpy(buf, from.data() + s.offset, n);
  s.offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t onWrite(thandle_t h, void* buf, tmsize_t size) {
  Stream& s = streamOf(h);
  if (!s.out || size < 0) return -1;
  const size_t n = static_cast<size_t>(size);
  // After a seek past the end, the resize fills the gap with zeros. Writing inside the buffer
  // overwrites without shortening it.
  if (s.out->size() < s.offset + n) s.out->resize(s.offset + n);
  std::memcpy(s.out->data() + s.offset, buf, n);
  s.offset += n;
  return size;
}

toff_t onSeek(thandle_t h, toff_t offset, int whence) {
  Stream& s = streamOf(h);
  const uint64_t size = s.out ? s.out->size() : s.in.size();
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = s.offset;
  if (whence == SEEK_END) base = size;
  // Offsets come from the file: one past any sane size is refused.
  if (offset > (uint64_t{1} << 40) || base + offset > (uint64_t{1} << 40)) {
    // A negative step arrives as a huge unsigned number, so it is refused here too.
    return static_cast<toff_t>(-1);
  }
  s.offset = base + offset;
  return s.offset;
}

int onClose(thandle_t) { return 0; }

toff_t onSize(thandle_t h) {
  Stream& s = streamOf(h);
  return s.out ? s.out->size() : s.in.size();
}

// 0 says that nothing is mapped, which sends libtiff through onRead().
int onMap(thandle_t, void**, toff_t*) { return 0; }
void onUnmap(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* error = static_cast<std::string*>(user);
  // Only the first error is kept, as later ones often just follow from it.
  if (error->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *error = text;
  }
  return 1;  // handled: nothing is printed
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffHandle::TiffHandle(std::span<const uint8_t> bytes, tmsize_t maxAlloc) {
  stream_.in = bytes;
  open("rm", maxAlloc);
}

TiffHandle::TiffHandle() {
  stream_.out = &out_;
  open("w", 0);
}

void TiffHandle::open(const char* mode, tmsize_t maxAlloc) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // tif_ stays null, as when libtiff refuses the file, so callers need only test get().
  if (!options) return;
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &error_);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
  if (maxAlloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAlloc);
  tif_ = TIFFClientOpenExt("tiff", mode, &stream_, onRead, onWrite, onSeek,
                           onClose, onSize, onMap, onUnmap, options);
  // Libtiff has taken over the settings by now, so the options can go whether or not the open
  // worked.
  TIFFOpenOptionsFree(options);
}

void TiffHandle::close() {
  if (tif_) TIFFClose(tif_);
  // Makes a second close harmless: the destructor calls it again after an explicit one.
  tif_ = nullptr;
}

TiffHandle::~TiffHandle() { close(); }

}  // namespace filmlook::imageio::internal
