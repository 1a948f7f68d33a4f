// Running the filmlook binary from a test, and the files a test works in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace filmlook::testing {

struct CommandResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the filmlook binary with `args`, feeding `input` on its standard
// input, and waits for it.
CommandResult runFilmlook(const std::vector<std::string>& args,
                          const std::string& input = "");

// Standard streams other than runFilmlook()'s pipes.
struct Streams {
  // Non-empty: standard input is this file, opened for reading.
  std::string stdinFile;
  enum class Out {
    kPipe,        // read into CommandResult::out
    kClosedPipe,  // a pipe whose reading end is closed: writes fail (EPIPE)
    kTerminal,    // a pseudo-terminal, read into CommandResult::out
  } out = Out::kPipe;
};
CommandResult runFilmlook(const std::vector<std::string>& args,
                          const Streams& streams);

// Starts the filmlook binary with `args` and a standard input that stays
// open (its write end is returned in `stdinFd`), output discarded. The
// caller signals it and collects it with waitFilmlook().
int startFilmlook(const std::vector<std::string>& args, int& stdinFd);
// Waits for a process startFilmlook() made; the status as runFilmlook's.
int waitFilmlook(int pid);
// True once process `pid` has a handler installed for signal `sig`.
bool catchesSignal(int pid, int sig);

// A fresh, empty folder under the system's temporary folder, removed with
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A photo from the shared photos (coffee.png, chelsea.png, rocket.jpg);
// coffee.png falls back to the copy bundled in data/.
std::string photo(const std::string& name);

bool exists(const std::string& path);
std::vector<std::string> filesIn(const std::string& dir);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);

// SHA-256 of `bytes` in lower-case hex.
std::string sha256Hex(const std::vector<uint8_t>& bytes);

// 64-bit FNV-1a.
uint64_t fnv1a(const uint8_t* data, size_t size);
// FNV-1a of the R, G, B, A bytes of every pixel, row by row.
uint64_t pixelHash(const imageio::Image& image);

}  // namespace filmlook::testing
