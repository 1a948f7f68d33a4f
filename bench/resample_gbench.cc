// resample from a 4000 x 3000 source to 2000 x 1500 and to 6000 x 4500,
// scalar reference and SIMD body, on one thread and on every thread: 8-bit
// RGBA with clamping under bilinear and nearest filtering, then 5-6-5, L and
// the two repeating wrap modes. Items are output pixels.
//
// Built with FILMLOOK_BENCH_OPENCV (OpenCV found), cv::resize runs on the
// same buffers as a peer: INTER_LINEAR and INTER_NEAREST, with OpenCV's own
// thread pool set to one thread or to every thread. For exact halving
// OpenCV replaces INTER_LINEAR by its 2 x 2 box average (INTER_AREA).
//
// OpenCV comes from Debian's libopencv-dev, which scripts/install-deps.sh
// installs with --bench only.
//
// Last figures, 15-core AMD EPYC (Zen 5, AVX-512, KVM guest), load average
// 14 from other work, OpenCV 4.6 from Debian; M output pixels/s on 1 thread,
// medians of 5 interleaved repetitions (bench/README.md):
//
//   RGBA clamp        SIMD    scalar   cv::resize
//   bilinear down     1677    39.4     724
//   bilinear up       1381    39.6     968
//   nearest down      1385    70.6     899
//   nearest up        3135    67.5     1334
//
//   down to 2000 x 1500, bilinear   SIMD    scalar
//   RGB 5-6-5 clamp                 462     23.7
//   L clamp                         522     25.6
//   RGBA repeat                     1544    35.4
//   RGBA mirrored repeat            1563    36.8
//
// On all threads the 2000 x 1500 launches (about 2 ms of work on one
// thread) depend on the load more than on the kernels: see bench/README.md.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "bench/goals.h"
#include "host/script.h"
#include "runtime/allocation.h"
#include "runtime/sampler.h"
#include "script/simd.h"

#ifdef FILMLOOK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace filmlook::bench {
namespace {

constexpr int32_t kSourceWidth = 4000;
constexpr int32_t kSourceHeight = 3000;

struct Size {
  const char* name;
  int32_t width, height;
};
constexpr Size kDown{"2000x1500", 2000, 1500};
constexpr Size kUp{"6000x4500", 6000, 4500};

struct Format {
  const char* name;
  int32_t kind, type;
};
constexpr Format kRgba8{"rgba8", KIND_RGBA, TYPE_UNSIGNED_8};
constexpr Format kRgb565{"rgb565", KIND_RGB, TYPE_UNSIGNED_565};
constexpr Format kL8{"l8", KIND_L, TYPE_UNSIGNED_8};

// A 4000 x 3000 source of xorshift noise, made once per format.
const Ref<Allocation>& source(const Format& f) {
  static std::map<int32_t, Ref<Allocation>> made;
  Ref<Allocation>& a = made[f.kind * 100 + f.type];
  if (a.get() == nullptr) {
    a = Allocation::create(Element::texel(f.kind, f.type), kSourceWidth,
                           kSourceHeight);
    uint32_t s = 0x9E3779B9u ^ static_cast<uint32_t>(f.kind * 100 + f.type);
    const size_t rowBytes =
        static_cast<size_t>(kSourceWidth) * a->elementSize();
    for (int32_t y = 0; y < kSourceHeight; ++y) {
      uint8_t* row = a->at(0, y);
      for (size_t i = 0; i < rowBytes; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        row[i] = static_cast<uint8_t>(s >> 24);
      }
    }
  }
  return a;
}

Script& script() {
  static Script s;
  return s;
}

// threads 0: every thread of the pool.
void resampleLaunch(benchmark::State& state, Format f, Size size,
                    int32_t filter, int32_t wrap, bool scalar, int threads) {
  Script& sc = script();
  const Ref<Allocation> out =
      Allocation::create(Element::pixel(), size.width, size.height);
  sc.set(var::gResampleSource, source(f));
  sc.set(var::sampler, Sampler::create(filter, filter, wrap, wrap));
  sc.set(var::overWm1, 1.0f / static_cast<float>(size.width - 1));
  sc.set(var::overHm1, 1.0f / static_cast<float>(size.height - 1));
  const bool wasScalar = script::scalarForced();
  script::forceScalar(scalar);
  const LaunchOptions options{threads, 0};
  for (auto _ : state) sc.launch(kSlotResample, nullptr, out.get(), options);
  script::forceScalar(wasScalar);
  sc.clear(var::gResampleSource);
  sc.clear(var::sampler);
  const int64_t pixels = int64_t{size.width} * size.height;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * 4);
}

const char* filterName(int32_t filter) {
  return filter == FILTER_NEAREST ? "nearest" : "bilinear";
}

const char* wrapName(int32_t wrap) {
  switch (wrap) {
    case WRAP_REPEAT:
      return "repeat";
    case WRAP_MIRRORED_REPEAT:
      return "mirrored";
    default:
      return "clamp";
  }
}

const char* threadsName(int threads) {
  return threads == 1 ? "1_thread" : "all_threads";
}

// "Resample/rgba8/bilinear/clamp/2000x1500/simd/1_thread".
std::string caseName(const Format& f, int32_t filter, int32_t wrap,
                     const Size& size, const char* impl, int threads) {
  return std::string("Resample/") + f.name + "/" + filterName(filter) + "/" +
         wrapName(wrap) + "/" + size.name + "/" + impl + "/" +
         threadsName(threads);
}

void registerPair(const Format& f, int32_t filter, int32_t wrap,
                  const Size& size, int threads) {
  for (bool scalar : {true, false}) {
    const std::string name =
        caseName(f, filter, wrap, size, scalar ? "scalar" : "simd", threads);
    benchmark::RegisterBenchmark(name.c_str(), resampleLaunch, f, size, filter,
                                 wrap, scalar, threads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// SIMD / scalar at least `target`, and all threads / 1 thread shown.
bool addSpeedGoals(const Format& f, int32_t filter, int32_t wrap,
                   const Size& size, double target) {
  for (int threads : {1, 0}) {
    const std::string what = std::string("resample ") + f.name + " " +
                             filterName(filter) + " " + wrapName(wrap) + " " +
                             size.name + " SIMD / scalar, " +
                             threadsName(threads);
    addGoal({what, Goal::kRatioAtLeast, target,
             caseName(f, filter, wrap, size, "simd", threads),
             caseName(f, filter, wrap, size, "scalar", threads)});
  }
  return addGoal(
      {std::string("resample ") + f.name + " " + filterName(filter) + " " +
           wrapName(wrap) + " " + size.name + " SIMD, all threads / 1 thread",
       Goal::kRatioShown, 0, caseName(f, filter, wrap, size, "simd", 0),
       caseName(f, filter, wrap, size, "simd", 1)});
}

#ifdef FILMLOOK_BENCH_OPENCV
// cv::resize of the RGBA source into a Mat of the output size.
void opencvResize(benchmark::State& state, Size size, int interpolation,
                  int threads) {
  const Ref<Allocation>& src = source(kRgba8);
  const cv::Mat in(kSourceHeight, kSourceWidth, CV_8UC4, src->data(),
                   static_cast<size_t>(src->stride()));
  cv::Mat out(size.height, size.width, CV_8UC4);
  const int was = cv::getNumThreads();
  cv::setNumThreads(threads == 1 ? 1 : allThreads());
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(size.width, size.height), 0, 0, interpolation);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(was);
  const int64_t pixels = int64_t{size.width} * size.height;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * 4);
}

bool registerOpenCv() {
  for (const Size& size : {kDown, kUp}) {
    for (int threads : {1, 0}) {
      for (int32_t filter : {FILTER_LINEAR, FILTER_NEAREST}) {
        const int interpolation =
            filter == FILTER_NEAREST ? cv::INTER_NEAREST : cv::INTER_LINEAR;
        const std::string peer = std::string("Resample/opencv/") +
                                 filterName(filter) + "/" + size.name + "/" +
                                 threadsName(threads);
        benchmark::RegisterBenchmark(peer.c_str(), opencvResize, size,
                                     interpolation, threads)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        addGoal({std::string("resample rgba8 ") + filterName(filter) + " " +
                     size.name + " SIMD / cv::resize, " + threadsName(threads),
                 Goal::kRatioAtLeast, 1.0,
                 caseName(kRgba8, filter, WRAP_CLAMP, size, "simd", threads),
                 peer});
      }
    }
  }
  return true;
}
#endif

const bool kRegistered = [] {
  for (int threads : {1, 0}) {
    for (const Size& size : {kDown, kUp}) {
      for (int32_t filter : {FILTER_LINEAR, FILTER_NEAREST}) {
        registerPair(kRgba8, filter, WRAP_CLAMP, size, threads);
      }
    }
    for (const Format& f : {kRgb565, kL8}) {
      for (int32_t filter : {FILTER_LINEAR, FILTER_NEAREST}) {
        registerPair(f, filter, WRAP_CLAMP, kDown, threads);
      }
    }
    for (int32_t wrap : {WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
      registerPair(kRgba8, FILTER_LINEAR, wrap, kDown, threads);
    }
  }
  for (const Size& size : {kDown, kUp}) {
    for (int32_t filter : {FILTER_LINEAR, FILTER_NEAREST}) {
      addSpeedGoals(kRgba8, filter, WRAP_CLAMP, size, 10.0);
    }
  }
  for (const Format& f : {kRgb565, kL8}) {
    for (int32_t filter : {FILTER_LINEAR, FILTER_NEAREST}) {
      addSpeedGoals(f, filter, WRAP_CLAMP, kDown, 4.0);
    }
  }
  for (int32_t wrap : {WRAP_REPEAT, WRAP_MIRRORED_REPEAT}) {
    addSpeedGoals(kRgba8, FILTER_LINEAR, wrap, kDown, 4.0);
  }
#ifdef FILMLOOK_BENCH_OPENCV
  registerOpenCv();
#endif
  return true;
}();

}  // namespace
}  // namespace filmlook::bench
