// HEIC and AVIF decode + encode beside libheif's own tools on the same
// file: a 1500 x 1000 picture (data/coffee.png mirrored into tiles) stored
// by libheif at quality 50, read and written again at quality 50 with the
// encoder's default speed and 4:2:0 chroma. filmlook reads the file,
// decodes it to RGBA, encodes and writes the result (no fsync). The tools
// need two processes for the same: heif-convert to a PNG, heif-enc from it
// (their starts and the PNG in between included, a few per cent of the
// whole). Skipped when libheif-examples is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "bench/mirrored_photo.h"
#include "bench/scratch_files.h"
#include "imageio/imageio.h"

extern char** environ;

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 1500;
constexpr int32_t kHeight = 1000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kQuality = 50;  // heif-enc's default

struct HeifFiles {
  ScratchFolder dir;
  std::string heic = dir.file("in.heic"), avif = dir.file("in.avif"),
              png = dir.file("between.png"), output = dir.file("out");

  HeifFiles() {
    const imageio::Image image = mirroredPhoto(kWidth, kHeight);
    imageio::EncodeOptions o;
    o.quality = kQuality;
    imageio::writeFileAtomic(heic,
                             imageio::encode(image, imageio::Format::kHeic, o));
    imageio::writeFileAtomic(avif,
                             imageio::encode(image, imageio::Format::kAvif, o));
  }
};

const HeifFiles& files() {
  static const HeifFiles f;
  return f;
}

// Runs `args` with its standard output discarded; false when it cannot
// start or fails.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  pid_t pid = 0;
  const int started =
      posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (started != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void filmlookDecodeEncode(benchmark::State& state, imageio::Format format) {
  const HeifFiles& f = files();
  const std::string& input = format == imageio::Format::kAvif ? f.avif : f.heic;
  imageio::EncodeOptions o;
  o.quality = kQuality;
  for (auto _ : state) {
    const imageio::Image image = imageio::readImage(input);
    writePlain(f.output, imageio::encode(image, format, o));
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void toolsDecodeEncode(benchmark::State& state, imageio::Format format) {
  const HeifFiles& f = files();
  const bool avif = format == imageio::Format::kAvif;
  const std::string out = f.output + (avif ? ".avif" : ".heic");
  for (auto _ : state) {
    if (!run({"heif-convert", avif ? f.avif : f.heic, f.png}) ||
        !run({"heif-enc", "-q", std::to_string(kQuality), f.png, "-o", out})) {
      state.SkipWithError(
          "heif-convert or heif-enc failed or is not installed (Debian "
          "libheif-examples)");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

const bool kRegistered = [] {
  for (const auto& [name, format] :
       {std::pair{"heic", imageio::Format::kHeic},
        std::pair{"avif", imageio::Format::kAvif}}) {
    const std::string n = name;
    const imageio::Format f = format;
    benchmark::RegisterBenchmark(
        ("heif/filmlook/" + n + "_decode_encode").c_str(),
        [f](benchmark::State& s) { filmlookDecodeEncode(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(
        ("heif/libheif_tools/" + n + "_decode_encode").c_str(),
        [f](benchmark::State& s) { toolsDecodeEncode(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  return true;
}();

const bool kGoals =
    addGoal({"HEIC decode + encode time, filmlook / heif-convert + heif-enc",
             Goal::kTimeRatioAtMost, 1.2, "heif/filmlook/heic_decode_encode",
             "heif/libheif_tools/heic_decode_encode"}) &&
    addGoal({"AVIF decode + encode time, filmlook / heif-convert + heif-enc",
             Goal::kTimeRatioAtMost, 1.2, "heif/filmlook/avif_decode_encode",
             "heif/libheif_tools/avif_decode_encode"});

}  // namespace
}  // namespace filmlook::bench
