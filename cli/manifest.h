// The record of a batch: one JSON line a file (--manifest FILE.jsonl).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace filmlook::cli {

// What became of one file.
struct FileRecord {
  enum class Status { kDone, kSkipped, kFailed } status = Status::kDone;
  std::string input;   // as given ("-": standard input)
  std::string output;  // as planned ("-": standard output)
  // kDone: the input file's bytes, the output's bytes, size and SHA-256
  // (lower-case hex; empty for standard output, which cannot be read back)
  // and the milliseconds the file took.
  uint64_t inputBytes = 0;
  uint64_t outputBytes = 0;  // kSkipped too: the existing output's
  int32_t width = 0;
  int32_t height = 0;
  std::string sha256;
  double milliseconds = 0.0;
  std::string error;  // kFailed: the message, as printed without "filmlook: "
};

// The record as one line of JSON (with its newline), keys in this order:
//   {"input": ..., "output": ..., "status": "done" | "skipped" | "failed",
//    then for done "input_bytes", "output_bytes", "width", "height",
//    "sha256" (left out when empty), "ms"; for skipped "output_bytes"; for
//    failed "error"}.
// Strings are UTF-8 with JSON escapes; a byte that is not UTF-8 (file
// names are bytes) is written as the lone surrogate \udcXX, as Python's
// os.fsdecode() reads it, so that os.fsencode() gives the name back.
std::string recordLine(const FileRecord& record);

// `text` as a JSON string, quotes included, escaped as recordLine() says.
std::string jsonString(std::string_view text);

// SHA-256 of `bytes`, and in lower-case hex.
std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);
std::string sha256Hex(std::span<const uint8_t> bytes);

// A manifest file, opened for appending, so that the records of a rerun
// follow those of the run it completes. Each record is written by one
// write() of a whole line: a run stopped part way leaves whole lines only.
// Thread-safe.
class Manifest {
 public:
  // Throws Error "--manifest PATH: reason" when it cannot be opened.
  explicit Manifest(const std::string& path);
  ~Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // Appends the record; throws Error "--manifest PATH: cannot write: ..."
  // when the line cannot be written whole.
  void add(const FileRecord& record);
  // Flushes the records to the disk (fdatasync); throws Error as add().
  void sync();

 private:
  std::string path_;
  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace filmlook::cli
