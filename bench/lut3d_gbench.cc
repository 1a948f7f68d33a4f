// lut3d applying a 33^3 table to 4000 x 3000 pixels of noise (every
// colour, so every cell of the table, is as likely as any other): the
// scalar reference and the SIMD body on one thread and on every thread,
// rows shared over the pool. Beside them, as a peer outside the product,
// ffmpeg's lut3d filter (tetrahedral) on the same frame and table, five
// frames a run from a raw RGBA file, and the same ffmpeg run without the
// filter: the frames' way in and out, which the filter's figure includes.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "lut3d/lut3d.h"
#include "lut3d/lut3d_hwy.h"
#include "runtime/thread_pool.h"

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct LutScene {
  std::vector<Pixel> in;
  std::vector<Pixel> out;
  std::vector<lut3d::Entry> table;
  lut3d::Params params;

  lut3d::Lattice lattice;

  LutScene() : in(kPixels), out(kPixels) {
    uint32_t s = 1;
    auto next = [&s] {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      return s;
    };
    for (Pixel& p : in) {
      const uint32_t v = next();
      p = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
           static_cast<uint8_t>(v >> 16), 255};
    }
    lattice = lut3d::Lattice::identity(33);
    for (float& v : lattice.rgb) v = v * v * (3.0f - 2.0f * v);  // an S-curve
    table = lut3d::prepareTable(lattice, 1.0f);
    params = {table.data(), 33};
  }
};

LutScene& lutScene() {
  static LutScene s;
  return s;
}

using RowFunction = void (*)(const lut3d::Params&, const RowLaunch*, int32_t,
                             int32_t);

struct RowTask {
  LutScene* s;
  RowFunction row;
};

void lut3dRows(benchmark::State& state, bool scalar, int threads) {
  LutScene& s = lutScene();
  RowTask task{&s, scalar ? lut3d::lut3d_row : lut3d::lut3d_row_simd};
  for (auto _ : state) {
    ThreadPool::shared().run(
        kHeight, threads,
        [](void* ctx, uint32_t y) {
          const RowTask& t = *static_cast<RowTask*>(ctx);
          const size_t at = static_cast<size_t>(y) * kWidth;
          const RowLaunch l{t.s->in.data() + at, t.s->out.data() + at, y};
          t.row(t.s->params, &l, 0, kWidth);
        },
        &task);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 8);
}

// The scene's frame as raw RGBA and its table as .cube text, in a folder of
// their own, for ffmpeg.
struct PeerFiles {
  std::string dir;
  std::string frame;
  std::string cube;

  PeerFiles() {
    dir = (std::filesystem::temp_directory_path() /
           ("filmlook-bench-lut3d-" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    frame = dir + "/frame.rgba";
    cube = dir + "/s-curve.cube";
    const LutScene& s = lutScene();
    if (std::FILE* f = std::fopen(frame.c_str(), "wb")) {
      std::fwrite(s.in.data(), sizeof(Pixel), s.in.size(), f);
      std::fclose(f);
    }
    if (std::FILE* f = std::fopen(cube.c_str(), "w")) {
      std::fprintf(f, "LUT_3D_SIZE 33\n");
      for (size_t i = 0; i + 2 < s.lattice.rgb.size(); i += 3) {
        std::fprintf(f, "%.6f %.6f %.6f\n", double{s.lattice.rgb[i]},
                     double{s.lattice.rgb[i + 1]},
                     double{s.lattice.rgb[i + 2]});
      }
      std::fclose(f);
    }
  }
  ~PeerFiles() { std::filesystem::remove_all(dir); }
};

const PeerFiles& peerFiles() {
  static const PeerFiles f;
  return f;
}

constexpr int kPeerFrames = 5;

// ffmpeg over kPeerFrames copies of the frame through `filter`, its
// filtering on `threads` threads (0: its own choice).
void ffmpegPeer(benchmark::State& state, std::string filter, int threads) {
  const PeerFiles& f = peerFiles();
  const std::string size =
      std::to_string(kWidth) + "x" + std::to_string(kHeight);
  std::vector<std::string> args = {
      "ffmpeg",
      "-v",
      "error",
      "-nostdin",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgba",
      "-s",
      size,
      "-stream_loop",
      std::to_string(kPeerFrames - 1),
      "-i",
      f.frame,
      "-vf",
      filter == "lut3d" ? "lut3d=file=" + f.cube + ":interp=tetrahedral"
                        : "null",
      "-filter_threads",
      std::to_string(threads),
      "-threads",
      "1",
      "-f",
      "null",
      "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) !=
        0) {
      state.SkipWithError("ffmpeg is not installed (Debian ffmpeg)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels * kPeerFrames);
}

const bool kRegistered = [] {
  for (const auto& [suffix, threads] :
       {std::pair{"1_thread", 1}, std::pair{"all_threads", 0}}) {
    const std::string t = suffix;
    for (const bool scalar : {true, false}) {
      benchmark::RegisterBenchmark(
          ((scalar ? "lut3d_33/scalar/" : "lut3d_33/simd/") + t).c_str(),
          lut3dRows, scalar, threads)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (const char* filter : {"lut3d", "null"}) {
      benchmark::RegisterBenchmark(
          ("lut3d_33/ffmpeg_" + std::string(filter) + "/" + t).c_str(),
          ffmpegPeer, std::string(filter), threads)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// 400 megapixels/s on one core: 12 megapixels in 30 ms.
const bool kGoals =
    addGoal({"lut3d 33^3 SIMD, 1 thread: 400 Mpx/s", Goal::kMicrosAtMost,
             1e6 * kPixels / 400e6, "lut3d_33/simd/1_thread", ""}) &&
    addGoal({"lut3d SIMD / scalar, 1 thread", Goal::kRatioShown, 0,
             "lut3d_33/simd/1_thread", "lut3d_33/scalar/1_thread"}) &&
    addGoal({"lut3d SIMD, all threads / 1 thread", Goal::kRatioShown, 0,
             "lut3d_33/simd/all_threads", "lut3d_33/simd/1_thread"}) &&
    addGoal({"lut3d SIMD, all threads: cores kept busy", Goal::kBusyCoresShown,
             0, "lut3d_33/simd/all_threads", ""}) &&
    addGoal({"lut3d SIMD / ffmpeg lut3d (frames in and out included), 1 "
             "thread",
             Goal::kRatioShown, 0, "lut3d_33/simd/1_thread",
             "lut3d_33/ffmpeg_lut3d/1_thread"}) &&
    addGoal({"ffmpeg without the filter / with it, 1 thread", Goal::kRatioShown,
             0, "lut3d_33/ffmpeg_null/1_thread",
             "lut3d_33/ffmpeg_lut3d/1_thread"}) &&
    addGoal({"lut3d SIMD / ffmpeg lut3d, all threads", Goal::kRatioShown, 0,
             "lut3d_33/simd/all_threads", "lut3d_33/ffmpeg_lut3d/all_threads"});

}  // namespace
}  // namespace filmlook::bench
