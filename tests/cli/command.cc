/*
 * Runs the filmlook binary as a child process for the tests and supplies scratch directories, file
 * access and digests around it. run() sets up pipes or a pseudo-terminal, spawns the child, closes
 * its own copies of the child's ends, then feeds and drains the streams in one poll() loop before
 * it collects the exit status. startFilmlook() returns while the child still runs, leaving the
 * caller to close the input descriptor and call waitFilmlook().
 */
#include "command.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace filmlook::testing {
namespace {

// Starts the binary with `args` and the file actions `fa`, which it
// destroys.
pid_t spawn(const std::vector<std::string>& args,
            posix_spawn_file_actions_t& fa) {
  std::vector<std::string> argv = {FILMLOOK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers refer into argv's strings, so argv must not change before posix_spawn()
  // returns.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, FILMLOOK_BINARY, &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn() returns the error number itself rather than setting errno.
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + strerror(rc));
  return pid;
}

}  // namespace

namespace {

// Runs the binary with standard input fed from `input` (or the file
// streams.stdinFile), standard output as `streams` says and standard error
// into the result, draining both without deadlocking.
CommandResult run(const std::vector<std::string>& args,
                  const std::string& input, const Streams& streams) {
  int inPipe[2];
  int outPipe[2];
  int errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (streams.out == Streams::Out::kTerminal) {
    // The terminal's master side stands in for the output pipe's reader.
    close(outPipe[0]);
    close(outPipe[1]);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open the terminal");
    outPipe[0] = master;
    outPipe[1] = slave;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child performs these actions in the order they are added, so each dup2 must precede the
  // closes below.
  if (streams.stdinFile.empty()) {
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, streams.stdinFile.c_str(),
                                     O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // A copy of inPipe[1] left open in the child would keep its standard input from ever reaching
  // end of file.
  for (const int fd :
       {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&fa, fd);
  }
  if (streams.out == Streams::Out::kClosedPipe) {
    // With the only read end closed before the spawn, even the child's first write meets a broken
    // pipe.
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  const pid_t pid = spawn(args, fa);
  // If a write end stayed open here, the reads below would never see end of file and the loop
  // would not finish.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  CommandResult r;
  size_t fed = 0;
  int inFd = inPipe[1];
  // A blocking write of a large input could stall here while the child waits for its own output to
  // be drained.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = outPipe[0] >= 0;
  bool errOpen = true;
  while (outOpen || errOpen) {
    // poll() skips negative descriptors, so a finished stream keeps its slot and the indexes stay
    // fixed.
    pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0},
                     {inFd, POLLOUT, 0}};
    // After EINTR the revents are still zero, so the round does nothing and poll() runs again.
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // A terminal's master reads EIO once the last slave is closed.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(inFd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // Closing after the last byte is what tells the child that its input is complete.
      if (n < 0 || fed == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outPipe[0] >= 0) close(outPipe[0]);
  close(errPipe[0]);
  // Waiting comes after both streams have ended; earlier, a child blocked on a full pipe would
  // never exit.
  r.status = waitFilmlook(pid);
  return r;
}

}  // namespace

CommandResult runFilmlook(const std::vector<std::string>& args,
                          const std::string& input) {
  return run(args, input, {});
}

CommandResult runFilmlook(const std::vector<std::string>& args,
                          const Streams& streams) {
  return run(args, "", streams);
}

// Both outputs are discarded, so the child cannot block on them. The caller owns stdinFd, and a
// child reading its input sees no end of file until that is closed.
int startFilmlook(const std::vector<std::string>& args, int& stdinFd) {
  int inPipe[2];
  if (pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, inPipe[0]);
  posix_spawn_file_actions_addclose(&fa, inPipe[1]);
  const pid_t pid = spawn(args, fa);
  close(inPipe[0]);
  stdinFd = inPipe[1];
  return pid;
}

// Reaps the child and folds its status into one number as shells do: an exit code stays as it is,
// while death by SIGTERM (15) gives 143.
int waitFilmlook(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SigCgt is a hexadecimal mask with signal n at bit n - 1, so SIGINT (2) is read with a shift of
// 1. A process that is already gone gives false.
bool catchesSignal(int pid, int sig) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (sig - 1)) & 1) != 0;
    }
  }
  return false;
}

TempDir::TempDir() {
  // mkdtemp() writes the final name over the X's, so the string must be writable.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "filmlook-test-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking an error_code keeps a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string photo(const std::string& name) {
  return std::string(FILMLOOK_PHOTOS_DIR) + "/" + name;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()),
          static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(),
                 nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// 64-bit FNV-1a: the xor comes before the multiplication, whose product wraps modulo 2^64. Empty
// input returns the starting value.
uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Joins the rows at 4 bytes a pixel, so spacing between rows in memory does not affect the hash.
// The dimensions are not hashed: 2 x 3 and 3 x 2 pictures with the same bytes agree.
uint64_t pixelHash(const imageio::Image& image) {
  std::vector<uint8_t> bytes;
  for (int32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.pixels->at(0, y);
    bytes.insert(bytes.end(), row,
                 row + 4 * static_cast<size_t>(image.width()));
  }
  return fnv1a(bytes.data(), bytes.size());
}

}  // namespace filmlook::testing
