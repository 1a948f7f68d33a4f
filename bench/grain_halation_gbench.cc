// grain and halation at 4000 x 3000 through the launcher film_base's
// launches use, scalar reference and SIMD body, on one thread and on every
// thread, in place over a noisy picture; their goals are shares of
// film_base's time on the same frame (film_base_gbench.cc).
//
// And all three on the same band, as the look runs them: the picture in
// bands of 8 rows taken in turn by the worker threads, each grading them in
// place in band-sized images of its own that stay in its cache (film_base
// with band-sized blur rows, then grain and halation with a band-sized
// glow): each kernel
// alone, and film_base followed by grain or halation, whose difference from
// film_base alone is what the kernel adds to the look's bands.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/goals.h"
#include "film/film_base.h"
#include "film/film_base_hwy.h"
#include "grain/grain.h"
#include "grain/grain_hwy.h"
#include "halation/halation.h"
#include "halation/halation_hwy.h"
#include "runtime/allocation.h"
#include "runtime/launcher.h"
#include "runtime/thread_pool.h"

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

void fill(Allocation& a, uint32_t seed) {
  uint32_t s = seed;
  for (int32_t y = 0; y < a.rows(); ++y) {
    uint8_t* row = a.at(0, y);
    for (int32_t x = 0; x < 4 * a.width(); ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      row[x] = static_cast<uint8_t>(s >> 24);
    }
  }
}

struct Frame {
  Ref<Allocation> picture = Allocation::create(Element::pixel(), kWidth, kHeight);
  Ref<Allocation> glow = Allocation::create(Element::pixel(), kWidth, kHeight);
  grain::GrainParams mono, colour;
  halation::HalationParams halation;
  Frame() {
    fill(*picture, 1);
    fill(*glow, 2);
    grain::GrainSettings s;
    s.strength = 0.5f;
    mono = grain::makeGrainParams(s, kWidth, kHeight);
    s.colour = 0.5f;
    colour = grain::makeGrainParams(s, kWidth, kHeight);
    halation = {200, glow->data(), glow->stride(), kWidth, kHeight};
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

// The launcher's row functions take no context: the parameters of the
// launch in flight.
const grain::GrainParams* gGrain = nullptr;
const halation::HalationParams* gHalation = nullptr;

template <void (*Row)(const grain::GrainParams&, const RowLaunch*, int32_t,
                      int32_t)>
void grainRow(const RowLaunch* l, int32_t x1, int32_t x2) {
  Row(*gGrain, l, x1, x2);
}
template <void (*Row)(const halation::HalationParams&, const RowLaunch*,
                      int32_t, int32_t)>
void halationRow(const RowLaunch* l, int32_t x1, int32_t x2) {
  Row(*gHalation, l, x1, x2);
}

void run(benchmark::State& state, RowFunction row, int threads) {
  Frame& f = frame();
  LaunchRect rect;
  rect.row = row;
  rect.in = {f.picture->data(), f.picture->stride(), 4};
  rect.out = rect.in;
  rect.width = kWidth;
  rect.rows = kHeight;
  for (auto _ : state) runLaunch(ThreadPool::shared(), rect, threads, 0);
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 8);
}

// The band benchmarks: rows per band, the look's at this width (512 KiB
// of band rows at 16 bytes a pixel: the picture's, both blurs' and the
// glow's), and each worker's images.
constexpr int32_t kBandRows = 8;
constexpr int32_t kBands = kHeight / kBandRows;

struct BandImages {
  Ref<Allocation> band =
      Allocation::create(Element::pixel(), kWidth, kBandRows);
  Ref<Allocation> blur1 =
      Allocation::create(Element::pixel(), kWidth, kBandRows);
  Ref<Allocation> blur2 =
      Allocation::create(Element::pixel(), kWidth, kBandRows);
  Ref<Allocation> glow = Allocation::create(Element::pixel(), kWidth, kBandRows);
  explicit BandImages(uint32_t seed) {
    fill(*band, seed);
    fill(*blur1, seed + 2);
    fill(*blur2, seed + 3);
    fill(*glow, seed + 4);
  }
};

struct Bands {
  Ref<Allocation> curve = Allocation::create(Element::pixel(), 512, 0);
  std::vector<std::unique_ptr<BandImages>> workers;
  Bands() {
    fill(*curve, 7);
    for (int k = 0; k < allThreads(); ++k) {
      workers.push_back(
          std::make_unique<BandImages>(static_cast<uint32_t>(10 * k)));
    }
  }
};

Bands& bands() {
  static Bands b;
  return b;
}

// What a band run does to each band: one kernel, or film_base and then a
// finishing kernel over the band's output, as the look runs them.
enum class BandKernel {
  kFilmBase,
  kGrain,
  kHalation,
  kFilmBaseGrain,
  kFilmBaseHalation
};

// Band b's rows through `kernel` in worker images `im`: each kernel over
// all the band's rows before the next.
void runBand(BandKernel kernel, const BandImages& im, const Allocation& curve,
             int32_t b) {
  const int32_t y0 = b * kBandRows;
  const bool withFilm = kernel == BandKernel::kFilmBase ||
                        kernel == BandKernel::kFilmBaseGrain ||
                        kernel == BandKernel::kFilmBaseHalation;
  const bool withGrain =
      kernel == BandKernel::kGrain || kernel == BandKernel::kFilmBaseGrain;
  const bool withHalation = kernel == BandKernel::kHalation ||
                            kernel == BandKernel::kFilmBaseHalation;
  film::FilmBaseParams film{};
  Ref<Allocation> blur1, blur2;
  halation::HalationParams halo;
  if (withFilm) {
    blur1 = Allocation::window(im.blur1, y0);
    blur2 = Allocation::window(im.blur2, y0);
    film = {1.0f / (kWidth - 1), 1.0f / (kHeight - 1), 1.1f, 0.5f, 0.6f,
            1.0f, static_cast<float>(kHeight) / kWidth, 0.4f, blur1.get(),
            blur2.get(), &curve};
  }
  if (withHalation) {
    halo = {200, im.glow->data(), im.glow->stride(), kWidth, kBandRows, y0};
  }
  const auto row = [&](int32_t r) {
    return RowLaunch{im.band->at(0, r), im.band->at(0, r),
                     static_cast<uint32_t>(y0 + r)};
  };
  for (int32_t r = 0; r < kBandRows && withFilm; ++r) {
    const RowLaunch l = row(r);
    film::film_base_row_simd(film, &l, 0, kWidth);
  }
  for (int32_t r = 0; r < kBandRows && withHalation; ++r) {
    const RowLaunch l = row(r);
    halation::halation_row_simd(halo, &l, 0, kWidth);
  }
  for (int32_t r = 0; r < kBandRows && withGrain; ++r) {
    const RowLaunch l = row(r);
    grain::grain_row_simd(frame().mono, &l, 0, kWidth);
  }
}

// Every band of the frame, taken in turn by T workers as the look's are.
void bandRun(benchmark::State& state, BandKernel kernel, int threads) {
  Bands& all = bands();
  frame();
  const int t = threads > 0 ? threads : allThreads();
  struct Run {
    BandKernel kernel;
    Bands* all;
    std::atomic<int32_t> next{0};
  } run{kernel, &all};
  const auto task = [](void* ctx, uint32_t k) {
    Run& r = *static_cast<Run*>(ctx);
    for (int32_t b = r.next++; b < kBands; b = r.next++) {
      runBand(r.kernel, *r.all->workers[k], *r.all->curve, b);
    }
  };
  for (auto _ : state) {
    run.next = 0;
    ThreadPool::shared().run(static_cast<uint32_t>(t), t, task, &run);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

const bool kRegistered = [] {
  struct Kernel {
    std::string name;
    RowFunction row;
    bool colour;  // the colour grain's parameters
  };
  const Kernel kernels[] = {
      {"grain/simd", &grainRow<&grain::grain_row_simd>, false},
      {"grain/scalar", &grainRow<&grain::grain_row>, false},
      {"grain_colour/simd", &grainRow<&grain::grain_row_simd>, true},
      {"halation/simd", &halationRow<&halation::halation_row_simd>, false},
      {"halation/scalar", &halationRow<&halation::halation_row>, false},
  };
  for (const Kernel& k : kernels) {
    for (const auto& [suffix, threads] :
         {std::pair{"1_thread", 1}, std::pair{"all_threads", 0}}) {
      const bool colour = k.colour;
      const RowFunction row = k.row;
      const int t = threads;
      benchmark::RegisterBenchmark(
          (k.name + "/" + suffix).c_str(),
          [colour, row, t](benchmark::State& s) {
            Frame& f = frame();
            gGrain = colour ? &f.colour : &f.mono;
            gHalation = &f.halation;
            run(s, row, t);
          })
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const auto& [name, kernel] :
       {std::pair{"film_base", BandKernel::kFilmBase},
        std::pair{"grain", BandKernel::kGrain},
        std::pair{"halation", BandKernel::kHalation},
        std::pair{"film_base+grain", BandKernel::kFilmBaseGrain},
        std::pair{"film_base+halation", BandKernel::kFilmBaseHalation}}) {
    for (const auto& [suffix, threads] :
         {std::pair{"1_thread", 1}, std::pair{"all_threads", 0}}) {
      const BandKernel k = kernel;
      const int t = threads;
      benchmark::RegisterBenchmark(
          (std::string("band/") + name + "/simd/" + suffix).c_str(),
          [k, t](benchmark::State& s) { bandRun(s, k, t); })
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

const bool kGoals =
    addGoal({"grain SIMD / film_base SIMD time, 1 thread",
             Goal::kTimeRatioAtMost, 0.25, "grain/simd/1_thread",
             "film_base/simd/1_thread"}) &&
    // Whole frames in place on every core run at the memory's pace, not
    // the kernels': the look never runs them so (it grades bands that stay
    // in each core's cache), and the goals are the bands' below.
    addGoal({"grain SIMD / film_base SIMD time, whole frame, all threads",
             Goal::kTimeRatioShown, 0, "grain/simd/all_threads",
             "film_base/simd/all_threads"}) &&
    addGoal({"halation SIMD / film_base SIMD time, 1 thread",
             Goal::kTimeRatioAtMost, 0.15, "halation/simd/1_thread",
             "film_base/simd/1_thread"}) &&
    addGoal({"halation SIMD / film_base SIMD time, whole frame, all threads",
             Goal::kTimeRatioShown, 0, "halation/simd/all_threads",
             "film_base/simd/all_threads"}) &&
    addGoal({"colour grain SIMD / film_base SIMD time, 1 thread",
             Goal::kRatioShown, 0, "film_base/simd/1_thread",
             "grain_colour/simd/1_thread"}) &&
    addGoal({"grain SIMD / scalar, 1 thread", Goal::kRatioAtLeast, 4.0,
             "grain/simd/1_thread", "grain/scalar/1_thread"}) &&
    // What grain and halation add to the look's bands: film_base and then
    // the kernel in each band, against film_base alone, in one pool run
    // each as the look's.
    addGoal({"grain's added time / film_base's on the same band, 1 thread",
             Goal::kAddedTimeRatioAtMost, 0.25,
             "band/film_base+grain/simd/1_thread",
             "band/film_base/simd/1_thread"}) &&
    addGoal({"grain's added time / film_base's on the same band, all threads",
             Goal::kAddedTimeRatioAtMost, 0.25,
             "band/film_base+grain/simd/all_threads",
             "band/film_base/simd/all_threads"}) &&
    addGoal({"halation's added time / film_base's on the same band, 1 thread",
             Goal::kAddedTimeRatioAtMost, 0.15,
             "band/film_base+halation/simd/1_thread",
             "band/film_base/simd/1_thread"}) &&
    addGoal({"halation's added time / film_base's on the same band, all "
             "threads",
             Goal::kAddedTimeRatioAtMost, 0.15,
             "band/film_base+halation/simd/all_threads",
             "band/film_base/simd/all_threads"}) &&
    // The kernels alone over the same bands, a pool run of their own each:
    // on all threads the run's start and end weigh on the shorter one.
    addGoal({"grain alone / film_base alone on the same bands, 1 thread",
             Goal::kTimeRatioShown, 0, "band/grain/simd/1_thread",
             "band/film_base/simd/1_thread"}) &&
    addGoal({"grain alone / film_base alone on the same bands, all threads",
             Goal::kTimeRatioShown, 0, "band/grain/simd/all_threads",
             "band/film_base/simd/all_threads"}) &&
    addGoal({"halation alone / film_base alone on the same bands, 1 thread",
             Goal::kTimeRatioShown, 0, "band/halation/simd/1_thread",
             "band/film_base/simd/1_thread"}) &&
    addGoal({"halation alone / film_base alone on the same bands, all threads",
             Goal::kTimeRatioShown, 0, "band/halation/simd/all_threads",
             "band/film_base/simd/all_threads"});

}  // namespace
}  // namespace filmlook::bench
