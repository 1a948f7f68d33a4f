// Atomic writes: complete or untouched, never a temporary left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::readBytes;
using fixture::ScratchDir;

std::vector<uint8_t> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// Runs `f` in a child process (with `prepare` run first there) and returns
// its exit status: what `f` returns, or 128 + the signal that ended it.
int inChild(const std::function<void()>& prepare,
            const std::function<int()>& f) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prepare();
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void limitFileSize(rlim_t bytes) {
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(WriteFileAtomic, WritesAndReplaces) {
  ScratchDir dir;
  const std::string out = dir.file("out.jpg");
  writeFileAtomic(out, bytesOf("first"));
  EXPECT_EQ(readBytes(out), bytesOf("first"));
  writeFileAtomic(out, bytesOf("second, longer"));
  EXPECT_EQ(readBytes(out), bytesOf("second, longer"));
  writeFileAtomic(out, {});
  EXPECT_TRUE(readBytes(out).empty());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.jpg"});
}

TEST(WriteFileAtomic, FailsWithTheReasonAndLeavesNothing) {
  ScratchDir dir;
  fixture::writeBytes(dir.path() / "file", bytesOf("x"));
  std::filesystem::create_directory(dir.path() / "sub");
  struct Case {
    std::string path, reason;
  };
  for (const Case& c :
       {Case{dir.file("file/out.jpg"), "cannot write: not a directory"},
        Case{dir.file("missing/out.jpg"),
             "cannot write: no such file or directory"},
        Case{dir.file("sub"), "cannot write: is a directory"},
        Case{dir.file("sub/"), "cannot write: no file name"}}) {
    EXPECT_EQ(errorOf([&] { writeFileAtomic(c.path, bytesOf("data")); }),
              c.path + ": " + c.reason);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sub"));
}

TEST(WriteFileAtomic, UnwritableFolderIsRefused) {
  ScratchDir dir;
  const std::filesystem::path ro = dir.path() / "ro";
  std::filesystem::create_directory(ro);
  std::filesystem::permissions(ro, std::filesystem::perms(0555));
  const std::string out = (ro / "out.jpg").string();
  // Permission bits bind root only without its override capability, so the
  // write runs as an unprivileged user when the tests run as root.
  const int status = inChild(
      [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          _exit(99);
      },
      [&] {
        const std::string m =
            errorOf([&] { writeFileAtomic(out, bytesOf("data")); });
        return m == out + ": cannot write: permission denied" ? 0 : 1;
      });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(ro));
}

TEST(WriteFileAtomic, WriteErrorKeepsTheOldFileAndRemovesTheTemporary) {
  // A file-size limit makes write() fail part way (EFBIG), as a full disk
  // would with ENOSPC.
  ScratchDir dir;
  const std::string out = dir.file("out.png");
  writeFileAtomic(out, bytesOf("old picture"));
  const std::vector<uint8_t> big(100000, 7);
  const int status = inChild(
      [] {
        signal(SIGXFSZ, SIG_IGN);
        limitFileSize(4096);
      },
      [&] {
        const std::string m = errorOf([&] { writeFileAtomic(out, big); });
        return m == out + ": cannot write: file too large" ? 0 : 1;
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readBytes(out), bytesOf("old picture"));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(Temporaries, SignalHandlerRemovesThoseInFlight) {
  // The child's write is stopped by SIGXFSZ part way; its handler does what
  // a SIGINT/SIGTERM handler of the command does.
  ScratchDir dir;
  const std::string out = dir.file("out.webp");
  const int status = inChild(
      [] {
        signal(SIGXFSZ, [](int) {
          removeTemporariesInFlight();
          _exit(42);
        });
        limitFileSize(4096);
      },
      [&] {
        writeFileAtomic(out, std::vector<uint8_t>(100000, 1));
        return 0;
      });
  EXPECT_EQ(status, 42);
  EXPECT_TRUE(dir.entries().empty());
}

// Writers on other threads start new temporaries while the handler runs:
// none may be left once it has ended the process. Each child's main thread
// interrupts itself while four threads write files over and over.
TEST(Temporaries, WritersRacingTheHandlerLeaveNone) {
  for (int trial = 0; trial < 40; ++trial) {
    ScratchDir dir;
    const int status = inChild(
        [] {
          signal(SIGUSR1, [](int) {
            removeTemporariesInFlight();
            _exit(42);
          });
        },
        [&] {
          const std::vector<uint8_t> bytes(4096, 1);
          for (int k = 0; k < 4; ++k) {
            std::thread([&, k] {
              const std::string out = dir.file("t" + std::to_string(k));
              for (;;) {
                try {
                  writeFileAtomic(out, bytes);
                } catch (const Error&) {
                  // The handler took the temporary away mid-write.
                }
              }
            }).detach();
          }
          usleep(2000);
          raise(SIGUSR1);
          return 0;
        });
    ASSERT_EQ(status, 42);
    for (const std::string& name : dir.entries()) {
      ASSERT_EQ(name.size(), 2u) << "left behind in trial " << trial << ": "
                                 << name;
    }
  }
}

TEST(Temporaries, StaleOnesOfDeadProcessesAreRemoved) {
  ScratchDir dir;
  const std::string out = dir.file("photo.jpg");
  // A child killed mid-write leaves its temporary file behind.
  const int status =
      inChild([] { limitFileSize(4096); },
              [&] {
                writeFileAtomic(out, std::vector<uint8_t>(100000, 1));
                return 0;
              });
  ASSERT_EQ(status, 128 + SIGXFSZ);
  std::vector<std::string> left = dir.entries();
  ASSERT_EQ(left.size(), 1u);
  const std::string temp = left[0];
  EXPECT_EQ(temp.rfind(".photo.jpg.filmlook-", 0), 0u) << temp;

  // The same file attributed to a live process (this one's parent) stays,
  // as do files that only look similar.
  const std::string marker = ".filmlook-";
  const size_t pidStart = temp.find(marker) + marker.size();
  const std::string live = temp.substr(0, pidStart) +
                           std::to_string(getppid()) +
                           temp.substr(temp.find('-', pidStart));
  fixture::writeBytes(dir.path() / live, {1});
  for (const char* other :
       {".photo.jpg.filmlook-1-zz.tmp", "photo.jpg.filmlook-1.tmp",
        ".photo.jpg.tmp", "photo.jpg"}) {
    fixture::writeBytes(dir.path() / other, {1});
  }
  const size_t before = dir.entries().size();

  EXPECT_EQ(removeStaleTemporaries(dir.path().string()), 1);
  std::vector<std::string> after = dir.entries();
  EXPECT_EQ(after.size(), before - 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), temp), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), live), 1);
  EXPECT_EQ(removeStaleTemporaries(dir.path().string()), 0);
  EXPECT_EQ(removeStaleTemporaries(dir.file("no-such-folder")), 0);
}

TEST(SameFile, FollowsLinksAndNeverMatchesTheStreams) {
  ScratchDir dir;
  fixture::writeBytes(dir.path() / "a.jpg", bytesOf("a"));
  fixture::writeBytes(dir.path() / "b.jpg", bytesOf("a"));
  std::filesystem::create_hard_link(dir.path() / "a.jpg",
                                    dir.path() / "hard.jpg");
  std::filesystem::create_symlink(dir.path() / "a.jpg",
                                  dir.path() / "soft.jpg");
  const std::string a = dir.file("a.jpg");
  EXPECT_TRUE(sameFile(a, a));
  EXPECT_TRUE(sameFile(a, dir.path().string() + "/./a.jpg"));
  EXPECT_TRUE(sameFile(a, dir.file("hard.jpg")));
  EXPECT_TRUE(sameFile(dir.file("soft.jpg"), a));
  EXPECT_FALSE(sameFile(a, dir.file("b.jpg")));  // equal bytes, other file
  EXPECT_FALSE(sameFile(a, dir.file("missing.jpg")));
  EXPECT_FALSE(sameFile("-", "-"));
}

TEST(StandardStreams, DashReadsStdinAndWritesStdout) {
  ScratchDir dir;
  const Image img = fixture::randomImage(5, 4, 8, false);
  const std::vector<uint8_t> png = encode(img, Format::kPng);
  fixture::writeBytes(dir.path() / "in.png", png);

  std::fflush(nullptr);
  const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
  FILE* in = std::fopen(dir.file("in.png").c_str(), "rb");
  FILE* out = std::fopen(dir.file("out.bin").c_str(), "wb");
  dup2(fileno(in), STDIN_FILENO);
  dup2(fileno(out), STDOUT_FILENO);
  const Image read = readImage("-");
  writeFileAtomic("-", png);
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  std::fclose(in);
  std::fclose(out);

  EXPECT_TRUE(fixture::samePixels(read, img));
  EXPECT_EQ(readBytes(dir.path() / "out.bin"), png);
  EXPECT_EQ(errorOf([] { decode({}, "standard input"); }),
            "standard input: empty file");
}

}  // namespace
}  // namespace filmlook::imageio
