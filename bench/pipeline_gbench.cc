// The host pipeline of the command-line tool, look::apply (blur images, tone
// table, film_base, alpha), on a 12-megapixel photo, beside decoding and
// encoding the same picture as a JPEG (quality 90, 4:2:0) with
// libjpeg-turbo. The photo is data/coffee.png (600 x 400) mirrored into
// 4000 x 3000 tiles, so that the JPEG codec sees a photo's detail at its own
// scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/goals.h"
#include "bench/mirrored_photo.h"
#include "host/script.h"
#include "imageio/imageio.h"
#include "look/apply.h"
#include "look/resize_picture.h"
#include "look/area_downscale.h"
#include "look/box_blur.h"
#include "look/settings.h"
#include "look/small_blurs.h"

namespace filmlook::bench {
namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct Photo {
  imageio::Image image;            // kWidth x kHeight
  std::vector<uint8_t> jpeg;       // the image as a quality-90, 4:2:0 JPEG
  imageio::EncodeOptions options;  // the JPEG's settings

  Photo() : image(mirroredPhoto(kWidth, kHeight)) {
    options.quality = 90;
    options.chroma = imageio::EncodeOptions::Chroma::k420;
    jpeg = imageio::encode(image, imageio::Format::kJpeg, options);
  }
};

const Photo& photo() {
  static const Photo p;
  return p;
}

void setPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// look::apply with the default settings from the photo into another
// allocation, on `threads` threads (0: all); `grain`: with the grain of
// strength 0.5, `style`: another style.
void lookApply(benchmark::State& state, int threads, bool grain,
               const char* style) {
  const Photo& p = photo();
  Script script;
  Ref<Allocation> out = Allocation::create(Element::pixel(), kWidth, kHeight);
  look::Settings settings;
  if (grain) settings.grain = 0.5f;
  if (style != nullptr) settings.style = style;
  const LaunchOptions launch{threads, 0};
  for (auto _ : state) {
    look::apply(script, *p.image.pixels, *out, settings,
                look::StyleBook::builtin(), launch);
  }
  setPixels(state);
}

void jpegDecode(benchmark::State& state) {
  const Photo& p = photo();
  for (auto _ : state) {
    imageio::Image image = imageio::decode(p.jpeg, "photo.jpg");
    benchmark::DoNotOptimize(image.pixels->data());
  }
  setPixels(state);
}

void jpegEncode(benchmark::State& state) {
  const Photo& p = photo();
  for (auto _ : state) {
    std::vector<uint8_t> bytes =
        imageio::encode(p.image, imageio::Format::kJpeg, p.options);
    benchmark::DoNotOptimize(bytes.data());
  }
  setPixels(state);
}

// What the command does around the look for one JPEG: decode, then encode.
void jpegDecodeEncode(benchmark::State& state) {
  const Photo& p = photo();
  for (auto _ : state) {
    const imageio::Image image = imageio::decode(p.jpeg, "photo.jpg");
    std::vector<uint8_t> bytes =
        imageio::encode(image, imageio::Format::kJpeg, p.options);
    benchmark::DoNotOptimize(bytes.data());
  }
  setPixels(state);
}

// The look's host stages on one thread: the area reduction of the photo to
// the blur size, and both blur copies made from it.
void areaReduction(benchmark::State& state, int threads) {
  const Photo& p = photo();
  for (auto _ : state) {
    look::Image16 small = look::areaDownscale(*p.image.pixels, 512, 384, threads);
    benchmark::DoNotOptimize(small.data.data());
  }
  setPixels(state);
}

void smallBlurs(benchmark::State& state, int threads) {
  const Photo& p = photo();
  for (auto _ : state) {
    look::SmallBlurs blurs = look::makeSmallBlurs(*p.image.pixels, 1.0f, threads);
    benchmark::DoNotOptimize(blurs.fine.data.data());
  }
  setPixels(state);
}

// One re-render of the preview page: the photo's screen-sized copy (2048 x
// 1536) copied, given the look and encoded as the JPEG the page shows.
void previewRender(benchmark::State& state, int threads) {
  const Photo& p = photo();
  Script script;
  const LaunchOptions launch{threads, 0};
  const Ref<Allocation> screen =
      look::resizePicture(script, p.image.pixels, {2048, 1536}, {}, launch);
  Ref<Allocation> work = Allocation::create(Element::pixel(), 2048, 1536);
  const look::Settings settings;
  imageio::EncodeOptions enc;
  enc.quality = 88;
  enc.optimiseHuffman = false;
  for (auto _ : state) {
    for (int32_t y = 0; y < 1536; ++y) {
      std::memcpy(work->at(0, y), screen->at(0, y), size_t{4} * 2048);
    }
    look::apply(script, *work, settings, look::StyleBook::builtin(), launch);
    imageio::Image shown;
    shown.pixels = work;
    std::vector<uint8_t> bytes =
        imageio::encode(shown, imageio::Format::kJpeg, enc);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{2048} * 1536);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("pipeline/preview_render/1_thread",
                               previewRender, 1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/preview_render/all_threads",
                               previewRender, 0)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/look/1_thread", lookApply, 1, false,
                               nullptr)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/look/all_threads", lookApply, 0, false,
                               nullptr)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // The grain, and the night style (colour grain and halation), as band
  // stages of the same look.
  benchmark::RegisterBenchmark("pipeline/look_grain/1_thread", lookApply, 1,
                               true, nullptr)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/look_night/1_thread", lookApply, 1,
                               false, "night")
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/stage/area_reduction/all_threads",
                               areaReduction, 0)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/stage/small_blurs/all_threads",
                               smallBlurs, 0)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/stage/area_reduction/1_thread",
                               areaReduction, 1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/stage/small_blurs/1_thread",
                               smallBlurs, 1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/jpeg_decode", jpegDecode)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/jpeg_encode", jpegEncode)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pipeline/jpeg_decode_encode", jpegDecodeEncode)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

const bool kGoals =
    addGoal({"look pipeline, all threads / JPEG decode + encode (time)",
             Goal::kTimeRatioAtMost, 0.30, "pipeline/look/all_threads",
             "pipeline/jpeg_decode_encode"}) &&
    addGoal({"look pipeline, all threads / 1 thread", Goal::kRatioShown, 0,
             "pipeline/look/all_threads", "pipeline/look/1_thread"}) &&
    addGoal({"preview re-render of 2048 px, all threads (us)",
             Goal::kMicrosAtMost, 25000, "pipeline/preview_render/all_threads",
             ""}) &&
    addGoal({"preview re-render of 2048 px, 1 thread (us)",
             Goal::kMicrosAtMost, 150000, "pipeline/preview_render/1_thread",
             ""}) &&
    // A batch that keeps every core busy gives each file one thread: the
    // look should then cost at most half of what the codec does.
    addGoal({"look pipeline, 1 thread / JPEG decode + encode (time)",
             Goal::kTimeRatioAtMost, 0.50, "pipeline/look/1_thread",
             "pipeline/jpeg_decode_encode"}) &&
    // One file on every core: decode, look and encode within 1.1 x the
    // codec's own time.
    addGoal({"look pipeline, all threads / JPEG decode + encode, one file",
             Goal::kTimeRatioAtMost, 0.10, "pipeline/look/all_threads",
             "pipeline/jpeg_decode_encode"});

}  // namespace
}  // namespace filmlook::bench
