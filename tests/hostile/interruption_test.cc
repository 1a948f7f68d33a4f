// Batches stopped part way: every output that exists is whole, none is
// truncated, no temporary file is left (a handler removes those in flight;
// after SIGKILL the next run removes them), and a rerun with --overwrite
// finishes the batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "command.h"
#include "hostile_files.h"

namespace filmlook::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20;

// Names in `folder`, split into finished outputs and hidden (temporary)
// files; empty while the folder does not exist.
struct Listing {
  std::vector<std::string> finished;
  std::vector<std::string> hidden;
};

Listing listing(const std::string& folder) {
  Listing l;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    (name[0] == '.' ? l.hidden : l.finished).push_back(name);
  }
  std::sort(l.finished.begin(), l.finished.end());
  return l;
}

// True once process `pid` has ended (it is left to be collected).
bool ended(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Polls until `ready` holds; false when process `pid` ends first or after
// two minutes (a hung command).
bool waitUntil(int pid, const std::function<bool()>& ready) {
  for (int i = 0; i < 600000; ++i) {
    if (ready()) return true;
    if (ended(pid)) return false;
    usleep(200);
  }
  return false;
}

class Interruption : public ::testing::Test {
 protected:
  // kFiles inputs of 1.2 to 2.5 megapixels: the photos enlarged three times
  // by the binary, taken in turn.
  void SetUp() override {
    fs::create_directories(dir_.file("in"));
    writeBytes(dir_.file("rocket.jpg"), photoJpeg());
    std::vector<std::string> sources;
    for (const std::string& name :
         {photo("coffee.png"), photo("chelsea.png"), dir_.file("rocket.jpg")}) {
      if (!exists(name)) continue;
      const std::string big =
          dir_.file("big-" + fs::path(name).filename().string());
      ASSERT_EQ(runFilmlook({name, big, "--resize", "300%"}).status, 0) << name;
      sources.push_back(big);
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string& source = sources[i % sources.size()];
      // std::string::append: GCC 12 warns (-Wrestrict, falsely) about
      // "p" + std::to_string(...) + ...
      std::string name = std::to_string(100 + i);
      name.insert(0, 1, 'p').append(fs::path(source).extension().string());
      const std::string input = dir_.file("in/" + name);
      fs::copy_file(source, input);
      inputs_.push_back(input);
      const imageio::Image picture = decodeFile(input);
      sizes_[name] = {picture.width(), picture.height()};
    }
  }

  std::string out() const { return dir_.file("out"); }

  std::vector<std::string> batch(bool overwrite) const {
    std::vector<std::string> args = inputs_;
    args.insert(args.end(), {"-o", out() + "/", "-j", "2", "--quiet"});
    if (overwrite) args.push_back("--overwrite");
    return args;
  }

  // Every name decodes whole at its input's size; returns the files' bytes.
  std::map<std::string, std::vector<uint8_t>> expectWhole(
      const std::vector<std::string>& names) const {
    std::map<std::string, std::vector<uint8_t>> bytes;
    for (const std::string& name : names) {
      const std::string path = out() + "/" + name;
      try {
        const imageio::Image picture = decodeFile(path);
        EXPECT_EQ(std::make_pair(picture.width(), picture.height()),
                  sizes_.at(name))
            << name;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not whole: " << e.what();
      }
      bytes[name] = readBytes(path);
    }
    return bytes;
  }

  // A rerun with --overwrite does every file and leaves no temporary; the
  // outputs of the stopped run were already what it writes.
  void expectRerunFinishes(
      const std::map<std::string, std::vector<uint8_t>>& earlier) const {
    const CommandResult r = runFilmlook(batch(true));
    ASSERT_EQ(r.status, 0) << r.err;
    const Listing after = listing(out());
    EXPECT_EQ(after.hidden, std::vector<std::string>{});
    ASSERT_EQ(after.finished.size(), static_cast<size_t>(kFiles));
    const auto rerun = expectWhole(after.finished);
    for (const auto& [name, bytes] : earlier) {
      EXPECT_TRUE(rerun.at(name) == bytes)
          << name << " differs from a full run";
    }
  }

  TempDir dir_;
  std::vector<std::string> inputs_;
  std::map<std::string, std::pair<int32_t, int32_t>> sizes_;
};

class InterruptedBatch : public Interruption,
                         public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedBatch, LeavesWholeOutputsOnlyAndARerunFinishes) {
  const int sig = GetParam();
  int stdinFd = -1;
  const int pid = startFilmlook(batch(false), stdinFd);
  // Stopped while a file is being written, so that its temporary is there
  // for the handler to remove.
  ASSERT_TRUE(waitUntil(pid, [&] {
    const Listing l = listing(out());
    return l.finished.size() >= 3 && !l.hidden.empty();
  })) << "the batch ended before it could be interrupted";
  kill(pid, sig);
  EXPECT_EQ(waitFilmlook(pid), 128 + sig);
  close(stdinFd);

  const Listing left = listing(out());
  EXPECT_EQ(left.hidden, std::vector<std::string>{});
  ASSERT_LT(left.finished.size(), static_cast<size_t>(kFiles))
      << "every file was done before the signal";
  expectRerunFinishes(expectWhole(left.finished));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedBatch,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

TEST_F(Interruption, AfterSigkillARerunRemovesTheTemporaries) {
  int stdinFd = -1;
  const int pid = startFilmlook(batch(false), stdinFd);
  // Killed while a file is being written: its temporary stays behind.
  std::string inFlight;
  ASSERT_TRUE(waitUntil(pid, [&] {
    const Listing l = listing(out());
    if (l.finished.size() < 2 || l.hidden.empty()) return false;
    inFlight = out() + "/" + l.hidden[0];
    return true;
  })) << "the batch ended before it could be killed";
  kill(pid, SIGKILL);
  EXPECT_EQ(waitFilmlook(pid), 128 + SIGKILL);
  close(stdinFd);
  // That file may have been renamed into place before the signal landed;
  // then its temporary is put back, partly written, as the dead process
  // named it: what SIGKILL leaves at worst.
  if (!exists(inFlight)) {
    std::vector<uint8_t> part = readBytes(inputs_[0]);
    part.resize(part.size() / 2);
    writeBytes(inFlight, part);
  }

  const Listing left = listing(out());
  EXPECT_FALSE(left.hidden.empty());
  expectRerunFinishes(expectWhole(left.finished));
  EXPECT_FALSE(exists(inFlight));
}

// A batch stopped part way and run again with --skip-existing: status 0,
// the finished outputs untouched (same file, same bytes), the rest done, and
// the manifest of the rerun says which was which.
TEST_F(Interruption, ARerunWithSkipExistingRedoesNothingComplete) {
  int stdinFd = -1;
  const int pid = startFilmlook(batch(false), stdinFd);
  ASSERT_TRUE(waitUntil(pid, [&] { return listing(out()).finished.size() >= 3; }))
      << "the batch ended before it could be interrupted";
  kill(pid, SIGTERM);
  EXPECT_EQ(waitFilmlook(pid), 128 + SIGTERM);
  close(stdinFd);
  const Listing left = listing(out());
  ASSERT_LT(left.finished.size(), static_cast<size_t>(kFiles))
      << "every file was done before the signal";
  const auto earlier = expectWhole(left.finished);
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : left.finished) {
    struct stat st {};
    ASSERT_EQ(stat((out() + "/" + name).c_str(), &st), 0);
    inodes[name] = st.st_ino;
  }

  std::vector<std::string> args = batch(false);
  const std::string manifest = dir_.file("rerun.jsonl");
  args.insert(args.end(), {"--skip-existing", "--manifest", manifest});
  const CommandResult r = runFilmlook(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const Listing after = listing(out());
  EXPECT_EQ(after.hidden, std::vector<std::string>{});
  ASSERT_EQ(after.finished.size(), static_cast<size_t>(kFiles));
  expectWhole(after.finished);
  for (const auto& [name, bytes] : earlier) {
    struct stat st {};
    ASSERT_EQ(stat((out() + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inodes.at(name)) << name << " was written again";
    EXPECT_TRUE(readBytes(out() + "/" + name) == bytes) << name;
  }
  size_t skipped = 0;
  size_t done = 0;
  std::ifstream lines(manifest);
  for (std::string line; std::getline(lines, line);) {
    const bool wasThere =
        std::any_of(left.finished.begin(), left.finished.end(),
                    [&](const std::string& name) {
                      return line.find("/" + name + "\",\"status") !=
                             std::string::npos;
                    });
    if (line.find("\"status\":\"skipped\"") != std::string::npos) {
      ++skipped;
      EXPECT_TRUE(wasThere) << line;
    } else {
      ++done;
      EXPECT_FALSE(wasThere) << line;
      EXPECT_NE(line.find("\"status\":\"done\""), std::string::npos) << line;
    }
  }
  EXPECT_EQ(skipped, left.finished.size());
  EXPECT_EQ(done, kFiles - left.finished.size());
}

// nohup, or a script's background job: a signal the command was started
// with ignored stays ignored.
TEST(InheritedIgnore, KeepsASignalIgnored) {
  TempDir dir;
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &saved);
  int stdinFd = -1;
  // Reading standard input, it waits for the picture.
  const int pid = startFilmlook({"-", dir.file("out.png")}, stdinFd);
  sigaction(SIGHUP, &saved, nullptr);
  ASSERT_TRUE(waitUntil(pid, [&] { return catchesSignal(pid, SIGINT); }));
  EXPECT_FALSE(catchesSignal(pid, SIGHUP));
  kill(pid, SIGHUP);
  const std::vector<uint8_t> png = readBytes(photo("coffee.png"));
  for (size_t at = 0; at < png.size();) {
    const ssize_t n = write(stdinFd, png.data() + at, png.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(stdinFd);
  EXPECT_EQ(waitFilmlook(pid), 0);
  EXPECT_EQ(decodeFile(dir.file("out.png")).width(),
            decodeFile(photo("coffee.png")).width());
}

}  // namespace
}  // namespace filmlook::testing
