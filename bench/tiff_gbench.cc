// TIFF decode + encode beside libtiff's own tiffcp on the same file: a
// 3000 x 2000 RGB picture (data/coffee.png mirrored into tiles) stored as
// LZW with the horizontal predictor, read and written again as Deflate
// with the predictor (libtiff's default level 6) by both. filmlook reads the
// file, decodes it to RGBA, encodes and writes the result (no fsync);
// tiffcp is one process doing the same from file to file, its start
// included (about a millisecond). Skipped when tiffcp is not installed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "bench/mirrored_photo.h"
#include "bench/scratch_files.h"
#include "imageio/imageio.h"

extern char** environ;

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 3000;
constexpr int32_t kHeight = 2000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct TiffFiles {
  std::filesystem::path dir;
  std::string input, output;

  TiffFiles() {
    const imageio::Image image = mirroredPhoto(kWidth, kHeight);
    char pattern[] = "/tmp/filmlook-bench-XXXXXX";
    dir = mkdtemp(pattern);
    input = (dir / "in.tif").string();
    output = (dir / "out.tif").string();
    imageio::EncodeOptions lzw;
    lzw.tiffCompression = imageio::EncodeOptions::TiffCompression::kLzw;
    imageio::writeFileAtomic(input,
                             imageio::encode(image, imageio::Format::kTiff, lzw));
  }
  ~TiffFiles() { std::filesystem::remove_all(dir); }
};

const TiffFiles& files() {
  static const TiffFiles f;
  return f;
}

void filmlookDecodeEncode(benchmark::State& state) {
  const TiffFiles& f = files();
  for (auto _ : state) {
    const imageio::Image image = imageio::readImage(f.input);
    writePlain(f.output, imageio::encode(image, imageio::Format::kTiff));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void tiffcpDecodeEncode(benchmark::State& state) {
  const TiffFiles& f = files();
  std::vector<std::string> args = {"tiffcp", "-c", "zip:2", f.input, f.output};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "tiffcp", nullptr, nullptr, argv.data(), environ) !=
        0) {
      state.SkipWithError("tiffcp is not installed (Debian libtiff-tools)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tiffcp failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("tiff/filmlook/decode_encode",
                               filmlookDecodeEncode)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("tiff/tiffcp/decode_encode", tiffcpDecodeEncode)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

const bool kGoals =
    addGoal({"TIFF decode + encode time, filmlook / tiffcp",
             Goal::kTimeRatioAtMost, 1.2, "tiff/filmlook/decode_encode",
             "tiff/tiffcp/decode_encode"});

}  // namespace
}  // namespace filmlook::bench
