#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"
#include "imageio/temporary_files.h"

namespace filmlook::imageio {
namespace {

constexpr int kNameAttempts = 8;

// Writes everything or returns the errno that stopped it.
int writeAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

[[noreturn]] void failWrite(const std::string& path, int err) {
  internal::fail(path, "cannot write: " + internal::systemReason(err));
}

// The temporary file from creation to rename: removed and unregistered
// unless committed.
class Temporary {
 public:
  explicit Temporary(const std::string& target) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      path_ = internal::temporaryPathFor(target);
      // Registered before it exists, so no moment has the file on disk and
      // unknown to a signal handler.
      slot_ = internal::registerInFlight(path_);
      fd_ =
          ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return;
      const int err = errno;
      internal::unregisterInFlight(slot_);
      slot_ = -1;
      if (err != EEXIST) failWrite(target, err);
    }
    failWrite(target, EEXIST);
  }
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
    internal::unregisterInFlight(slot_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_; }
  // Closes the descriptor; the errno of a failed close, or 0.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  // Renames over `target`; the errno of a failure, or 0.
  int renameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    committed_ = true;
    return 0;
  }

 private:
  std::string path_;
  int slot_ = -1;
  int fd_ = -1;
  bool committed_ = false;
};

// Makes the rename itself durable; a folder that cannot be opened or synced
// leaves the file written but the rename possibly not yet on disk.
void syncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomic(const std::string& path, std::span<const uint8_t> bytes) {
  if (path == "-") {
    if (const int err = writeAll(STDOUT_FILENO, bytes)) {
      failWrite("standard output", err);
    }
    return;
  }
  if (path.empty() || path.back() == '/') {
    internal::fail(path, "cannot write: no file name");
  }
  Temporary temp(path);
  if (const int err = writeAll(temp.fd(), bytes)) failWrite(path, err);
  if (::fsync(temp.fd()) != 0) failWrite(path, errno);
  if (const int err = temp.close()) failWrite(path, err);
  if (const int err = temp.renameTo(path)) failWrite(path, err);
  syncFolderOf(path);
}

}  // namespace filmlook::imageio
