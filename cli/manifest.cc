/*
 * Turns the outcome of a file into one line of JSON and appends it to the manifest through a raw
 * file descriptor. The line is built in memory first, escapes and newline included, and then
 * written under a mutex, so that records from several worker threads do not mix. The digests come
 * from OpenSSL's EVP interface, and failures surface as Error.
 */
#include "cli/manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/printable.h"
#include "runtime/error.h"

namespace filmlook::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      appendUnicodeEscape(out, c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = utf8SequenceLength(text, i)) {
      // The sequence is copied whole and stepped over, so that its continuation bytes are not
      // examined on their own.
      out.append(text.substr(i, n));
      i += n;
    } else {
      appendUnicodeEscape(out, 0xDC00u + c);
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string recordLine(const FileRecord& r) {
  // Stops after the "status" key: the case chosen below supplies the value first, then the fields
  // of its own.
  std::string line = "{\"input\":" + jsonString(r.input) +
                     ",\"output\":" + jsonString(r.output) + ",\"status\":";
  switch (r.status) {
    case FileRecord::Status::kDone: {
      char ms[32];
      std::snprintf(ms, sizeof ms, "%.3f", r.milliseconds);
      line += "\"done\",\"input_bytes\":" + std::to_string(r.inputBytes) +
              ",\"output_bytes\":" + std::to_string(r.outputBytes) +
              ",\"width\":" + std::to_string(r.width) +
              ",\"height\":" + std::to_string(r.height) +
              (r.sha256.empty() ? "" : ",\"sha256\":" + jsonString(r.sha256)) +
              ",\"ms\":" + ms;
      break;
    }
    case FileRecord::Status::kSkipped:
      line += "\"skipped\",\"output_bytes\":" + std::to_string(r.outputBytes);
      break;
    case FileRecord::Status::kFailed:
      line += "\"failed\",\"error\":" + jsonString(r.error);
      break;
  }
  line += "}\n";
  return line;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size,
                 EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    throw Error("SHA-256: the digest failed");
  }
  return digest;
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
  std::string hex;
  for (const uint8_t b : sha256(bytes)) {
    // High half first: 0xA3 gives "a3", and the 32 bytes give 64 digits.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

Manifest::Manifest(const std::string& path) : path_(path) {
  // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
  // out of programs started by exec. The umask narrows the 0666.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) throw Error("--manifest " + path + ": " + systemReason(errno));
}

Manifest::~Manifest() {
  if (fd_ >= 0) ::close(fd_);
}

void Manifest::add(const FileRecord& record) {
  // Built before the lock is taken, so formatting does not hold up other threads.
  const std::string line = recordLine(record);
  std::lock_guard<std::mutex> lock(mutex_);
  ssize_t n = 0;
  // EINTR with -1 means that nothing was written, so trying again cannot duplicate part of a line.
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    throw Error("--manifest " + path_ + ": cannot write: " +
                (n < 0 ? systemReason(errno) : std::string("short write")));
  }
}

void Manifest::sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  // EINVAL is what fdatasync gives for a descriptor that cannot be synced, such as a pipe, so it
  // does not count as a failure.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) {
    throw Error("--manifest " + path_ + ": cannot write: " +
                systemReason(errno));
  }
}

}  // namespace filmlook::cli
