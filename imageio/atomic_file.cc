/*
 * Writes a file under a temporary name and renames it over the target on commit, so the path shows
 * either its old content or the complete new one. The order is construct, write as often as
 * needed, commit once; a writer destroyed without a commit deletes its temporary file. For the
 * path "-" the bytes go straight to standard output, with no temporary file.
 */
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
  // One write may take less than it was given: if 4096 of 10000 bytes go out, the span shrinks to
  // the other 5904 and the loop goes on.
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

// Makes the rename itself durable; a folder that cannot be opened or synced
// leaves the file written but the rename possibly not yet on disk.
void syncFolderOf(const std::string& path) {
  // "a/b.png" gives "a", "/b.png" gives "/" and "b.png" gives ".".
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool isStandardOutput(const std::string& path) { return path == "-"; }

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path) {
  if (isStandardOutput(path)) {
    fd_ = STDOUT_FILENO;
    return;
  }
  if (path.empty() || path.back() == '/') {
    internal::fail(path, "cannot write: no file name");
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary_ = internal::temporaryPathFor(path);
    // Registered before it exists, so no moment has the file on disk and
    // unknown to a signal handler.
    slot_ = internal::registerInFlight(temporary_);
    internal::beginCreating();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 0666);
    // Saved at once, since endCreating may change errno.
    const int err = errno;
    internal::endCreating();
    if (fd_ >= 0) return;
    // The destructor does not run when a constructor throws, so the slot is given up here.
    internal::unregisterInFlight(slot_);
    slot_ = -1;
    // Only a name already taken is worth another attempt.
    if (err != EEXIST) failWrite(path, err);
  }
  failWrite(path, EEXIST);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (isStandardOutput(path_)) return;
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
  internal::unregisterInFlight(slot_);
}

void AtomicFileWriter::write(std::span<const uint8_t> bytes) {
  const bool toStdout = isStandardOutput(path_);
  if (committed_) {
    internal::fail(toStdout ? "standard output" : path_,
                   "cannot write: already committed");
  }
  if (const int err = writeAll(fd_, bytes)) {
    failWrite(toStdout ? "standard output" : path_, err);
  }
}

void AtomicFileWriter::commit() {
  if (committed_) internal::fail(path_, "cannot write: already committed");
  if (isStandardOutput(path_)) {
    committed_ = true;
    return;
  }
  // Synced before the rename, so a crash cannot leave the path naming a file whose data never
  // reached the disk.
  if (::fsync(fd_) != 0) failWrite(path_, errno);
  const int rc = ::close(fd_);
  // Cleared before the result is tested, so the destructor cannot close the same number again
  // after a failure.
  fd_ = -1;
  if (rc != 0) failWrite(path_, errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) failWrite(path_, errno);
  committed_ = true;
  syncFolderOf(path_);
}

void writeFileAtomic(const std::string& path, std::span<const uint8_t> bytes) {
  AtomicFileWriter file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace filmlook::imageio
