#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"

namespace filmlook::imageio {
namespace {

constexpr const char kStdinName[] = "standard input";
// Enough of a file for sniffFormat() to give the verdict it gives the
// whole file (an HEIF file type box lists its brands within its first 64
// bytes but for long lists).
constexpr size_t kSniffBytes = 64;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ > STDERR_FILENO) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void failTooLarge(std::string_view name, uint64_t limit) {
  internal::fail(name, "larger than " + std::to_string(limit) + " bytes");
}

std::vector<uint8_t> readAll(int fd, std::string_view name, uint64_t limit,
                             uint64_t sizeHint) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(sizeHint) + (size_t{1} << 16));
  constexpr size_t kChunk = size_t{1} << 16;
  for (;;) {
    const size_t used = bytes.size();
    bytes.resize(used + kChunk);
    const ssize_t got = ::read(fd, bytes.data() + used, kChunk);
    if (got < 0) {
      if (errno == EINTR) {
        bytes.resize(used);
        continue;
      }
      internal::fail(name, internal::systemReason(errno));
    }
    bytes.resize(used + static_cast<size_t>(got));
    if (got == 0) break;
    if (used < kSniffBytes && bytes.size() >= kSniffBytes) {
      sniffFormat(std::span(bytes.data(), kSniffBytes), name);
    }
    if (bytes.size() > limit) failTooLarge(name, limit);
  }
  // No shrink_to_fit(): it would copy the file for the length of the copy
  // (twice its size in memory, 360 MB for a file of 173 MB), and the slack
  // it gives back was never touched, so it takes no memory.
  return bytes;
}

}  // namespace

std::vector<uint8_t> readFile(const std::string& path,
                              const DecodeOptions& options) {
  if (path == "-") {
    return readAll(STDIN_FILENO, kStdinName, options.maxFileBytes, 0);
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    internal::fail(path, errno == ENOENT ? std::string("no such file")
                                         : internal::systemReason(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    internal::fail(path, internal::systemReason(errno));
  }
  if (S_ISDIR(st.st_mode)) internal::fail(path, "is a directory");
  uint64_t hint = 0;
  if (S_ISREG(st.st_mode)) {
    hint = static_cast<uint64_t>(st.st_size);
    if (hint > options.maxFileBytes) failTooLarge(path, options.maxFileBytes);
  }
  return readAll(fd.get(), path, options.maxFileBytes, hint);
}

Image readImage(const std::string& path, const DecodeOptions& options) {
  const std::vector<uint8_t> bytes = readFile(path, options);
  return decode(bytes, path == "-" ? kStdinName : path, options);
}

}  // namespace filmlook::imageio
