// Hostile files and outputs that cannot be written, through the real
// binary: each gives one line naming the file and the reason, a non-zero
// exit, no output and no temporary file; in a batch the other files are
// still done and the summary names the failure.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>

#include "command.h"
#include "hostile_files.h"

namespace filmlook::testing {
namespace {

namespace fs = std::filesystem;

// Builds the whole expected standard error text, newline included, so comparing it with EXPECT_EQ
// also fails on an extra line. lineFor("a.png", "empty file") gives "filmlook: a.png: empty
// file\n".
std::string lineFor(const std::string& file, const std::string& reason) {
  return "filmlook: " + file + ": " + reason + "\n";
}

// The last line of a batch with failures, appended after the lineFor lines. The caller joins
// `failed` itself, with ", " between names; summary(2, 3, "x") gives "filmlook: 2 of 3 files done;
// failed: x\n".
std::string summary(size_t done, size_t of, const std::string& failed) {
  return "filmlook: " + std::to_string(done) + " of " + std::to_string(of) +
         " files done; failed: " + failed + "\n";
}

// Expects `folder` to hold exactly the outputs named in `outputs` (output
// name -> its input), each decoding whole at its input's size, and no
// temporary file anywhere below `root`.
void expectWholeOutputs(const std::string& root, const std::string& folder,
                        const std::map<std::string, std::string>& outputs) {
  // Filled in the map's key order, so sorted. The comparison with filesIn below is element by
  // element and depends on that order.
  std::vector<std::string> names;
  for (const auto& [name, input] : outputs) {
    names.push_back(name);
    // The size is compared with the input's own, so this helper does not suit a run that passes
    // --resize.
    const imageio::Image in = decodeFile(input);
    const imageio::Image out = decodeFile(folder + "/" + name);
    EXPECT_EQ(out.width(), in.width()) << name;
    EXPECT_EQ(out.height(), in.height()) << name;
  }
  EXPECT_EQ(filesIn(folder), names);
  EXPECT_EQ(hiddenFilesIn(root), std::vector<std::string>{});
}

// The two good files a batch carries around its hostile one.
struct GoodPair {
  // Writes both files into `dir`, so a test that compares tree() before and after a run must build
  // the pair before it takes the first listing. One is a PNG and one a JPEG, and a batch into a
  // folder keeps their names: first.png and last.jpg.
  explicit GoodPair(const TempDir& dir)
      : first(dir.file("first.png")), last(dir.file("last.jpg")) {
    writeBytes(first, readBytes(photo("coffee.png")));
    writeBytes(last, photoJpeg());
  }
  std::string first, last;
};

// ---------------------------------------------------------------------------
// Inputs

struct InputCase {
  const char* what;
  const char* name;  // in the test's folder
  // Makes the input at `path`; null for an input that does not exist.
  void (*make)(const std::string& path);
  // The exact text after the file name, without the newline that lineFor adds.
  const char* reason;
};

// Each row runs through both HostileInput tests, alone and in a batch. The lambdas capture
// nothing, which is what lets them convert to the plain function pointer in InputCase. A new row
// needs a `what` that stays unique after caseName, because gtest rejects duplicate test names.
const InputCase kInputs[] = {
    {"empty file", "empty.jpg", [](const std::string& p) { writeBytes(p, {}); },
     "empty file"},
    {"truncated JPEG", "cut.jpg",
     [](const std::string& p) { writeBytes(p, truncatedJpeg()); },
     "truncated JPEG data"},
    {"JPEG with a corrupt Huffman table", "huffman.jpg",
     [](const std::string& p) { writeBytes(p, corruptHuffmanJpeg()); },
     "corrupt JPEG data: Bogus Huffman table definition"},
    {"truncated HEIC", "cut.heic",
     [](const std::string& p) {
       std::vector<uint8_t> heic = readBytes(photo("phone.heic"));
       // Half the file still holds enough of its start to be recognised and reported as truncated.
       // The next case cuts much earlier and gets a different message.
       heic.resize(heic.size() / 2);
       writeBytes(p, heic);
     },
     "truncated HEIF data"},
    {"HEIC without its boxes", "bare.heic",
     [](const std::string& p) {
       std::vector<uint8_t> heic = readBytes(photo("phone.heic"));
       // Keeps only the first 64 bytes, too few to reach the 'meta' box, so the reason is corrupt
       // data rather than truncated data.
       heic.resize(64);
       writeBytes(p, heic);
     },
     "corrupt HEIF data: no 'meta' box"},
    {"PNG with a bad CRC", "crc.png",
     [](const std::string& p) { writeBytes(p, badCrcPng()); },
     "PNG CRC error in the IDAT chunk"},
    // 10^10 pixels, 40 GB as RGBA: refused from the header.
    {"PNG declaring 100000 x 100000 pixels", "huge.png",
     [](const std::string& p) { writeBytes(p, pngDeclaring(100000, 100000)); },
     "100000 x 100000 pixels exceeds the limit of 250000000 (--max-pixels)"},
    {"truncated TIFF", "cut.tif",
     [](const std::string& p) { writeBytes(p, truncatedTiff()); },
     "truncated TIFF data"},
    {"TIFF declaring 100000 x 100000 pixels", "huge.tif",
     [](const std::string& p) { writeBytes(p, tiffDeclaring(100000, 100000)); },
     "100000 x 100000 pixels exceeds the limit of 250000000 (--max-pixels)"},
    {"text file named jpg", "notes.jpg",
     [](const std::string& p) {
       // The temporary stream is destroyed at the end of this statement, which flushes and closes
       // the file before the command reads it.
       std::ofstream(p) << "Shot list: harbour at dawn, market, ferry.\n";
     },
     "not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file"},
    // Endless: refused from its first bytes, not read up to the size limit.
    {"device as input", "zero.jpg",
     [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
     "not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file"},
    {"directory as input", "folder.jpg",
     [](const std::string& p) { fs::create_directory(p); }, "is a directory"},
    {"missing input", "missing.jpg", nullptr, "no such file"},
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it, a failure
// would show the struct as raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

class HostileInput : public ::testing::TestWithParam<InputCase> {
 protected:
  // Returns the path even when nothing was made there, so the missing input goes through the same
  // test bodies as the others.
  std::string makeInput(const TempDir& dir) const {
    const std::string path = dir.file(GetParam().name);
    if (GetParam().make) GetParam().make(path);
    return path;
  }
};

TEST_P(HostileInput, GivesOneLineAndNoOutput) {
  TempDir dir;
  const std::string in = makeInput(dir);
  // Taken once the input exists and before the run, so equality afterwards means the run neither
  // added an output or leftover nor removed the input.
  const std::vector<std::string> before = tree(dir.path());
  const CommandResult r = runFilmlook({in, dir.file("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lineFor(in, GetParam().reason));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tree(dir.path()), before);
}

// The hostile file sits between two good ones, so the run has to carry on past it. The exit status
// is still 1 although two of three files are done. With a single failing file there is one reason
// line, so two workers cannot change the order of the expected text.
TEST_P(HostileInput, InABatchTheOthersAreDone) {
  TempDir dir;
  const GoodPair good(dir);
  const std::string in = makeInput(dir);
  const CommandResult r = runFilmlook(
      {good.first, in, good.last, "-o", dir.file("graded/"), "-j", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lineFor(in, GetParam().reason) + summary(2, 3, in));
  // The folder must hold exactly these two names, which also shows that the hostile input left
  // nothing there.
  expectWholeOutputs(dir.path(), dir.file("graded"),
                     {{"first.png", good.first}, {"last.jpg", good.last}});
}

// gtest allows only letters, digits and underscores in a parameter name, so everything else
// becomes an underscore: "truncated JPEG" gives "truncated_JPEG". Descriptions that differ only in
// punctuation would end up as the same name.
std::string caseName(const char* what) {
  std::string name;
  for (const char c : std::string(what)) {
    // isalnum is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kInputs),
                         [](const auto& p) { return caseName(p.param.what); });

// ---------------------------------------------------------------------------
// Outputs the format cannot hold: refused from the header and the resize
// geometry before any pixel is decoded. The inputs declare their size and
// carry no pixel data, so a check after decoding would report the data.

struct TooLargeCase {
  const char* what;
  uint32_t width, height;  // declared by the input
  const char* output;
  std::vector<std::string> options;
  const char* reason;
};

// The first two rows are one pixel over the limit: 16384 against 16383 and 65501 against 65500.
// The other two fit as declared and exceed the limit only through the resize. 10000% multiplies by
// 100, so 200 x 2 becomes 20000 x 200. A width of 65535 from 10 x 1 gives a height of 6553.5,
// which is rounded to 6554.
const TooLargeCase kTooLarge[] = {
    {"wide PNG to WebP", 16384, 2, "out.webp", {},
     "WebP cannot hold 16384 x 2 pixels (at most 16383 on a side)"},
    {"tall PNG to JPEG", 2, 65501, "out.jpg", {},
     "JPEG cannot hold 2 x 65501 pixels (at most 65500 on a side)"},
    {"PNG resized beyond WebP", 200, 2, "out.webp", {"--resize", "10000%"},
     "WebP cannot hold 20000 x 200 pixels (at most 16383 on a side)"},
    {"PNG given a width beyond JPEG", 10, 1, "out.jpg", {"--resize", "65535x"},
     "JPEG cannot hold 65535 x 6554 pixels (at most 65500 on a side)"},
};

void PrintTo(const TooLargeCase& c, std::ostream* os) { *os << c.what; }

class OutputTooLarge : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(OutputTooLarge, IsRefusedBeforeDecoding) {
  const TooLargeCase& c = GetParam();
  TempDir dir;
  const std::string in = dir.file("in.png");
  writeBytes(in, pngDeclaring(c.width, c.height));
  std::vector<std::string> args = {in, dir.file(c.output)};
  // Options go after the two file names, so each row lists only what it adds to a plain
  // conversion.
  args.insert(args.end(), c.options.begin(), c.options.end());
  const std::vector<std::string> before = tree(dir.path());
  const CommandResult r = runFilmlook(args);
  EXPECT_EQ(r.status, 1);
  // The line names the input, although the limit belongs to the output's format.
  EXPECT_EQ(r.err, lineFor(in, c.reason));
  EXPECT_EQ(tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputTooLarge, ::testing::ValuesIn(kTooLarge),
                         [](const auto& p) { return caseName(p.param.what); });

// What a reader leaves out of a file it can still read is said in one line.
TEST(Input, PngXmpOverTheInflateLimitIsLeftOutWithOneLine) {
  TempDir dir;
  const std::string in = dir.file("in.png");
  // One byte past the 8000000 that the message quotes, so this checks the limit at its edge.
  writeBytes(in, pngWithXmpInflatingTo(8'000'001));
  const CommandResult r = runFilmlook({in, dir.file("out.png")});
  // Losing the metadata does not fail the file: the picture is written and the status stays 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, lineFor(in,
                           "XMP packet left out: its iTXt chunk is corrupt "
                           "or inflates past 8000000 bytes (libpng: "
                           "truncated)"));
  EXPECT_TRUE(decodeFile(dir.file("out.png")).meta.xmp.empty());
  // The counterpart below the limit: the same input path now holds a packet of 100000 bytes, which
  // must arrive in full and without a message. --overwrite is needed because the first run already
  // made out.png.
  writeBytes(in, pngWithXmpInflatingTo(100'000));
  const CommandResult kept =
      runFilmlook({in, dir.file("out.png"), "--overwrite"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(decodeFile(dir.file("out.png")).meta.xmp.size(), 100'000u);
}

// An ICC profile too large for JPEG's 255 APP2 chunks: left out with one
// line, or refused when --keep names it; never written in chunks no reader
// can put back together.
TEST(Output, IccProfileTooLargeForJpegIsLeftOutOrRefused) {
  TempDir dir;
  const std::string in = dir.file("in.webp");
  // One byte more than fits. A JPEG segment holds at most 65535 bytes, of which 2 are its length
  // and 14 the ICC header, leaving 65519 for the profile; 255 x 65519 = 16707345.
  writeBytes(in, webpWithProfile(rgbProfile(imageio::kJpegMaxIccBytes + 1)));
  const std::string why =
      "its ICC profile of 16707346 bytes does not fit in JPEG's 255 APP2 "
      "chunks (at most 16707345)";
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  // The same input under three policies: by default the profile is dropped with a line, --quiet
  // drops it silently, and naming icc in --keep turns the loss into a failure with no output.
  for (const Case& c :
       {Case{{}, 0, lineFor(in, why + ": left out")},
        Case{{"--quiet"}, 0, ""},
        Case{{"--keep", "exif,icc"}, 1, lineFor(in, why)}}) {
    // The default case has no options, so options[0] may only be read after the empty check.
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    const std::string out = dir.file("out.jpg");
    std::vector<std::string> args = {in, out, "--overwrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Clears the file left by the previous round; otherwise the refused case would find an old
    // output and its exists check would fail. Removing a file that is not there is no error.
    std::filesystem::remove(out);
    const CommandResult r = runFilmlook(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      const imageio::Image back = decodeFile(out);
      EXPECT_EQ(back.width(), 8);
      EXPECT_TRUE(back.meta.icc.empty());
    } else {
      EXPECT_FALSE(exists(out));
    }
  }
  EXPECT_EQ(hiddenFilesIn(dir.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Outputs

// A folder nobody can write in, root included (the tests run as root, which
// permission bits do not stop): returns it, or "" when this machine has none
// of the kind.
struct FolderCase {
  const char* what;
  // May create files in `dir`, so it has to run before the tree() listing. An empty result makes
  // the test skip.
  std::string (*folder)(const TempDir& dir);
  const char* reason;
};

const FolderCase kFolders[] = {
    {"under a regular file",
     [](const TempDir& dir) {
       // A path below a regular file cannot be resolved, and this holds for root too.
       writeBytes(dir.file("plain"), {'x'});
       return dir.file("plain");
     },
     "cannot write: not a directory"},
    // sysfs makes no regular files, whoever asks.
    {"on sysfs",
     [](const TempDir&) {
       // Checks the file system type and not just the path, because /sys can be missing or be
       // something else, where root might well be able to write.
       struct statfs fsInfo {};
       return statfs("/sys", &fsInfo) == 0 && fsInfo.f_type == SYSFS_MAGIC
                  ? std::string("/sys")
                  : std::string();
     },
     "cannot write: permission denied"},
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class UnwritableFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UnwritableFolder, GivesOneLineAndNoOutput) {
  TempDir dir;
  const std::string folder = GetParam().folder(dir);
  // GTEST_SKIP returns from the test body, so nothing below runs with an empty folder name, which
  // would turn the output into a path directly under the root directory.
  if (folder.empty()) GTEST_SKIP() << "no such folder here";
  const std::string out = folder + "/filmlook-out.jpg";
  writeBytes(dir.file("in.png"), readBytes(photo("coffee.png")));
  const std::vector<std::string> before = tree(dir.path());
  const CommandResult r = runFilmlook({dir.file("in.png"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lineFor(out, GetParam().reason));
  EXPECT_EQ(tree(dir.path()), before);
  // The tree comparison covers only the test's own folder. An output on sysfs lies outside it and
  // needs its own check.
  EXPECT_FALSE(exists(out));
}

TEST_P(UnwritableFolder, InABatchEachFileSaysSo) {
  TempDir dir;
  const std::string folder = GetParam().folder(dir);
  if (folder.empty()) GTEST_SKIP() << "no such folder here";
  const GoodPair good(dir);
  const std::vector<std::string> before = tree(dir.path());
  // One worker keeps the two failures in input order, which the exact comparison below relies on.
  // The %s stands for the input's name without its extension, so first.png becomes
  // filmlook-first.jpg.
  const CommandResult r = runFilmlook(
      {good.first, good.last, "-o", folder + "/filmlook-%s.jpg", "-j", "1"});
  EXPECT_EQ(r.status, 1);
  // The reason lines name the outputs that could not be written, while the summary names the
  // inputs they came from.
  EXPECT_EQ(r.err,
            lineFor(folder + "/filmlook-first.jpg", GetParam().reason) +
                lineFor(folder + "/filmlook-last.jpg", GetParam().reason) +
                summary(0, 2, good.first + ", " + good.last));
  EXPECT_EQ(tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableFolder, ::testing::ValuesIn(kFolders),
                         [](const auto& p) { return caseName(p.param.what); });

TEST(Output, AFolderThatCannotBeMadeStopsTheRunBeforeAnyFile) {
  TempDir dir;
  const GoodPair good(dir);
  // A regular file where the output path needs a folder, so plain/graded/ cannot be made, even by
  // root.
  writeBytes(dir.file("plain"), {'x'});
  const std::vector<std::string> before = tree(dir.path());
  const CommandResult r =
      runFilmlook({good.first, good.last, "-o", dir.file("plain/graded/")});
  // Status 2 means the run was refused as a whole; a file that fails during a run gives 1.
  EXPECT_EQ(r.status, 2);
  const std::string start =
      "filmlook: " + dir.file("plain/graded/") + ": cannot make the folder: ";
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The
  // system's reason after the prefix is left open.
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  // Exactly one newline: no line for each file and no summary follow the refusal.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(tree(dir.path()), before);
}

TEST(Output, EqualToAnInputIsRefusedAndTheOthersAreDone) {
  TempDir dir;
  fs::create_directories(dir.file("shoot"));
  fs::create_directories(dir.file("other"));
  // The inputs lie in different folders so that, with shoot/ as the output folder, only this one
  // collides with its own output.
  const std::string a = dir.file("shoot/a.png");
  const std::string b = dir.file("other/b.jpg");
  const std::vector<uint8_t> original = readBytes(photo("coffee.png"));
  writeBytes(a, original);
  writeBytes(b, photoJpeg());
  const std::string refusal = "is one of the inputs; refusing to write over it";

  // Even --overwrite, which allows replacing an existing output, must not allow replacing an
  // input.
  CommandResult r = runFilmlook({a, a, "--overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lineFor(a, refusal));
  EXPECT_EQ(readBytes(a), original);

  // Into a's own folder: a would land on itself, b beside it.
  r = runFilmlook({a, b, "-o", dir.file("shoot/"), "--overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lineFor(a, refusal) + summary(1, 2, a));
  EXPECT_EQ(readBytes(a), original);
  EXPECT_EQ(decodeFile(dir.file("shoot/b.jpg")).width(), decodeFile(b).width());
  EXPECT_EQ(hiddenFilesIn(dir.path()), std::vector<std::string>{});
}

TEST(Output, AFolderInTheWayOfTheOutputFailsThatFileOnly) {
  TempDir dir;
  const GoodPair good(dir);
  // Makes graded/ as well as a folder with the very name that last.jpg's output needs. --overwrite
  // must not replace it.
  fs::create_directories(dir.file("graded/last.jpg"));
  const CommandResult r = runFilmlook(
      {good.first, good.last, "-o", dir.file("graded/"), "--overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lineFor(dir.file("graded/last.jpg"),
                           "cannot write: is a directory") +
                       summary(1, 2, good.last));
  EXPECT_TRUE(fs::is_directory(dir.file("graded/last.jpg")));
  // Nothing may be written inside the folder in the way either.
  EXPECT_TRUE(fs::is_empty(dir.file("graded/last.jpg")));
  EXPECT_EQ(decodeFile(dir.file("graded/first.png")).width(),
            decodeFile(good.first).width());
  EXPECT_EQ(hiddenFilesIn(dir.path()), std::vector<std::string>{});
}

// A full disk stand-in without mounting anything: a file-size limit
// (RLIMIT_FSIZE, inherited by the command) makes write() fail part way with
// EFBIG, a real write error in the middle of a file, as ENOSPC would be.
class FileSizeLimit {
 public:
  // Lowers only the soft limit. The hard limit stays as it was, so the destructor can raise the
  // soft one again without privileges. A write at the limit also raises SIGXFSZ, whose default
  // action ends the process, so the command reports the error only if it does not leave that
  // signal at its default.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit applies to the whole test process, so later tests and gtest's own report files would
  // be cut off too if it were not restored.
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  // A copy would restore the saved limit a second time, possibly while another object still needs
  // the lowered one.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// 65536 bytes: below the size of the large PNG output, above that of the outputs at a tenth of the
// size.
constexpr rlim_t kWriteLimit = 64 * 1024;

TEST(Output, AWriteErrorPartWayLeavesNoPartialFile) {
  TempDir dir;
  const GoodPair good(dir);  // first.png gives a PNG of several 100 KB
  const std::vector<std::string> before = tree(dir.path());
  // Declared outside the block so that the result outlives the limit, which is lifted before the
  // checks run.
  CommandResult r;
  {
    const FileSizeLimit limit(kWriteLimit);
    r = runFilmlook({good.first, dir.file("out.png")});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            lineFor(dir.file("out.png"), "cannot write: file too large"));
  EXPECT_EQ(tree(dir.path()), before);
}

TEST(Output, AWriteErrorInABatchFailsThatFileOnly) {
  TempDir dir;
  const GoodPair good(dir);
  // Small pictures whose outputs stay under the limit, around a large one.
  const std::string small = dir.file("small.png");
  const std::string tiny = dir.file("tiny.jpg");
  // Made before the limit applies. These are assertions because the batch below means nothing
  // without both files. At 10% a picture 600 pixels wide becomes 60 wide.
  ASSERT_EQ(runFilmlook({good.first, small, "--resize", "10%"}).status, 0);
  ASSERT_EQ(runFilmlook({good.last, tiny, "--resize", "10%"}).status, 0);
  CommandResult r;
  {
    const FileSizeLimit limit(kWriteLimit);
    r = runFilmlook(
        {small, good.first, tiny, "-o", dir.file("graded/"), "-j", "2"});
  }
  EXPECT_EQ(r.status, 1);
  // The reason names the output in graded/, the summary its input.
  EXPECT_EQ(r.err, lineFor(dir.file("graded/first.png"),
                           "cannot write: file too large") +
                       summary(2, 3, good.first));
  expectWholeOutputs(dir.path(), dir.file("graded"),
                     {{"small.png", small}, {"tiny.jpg", tiny}});
}

// ---------------------------------------------------------------------------
// Lists and messages

// A run refused before any file: exit 2, one line, nothing made in `dir`.
void expectRefusedRun(const TempDir& dir, const CommandResult& r,
                      const std::string& start,
                      const std::vector<std::string>& before) {
  // Status 2, as opposed to 1, tells a refused run from one in which a file failed. The command's
  // message is printed along with a mismatch.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(tree(dir.path()), before);
}

TEST(FilesFrom, EndlessAndBinarySourcesAreBounded) {
  struct Case {
    const char* source;  // a device, or a file in the test's folder
    bool null;
    const char* after;   // what the line says after "--files-from SOURCE"
  };
  // The number after the colon is the position of the name in the list. Without --null the first
  // byte of /dev/zero is already an error in name 1. With --null each zero byte ends an empty
  // name, so the entry count stops the reading at 4194304, which is 4 x 1024 x 1024. The content
  // of /dev/urandom is unpredictable, so only the colon after the source is checked there.
  const Case cases[] = {
      // No newline at all: the first name reaches the bound.
      {"long.txt", false, ":1: a name longer than 4096 bytes"},
      {"/dev/zero", false,
       ":1: a NUL byte in the name (for NUL-separated names add --null)"},
      // Endless empty names.
      {"/dev/zero", true, ":4194304: more than 4194304 entries in the list"},
      {"/dev/urandom", false, ":"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = c.source;
    // A leading slash marks a device that is used as it is; any other name becomes a file in the
    // test's folder.
    if (source[0] != '/') {
      // 5000 characters without a newline, past the bound of 4096.
      std::ofstream(dir.file(source)) << std::string(5000, 'x');
      // From here on the full path, since the expected message has to quote the source just as it
      // was passed.
      source = dir.file(source);
    }
    const std::vector<std::string> before = tree(dir.path());
    std::vector<std::string> args = {"--files-from", source, "-o",
                                     dir.file("out/")};
    if (c.null) args.push_back("--null");
    const CommandResult r = runFilmlook(args);
    expectRefusedRun(dir, r, "filmlook: --files-from " + source + c.after,
                     before);
  }
}

TEST(FilesFrom, NulSeparatedNamesMayHoldNewlines) {
  TempDir dir;
  const std::string odd = dir.file("two\nlines.png");
  writeBytes(odd, readBytes(photo("coffee.png")));
  // The NUL is built with a count because a "\0" literal would be read as an empty string and
  // append nothing. Each name ends with a NUL, including the last.
  const std::string list = odd + std::string(1, '\0') + photo("chelsea.png") +
                           std::string(1, '\0');
  const CommandResult r = runFilmlook(
      {"--files-from", "-", "--null", "-o", dir.file("out/"), "--quiet"}, list);
  ASSERT_EQ(r.status, 0) << r.err;
  // Outputs keep their input's name, newline included. The list is in sorted order.
  EXPECT_EQ(filesIn(dir.file("out")),
            (std::vector<std::string>{"chelsea.png", "two\nlines.png"}));
}

// Whatever a file name or a style file holds, a message is one line of
// printable text: control characters and bytes that are not UTF-8 appear as
// \xNN, a newline as \n.
TEST(Messages, StayOnePrintableLine) {
  TempDir dir;
  const std::string named = dir.file("a\nb\x1b[2J.png");
  // JPEG data under a .png name: the message speaks of JPEG, so the type comes from the content
  // and not from the extension.
  writeBytes(named, truncatedJpeg());
  CommandResult r = runFilmlook({named, dir.file("out.png")});
  EXPECT_EQ(r.status, 1);
  // Spelled out instead of using lineFor with `named`, because the message shows the escaped form
  // of the name and not its real bytes.
  EXPECT_EQ(r.err, "filmlook: " + dir.path() +
                       "/a\\nb\\x1b[2J.png: truncated JPEG data\n");

  // The literal is split before "2J" because a hex escape takes in every hex digit that follows,
  // and \x9b2 would not fit in a char. The bytes C2 9B are valid UTF-8 for U+009B, a control
  // character, so it is expected in escaped form too.
  std::ofstream(dir.file("s.txt")) << "[style a]\nrgb = 0:0 \x1b]0;pwned\x07"
                                      "\xc2\x9b"
                                      "2J \xff\n";
  r = runFilmlook({"--list-styles", "--style-file", dir.file("s.txt")});
  EXPECT_EQ(r.status, 2);
  // The :2 is the line in the style file. The quoted value ends at the space, so the 0xFF byte
  // behind it does not appear.
  EXPECT_EQ(r.err, "filmlook: " + dir.file("s.txt") +
                       ":2: rgb: \"\\x1b]0;pwned\\x07\\xc2\\x9b2J\" is not a "
                       "point x:y of two numbers\n");
}

TEST(Messages, AStyleFileTakesOneValueAndTheNextIsAPicture) {
  TempDir dir;
  std::ofstream(dir.file("mine.txt")) << "[style mine]\nrgb = 0:20 255:235\n";
  const CommandResult r =
      runFilmlook({"--style-file", dir.file("mine.txt"), photo("coffee.png"),
                   dir.file("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The width of coffee.png: the argument after the style file was taken as the input and the next
  // one as the output.
  EXPECT_EQ(decodeFile(dir.file("out.png")).width(), 600);
}

TEST(Messages, ABadPixelLimitIsShort) {
  // Below the minimum, negative, in exponent notation, and too large for 64 bits; all of them get
  // the same message.
  for (const char* value : {"0", "-5", "1e3", "99999999999999999999999"}) {
    TempDir dir;
    const CommandResult r = runFilmlook(
        {photo("coffee.png"), dir.file("out.png"), "--max-pixels", value});
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_EQ(r.err, "filmlook: --max-pixels \"" + std::string(value) +
                         "\" is not a whole number of pixels from 1\n");
    // The input lies outside this folder, so it starts out empty and any file in it would come
    // from the run.
    EXPECT_TRUE(filesIn(dir.path()).empty()) << value;
  }
}

TEST(Messages, AnAllocationRefusedWhileDecodingNamesTheFile) {
  TempDir dir;
  // Rows of 2^31 - 1 pixels need more than the 32-bit row stride.
  const std::string wide = dir.file("wide.png");
  writeBytes(wide, pngDeclaring(0x7FFFFFFF, 1));
  // The pixel limit is raised far above the 2147483647 pixels declared; with the default of
  // 250000000 the file would be refused for its size before any memory was asked for.
  const CommandResult r = runFilmlook(
      {wide, dir.file("out.png"), "--max-pixels", "100000000000"});
  EXPECT_EQ(r.status, 1);
  // Only the prefix is compared, because this test is about the line naming the file and not about
  // the wording of the reason.
  EXPECT_EQ(r.err.rfind("filmlook: " + wide + ": ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(exists(dir.file("out.png")));
}

// ---------------------------------------------------------------------------
// Standard streams

TEST(Streams, AClosedOutputPipeIsOneLineAndStatus1) {
  Streams closed;
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process without a
  // message. The expected line and status 1 require the command to get the error from write()
  // instead.
  closed.out = Streams::Out::kClosedPipe;
  const CommandResult r =
      runFilmlook({photo("coffee.png"), "-", "--format", "png"}, closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "filmlook: standard output: cannot write: broken pipe\n");
}

TEST(Streams, NoPictureIsWrittenToATerminal) {
  Streams terminal;
  terminal.out = Streams::Out::kTerminal;
  const CommandResult r = runFilmlook({photo("coffee.png"), "-"}, terminal);
  // Refused as a wrong use of the command, hence 2 and not 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "filmlook: standard output is a terminal: redirect it (> out.jpg) "
            "or name an output file\n");
  EXPECT_EQ(r.out, "");
}

TEST(Streams, StandardInputIsNeverWrittenOver) {
  TempDir dir;
  const std::vector<uint8_t> original = readBytes(photo("coffee.png"));
  writeBytes(dir.file("a.png"), original);
  // A second name for the same file. Comparing paths would not reveal that hard.png is the input;
  // that takes the identity of the file itself.
  ASSERT_EQ(link(dir.file("a.png").c_str(), dir.file("hard.png").c_str()), 0);
  Streams fromA;
  fromA.stdinFile = dir.file("a.png");
  for (const char* out : {"a.png", "hard.png"}) {
    const CommandResult r =
        runFilmlook({"-", dir.file(out), "--overwrite"}, fromA);
    EXPECT_EQ(r.status, 1) << out;
    // The line names the output, since the input was given only as "-".
    EXPECT_EQ(r.err, lineFor(dir.file(out),
                             "is one of the inputs; refusing to write over it"));
    // Both names share one set of data, so reading a.png also shows damage done through hard.png.
    EXPECT_EQ(readBytes(dir.file("a.png")), original);
  }
}

// ---------------------------------------------------------------------------
// Outputs that are no regular file

struct NodeCase {
  const char* what;
  // Makes the node at `path`; false where this machine cannot.
  bool (*make)(const std::string& path);
  const char* reason;
};

// Each row puts something other than a regular file where the output should go. The reason has to
// name the kind, and the node has to survive.
const NodeCase kNodes[] = {
    {"named pipe",
     [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
     "cannot write: is a named pipe, not a regular file"},
    {"symbolic link",
     [](const std::string& p) {
       // The target exists, so code that followed the link would see an ordinary file here.
       writeBytes(p + ".target", {1, 2, 3});
       return symlink((p + ".target").c_str(), p.c_str()) == 0;
     },
     "cannot write: is a symbolic link, not a regular file"},
    {"dangling symbolic link",
     [](const std::string& p) {
       // The target does not exist, so a check that follows links would find the path free; only
       // one that looks at the link itself sees it.
       return symlink("/nonexistent/filmlook", p.c_str()) == 0;
     },
     "cannot write: is a symbolic link, not a regular file"},
    // The null device's numbers; root may make it, others skip.
    {"device",
     [](const std::string& p) {
       return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     "cannot write: is a device, not a regular file"},
    {"socket",
     [](const std::string& p) {
       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un addr{};
       addr.sun_family = AF_UNIX;
       // sun_path is a small fixed array, and a path that fills it leaves no room for the closing
       // NUL. Returning false makes the test skip.
       if (fd < 0 || p.size() >= sizeof addr.sun_path) return false;
       std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
       const bool ok =
           bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       // bind() has created the node in the file system, and closing the descriptor does not
       // remove it, so it stays for the test.
       close(fd);
       return ok;
     },
     "cannot write: is a socket, not a regular file"},
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.what; }

class NodeOutput : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeOutput, IsNeverReplaced) {
  TempDir dir;
  const std::string out = dir.file("out.jpg");
  if (!GetParam().make(out)) {
    GTEST_SKIP() << "this machine cannot make a " << GetParam().what;
  }
  const std::vector<std::string> before = tree(dir.path());
  struct stat was {};
  // lstat does not follow links, so for the link cases this records the link itself and not its
  // target.
  ASSERT_EQ(lstat(out.c_str(), &was), 0);
  // The empty string stands for a run without an option and is not passed on, as it would count as
  // an argument of its own. With --skip-existing the node is still an error and not an existing
  // output to skip.
  for (const char* option : {"", "--overwrite", "--skip-existing"}) {
    std::vector<std::string> args = {photo("coffee.png"), out};
    if (*option != '\0') args.push_back(option);
    const CommandResult r = runFilmlook(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lineFor(out, GetParam().reason));
    struct stat now {};
    ASSERT_EQ(lstat(out.c_str(), &now), 0);
    // A file renamed over the node would have another inode, so an equal number shows that the
    // node is still the same one.
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeOutput, ::testing::ValuesIn(kNodes),
                         [](const auto& p) { return caseName(p.param.what); });

// ---------------------------------------------------------------------------
// Folders of templates

TEST(Template, MakesTheFoldersItsNamesNeed) {
  TempDir dir;
  const CommandResult r =
      runFilmlook({photo("coffee.png"), photo("chelsea.png"), "-o",
                   dir.file("b2/%s/film.webp"), "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two pictures have different widths, 600 and 451, so outputs put in each other's folder
  // would be noticed.
  EXPECT_EQ(decodeFile(dir.file("b2/coffee/film.webp")).width(), 600);
  EXPECT_EQ(decodeFile(dir.file("b2/chelsea/film.webp")).width(), 451);
}

// The folder is checked before the input is read: a broken input in an
// unwritable place reports the place, not the input.
TEST(Template, AnUnwritableFolderFailsBeforeTheInputIsRead) {
  TempDir dir;
  writeBytes(dir.file("plain"), {'x'});
  writeBytes(dir.file("cut.jpg"), truncatedJpeg());
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // The same two faults through both ways of naming an output: a plain path and a template, where
  // %s becomes "cut".
  const Case cases[] = {
      {{dir.file("cut.jpg"), dir.file("plain/out.jpg")},
       dir.file("plain/out.jpg")},
      {{dir.file("cut.jpg"), "-o", dir.file("plain/%s.jpg")},
       dir.file("plain/cut.jpg")},
  };
  for (const Case& c : cases) {
    const CommandResult r = runFilmlook(c.args);
    EXPECT_EQ(r.status, 1) << c.output;
    // "truncated JPEG data" here would mean that the input was read first.
    EXPECT_EQ(r.err, lineFor(c.output, "cannot write: not a directory"));
  }
}

// ---------------------------------------------------------------------------
// Start-up

// A LUT whose name is taken is renamed; "lut-" + the first 28 characters of
// this name is the name itself, which once made the renaming spin forever.
TEST(StartUp, ALutNamedAtTheRenamingFixedPointGetsAFreeName) {
  TempDir dir;
  // Eight times "lut-", 32 characters. Putting "lut-" in front and keeping the first 28 gives 4 +
  // 28 = 32 characters, the same string again.
  const std::string fixed = "lut-lut-lut-lut-lut-lut-lut-lut-";
  // Takes the name through a style, so that the LUT file of the same name, loaded in the same run,
  // has to be renamed.
  std::ofstream(dir.file("taken.txt")) << "[style " << fixed << "]\n";
  std::ofstream(dir.file(fixed + ".cube")) << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  const CommandResult r =
      runFilmlook({"--list-styles", "--style-file", dir.file("taken.txt"),
                   "--lut", dir.file(fixed + ".cube")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline before and the space after make this match a whole name at the start of a line,
  // not the beginning of a longer one.
  EXPECT_NE(r.out.find("\n" + fixed + " "), std::string::npos) << r.out;
  // The free name keeps the first 30 characters and adds "-2", which makes 32 again.
  EXPECT_NE(r.out.find("\nlut-lut-lut-lut-lut-lut-lut-lu-2 "),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace filmlook::testing
