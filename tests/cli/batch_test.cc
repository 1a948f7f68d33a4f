// Batches over many runs: shards, a record of what was done, reruns that
// finish what is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "command.h"

namespace filmlook::testing {
namespace {

namespace fs = std::filesystem;

// `count` small inputs (coffee.png at 60 x 40) named p00.png, p01.png, ...
std::vector<std::string> smallInputs(const TempDir& dir, int count) {
  const std::string small = dir.file("small.png");
  // The small picture is made by the binary under test, so a failing resize stops the set-up here
  // with the binary's own error text.
  const CommandResult r =
      runFilmlook({photo("coffee.png"), small, "--resize", "10%"});
  if (r.status != 0) throw std::runtime_error(r.err);
  fs::create_directories(dir.file("in"));
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) {
    // Adding 100 and dropping the first digit pads to two digits: 7 gives "107", then "07". Past
    // 100 inputs the names would repeat, as 200 also gives "00".
    std::string name = std::to_string(100 + i).substr(1);
    name.insert(0, "in/p").append(".png");
    fs::copy_file(small, dir.file(name));
    inputs.push_back(dir.file(name));
  }
  return inputs;
}

// A final newline adds no empty line, and a file that cannot be opened gives an empty list rather
// than an error.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of "key" in a manifest line: a string without escapes, or a
// number; "" when absent.
std::string field(const std::string& line, const std::string& key) {
  // The quotes and the colon are part of the search, so "output" does not match "output_bytes".
  const std::string tag = "\"" + key + "\":";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  size_t b = at + tag.size();
  if (line[b] == '"') {
    return line.substr(b + 1, line.find('"', b + 1) - b - 1);
  }
  // A number ends at the next comma or, for the last key, at the closing brace.
  return line.substr(b, line.find_first_of(",}", b) - b);
}

// The documented split: the first 8 bytes of the name's SHA-256, big-endian,
// modulo the count, plus 1.
uint64_t expectedShard(const std::string& name, uint64_t count) {
  const std::string hex =
      sha256Hex(std::vector<uint8_t>(name.begin(), name.end()));
  // Sixteen hex digits are 8 bytes, and reading them left to right puts the first byte highest.
  // The result lies in 1 to count, which must not be zero.
  return std::stoull(hex.substr(0, 16), nullptr, 16) % count + 1;
}

// Runs the three shards one after another over the same twelve inputs into one output directory,
// and checks each manifest against a split computed here, apart from the binary. The totals after
// the loop catch a file that two shards did or that none did.
TEST(Shards, ThreeShardsDoEveryFileOnce) {
  TempDir dir;
  const std::vector<std::string> inputs = smallInputs(dir, 12);
  std::map<std::string, int> outputs;  // name -> times written
  for (int shard = 1; shard <= 3; ++shard) {
    std::vector<std::string> args = inputs;
    // Each shard gets the list in another order: the split is by name.
    std::rotate(args.begin(), args.begin() + 4 * (shard - 1), args.end());
    // A manifest for each shard keeps its records apart, so they can be compared with that shard's
    // share alone.
    const std::string manifest = dir.file("m" + std::to_string(shard));
    args.insert(args.end(), {"-o", dir.file("out/"), "--shard",
                             std::to_string(shard) + "/3", "--manifest",
                             manifest, "--quiet"});
    const CommandResult r = runFilmlook(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected;
    for (const std::string& in : inputs) {
      // What is hashed is the whole path as given on the command line, not just the file name.
      if (expectedShard(in, 3) == static_cast<uint64_t>(shard)) {
        expected.insert(in);
      }
    }
    std::set<std::string> done;
    for (const std::string& line : linesOf(manifest)) {
      EXPECT_EQ(field(line, "status"), "done") << line;
      done.insert(field(line, "input"));
      // Counting by output name exposes a file done twice, which the set of inputs would hide.
      ++outputs[fs::path(field(line, "output")).filename().string()];
    }
    EXPECT_EQ(done, expected) << "shard " << shard;
  }
  EXPECT_EQ(outputs.size(), inputs.size());
  for (const auto& [name, times] : outputs) EXPECT_EQ(times, 1) << name;
  // Looks at the directory itself too, which also catches stray files that no manifest mentions.
  EXPECT_EQ(filesIn(dir.file("out")).size(), inputs.size());
}

// Puts three cases through one run: an ordinary file, one with an awkward name and a PNG cut
// short. The failure must show in the exit status, yet the other two must still be done and
// recorded.
TEST(Manifest, RecordsWhatBecameOfEachFile) {
  TempDir dir;
  const std::vector<std::string> inputs = smallInputs(dir, 1);
  // A name with a newline and a byte that is not UTF-8.
  const std::string odd = dir.file("in/odd\n\xff.png");
  fs::copy_file(inputs[0], odd);
  // Only half of the eight-byte PNG signature, so this input must fail.
  writeBytes(dir.file("in/cut.png"), {0x89, 'P', 'N', 'G'});
  const std::string manifest = dir.file("m.jsonl");
  // The checks below take the manifest lines in the order of these inputs, hence -j 1.
  const CommandResult r =
      runFilmlook({inputs[0], odd, dir.file("in/cut.png"), "-o",
                   dir.file("out/"), "--manifest", manifest, "-j", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> lines = linesOf(manifest);
  ASSERT_EQ(lines.size(), 3u);

  const std::string out = dir.file("out/p00.png");
  const std::vector<uint8_t> bytes = readBytes(out);
  // The expected text stops at the "ms" key because the time differs between runs; the sizes and
  // the digest are taken from the files on disk.
  const std::string done = "{\"input\":\"" + inputs[0] + "\",\"output\":\"" +
                           out + "\",\"status\":\"done\",\"input_bytes\":" +
                           std::to_string(fs::file_size(inputs[0])) +
                           ",\"output_bytes\":" + std::to_string(bytes.size()) +
                           ",\"width\":60,\"height\":40,\"sha256\":\"" +
                           sha256Hex(bytes) + "\",\"ms\":";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(lines[0].rfind(done, 0), 0u) << lines[0] << "\n" << done;
  EXPECT_GT(std::stod(field(lines[0], "ms")), 0.0);
  EXPECT_EQ(lines[0].back(), '}');

  // JSON escapes; the stray byte as the lone surrogate os.fsdecode() gives.
  EXPECT_EQ(lines[1].rfind("{\"input\":\"" + dir.path() +
                               "/in/odd\\n\\udcff.png\",\"output\":\"" +
                               dir.path() + "/out/odd\\n\\udcff.png\","
                               "\"status\":\"done\",",
                           0),
            0u)
      << lines[1];

  // A failed file's record has no sizes, digest or time, so the whole line can be compared.
  EXPECT_EQ(lines[2], "{\"input\":\"" + dir.file("in/cut.png") +
                          "\",\"output\":\"" + dir.file("out/cut.png") +
                          "\",\"status\":\"failed\",\"error\":\"" +
                          dir.file("in/cut.png") +
                          ": truncated PNG data\"}");
}

// With "-" as the output, the record still gives the byte count, checked against what came through
// the pipe, but has no sha256 key.
TEST(Manifest, StandardOutputHasNoDigest) {
  TempDir dir;
  const std::vector<std::string> inputs = smallInputs(dir, 1);
  const CommandResult r =
      runFilmlook({inputs[0], "-", "--format", "png", "--manifest",
                   dir.file("m.jsonl")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = linesOf(dir.file("m.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(field(lines[0], "output"), "-");
  EXPECT_EQ(field(lines[0], "output_bytes"), std::to_string(r.out.size()));
  EXPECT_EQ(lines[0].find("sha256"), std::string::npos) << lines[0];
}

// Puts three bytes that are no PNG where the second output would go. Finding them unchanged shows
// that the file was not rewritten, and the manifest must still list its input beside the two that
// were done.
TEST(SkipExisting, KeepsWhatIsThereAndDoesTheRest) {
  TempDir dir;
  const std::vector<std::string> inputs = smallInputs(dir, 3);
  fs::create_directories(dir.file("out"));
  // An earlier run's output, whatever it holds, is kept as it is.
  writeBytes(dir.file("out/p01.png"), {1, 2, 3});
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"-o", dir.file("out/"), "--skip-existing",
                           "--manifest", dir.file("m.jsonl")});
  const CommandResult r = runFilmlook(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // All of standard error is compared, so an extra message fails the test. The skipped file counts
  // among the 3 done.
  EXPECT_EQ(r.err,
            "filmlook: 3 of 3 files done (1 skipped: the output exists)\n");
  EXPECT_EQ(readBytes(dir.file("out/p01.png")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(filesIn(dir.file("out")),
            (std::vector<std::string>{"p00.png", "p01.png", "p02.png"}));
  const std::vector<std::string> lines = linesOf(dir.file("m.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  // Keyed by input name, so the comparison does not depend on the order of the lines; no -j is
  // given here.
  std::map<std::string, std::string> status;
  for (const std::string& line : lines) {
    status[fs::path(field(line, "input")).filename().string()] =
        field(line, "status");
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"p00.png", "done"},
                        {"p01.png", "skipped"},
                        {"p02.png", "done"}}));
}

}  // namespace
}  // namespace filmlook::testing
