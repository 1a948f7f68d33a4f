#include "look/apply.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <condition_variable>
#include <map>

#include "grain/grain.h"
#include "halation/halation.h"
#include "host/finish_script.h"
#include "look/area_downscale.h"
#include "look/enlarge.h"
#include "look/halation_glow.h"
#include "look/image16.h"
#include "look/lut3d_stage.h"
#include "look/parallel_for.h"
#include "look/small_blurs.h"
#include "look/tone_table.h"
#include "runtime/error.h"
#include "script/simd.h"

namespace filmlook::look {
namespace {

void checkPicture(const Allocation& a, const char* role) {
  if (!isPixelElement(a.element())) {
    throw Error(std::string("film look: the ") + role +
                " does not hold Pixels (4 unsigned bytes)");
  }
}

// Empties, when it goes, the reference variables a run binds, so that the
// module keeps none of the run's memory alive.
class BindingsCleared {
 public:
  explicit BindingsCleared(Script& script) : script_(script) {}
  ~BindingsCleared() {
    for (const int v :
         {var::blurLookupTexture1, var::blurLookupTexture2,
          var::curveLookupTexture, var::brightnessSource, var::curveSourceDef,
          var::blendStyleMem, var::gResampleSource, var::sampler}) {
      script_.clear(v);
    }
  }
  BindingsCleared(const BindingsCleared&) = delete;
  BindingsCleared& operator=(const BindingsCleared&) = delete;

 private:
  Script& script_;
};

// Bytes of a band row per pixel that should stay in a core's L2 cache: the
// picture's row (4), both blur rows (8) and the glow's (4); a worker's band
// is sized to kBandBytes.
constexpr int64_t kBandBytesPerPixel = 16;
constexpr int64_t kBandBytes = 512 * 1024;

int32_t bandRows(const BandOptions& bands, int32_t w, int32_t h) {
  if (bands.rows > 0) return std::min(bands.rows, h);
  return static_cast<int32_t>(std::min<int64_t>(
      h, std::clamp<int64_t>(kBandBytes / (kBandBytesPerPixel * w), 2, 64)));
}

// What one worker of the band loop holds: instances of both modules of its
// own and its band scratch.
struct BandWorker {
  Script script;
  FinishScript finish;
  Ref<Allocation> blur1, blur2, glow;  // a band's rows
  std::vector<uint8_t> alpha;          // a band's input alpha, in place
  Enlargement::Scratch fine, wide, glowScratch;
};

// A styled setting's value for this run: the settings', else the style's,
// else the fallback.
float styled(const Settings& settings, const Style& style,
             std::string_view option) {
  return settingValue(*findNumberSetting(option), settings,
                      style.setting(option));
}

grain::GrainSettings grainSettings(const Settings& settings,
                                   const Style& style) {
  grain::GrainSettings g;
  g.strength = styled(settings, style, "grain");
  g.size = styled(settings, style, "grain-size");
  g.colour = styled(settings, style, "grain-colour");
  g.seed = static_cast<uint32_t>(styled(settings, style, "grain-seed"));
  g.shadows = style.grainResponse[0];
  g.midtones = style.grainResponse[1];
  g.highlights = style.grainResponse[2];
  return g;
}

// Sets the finishing module's grain variables.
void setGrain(FinishScript& finish, const grain::GrainSettings& g, int32_t w,
              int32_t h) {
  finish.set(finishvar::frameWidth, w);
  finish.set(finishvar::frameHeight, h);
  finish.set(finishvar::grainStrength, g.strength);
  finish.set(finishvar::grainSize, g.size);
  finish.set(finishvar::grainColour, g.colour);
  finish.set(finishvar::grainSeed, static_cast<int32_t>(g.seed));
  finish.set(finishvar::grainShadows, g.shadows);
  finish.set(finishvar::grainMidtones, g.midtones);
  finish.set(finishvar::grainHighlights, g.highlights);
}

// Sets film_base's float variables for a w x h picture.
void setLookVariables(Script& script, int32_t w, int32_t h, float stretchX,
                      float stretchY, const Settings& settings,
                      const Style& style) {
  script.set(var::overWm1, w > 1 ? 1.0f / static_cast<float>(w - 1) : 0.0f);
  script.set(var::overHm1, h > 1 ? 1.0f / static_cast<float>(h - 1) : 0.0f);
  script.set(var::vignetteStretchFac0, w > 1 ? stretchX : 0.0f);
  script.set(var::vignetteStretchFac1, h > 1 ? stretchY : 0.0f);
  script.set(var::vignetteStrength, settings.vignette);
  script.set(var::blurStrength, settings.glow);
  script.set(var::blurBlend, settings.blurMix);
  script.set(var::saturation, settings.saturation * style.saturation);
}


// The band loop's traffic with a row source and sink: bands are taken in
// order (and read from the source in that order, one at a time), graded on
// several workers at once, and handed to the sink in order, one at a time,
// by whichever worker finds the next one finished, while the others grade
// the bands after it. Without a picture in memory each band is graded in a
// buffer of its own, taken from a bounded set, so that a slow sink holds
// back the source rather than gathering graded rows; with a store, which
// keeps the graded rows where the source read them, each worker keeps its
// one buffer instead.
class BandTraffic {
 public:
  BandTraffic(const RowFlow& flow, int32_t bandCount, int32_t w,
              int32_t rowsPerBand, size_t mostBuffers)
      : flow_(flow),
        bandCount_(bandCount),
        w_(w),
        rowsPerBand_(rowsPerBand),
        mostBuffers_(mostBuffers) {}

  // The next band to grade, its rows from the source in `buffer` when
  // there is a source; -1 when there are none left or a band failed.
  int32_t take(Ref<Allocation>& buffer, int32_t h) {
    // The source is read in band order, one band at a time, under a lock of
    // its own, so that the sink goes on meanwhile.
    std::unique_lock<std::mutex> reading(sourceMutex_, std::defer_lock);
    if (flow_.source) reading.lock();
    // Buffers go round through the sink unless a store keeps each worker's.
    const bool shared = flow_.source && !flow_.store;
    int32_t b = -1;
    {
      std::unique_lock<std::mutex> l(mutex_);
      if (shared) {
        freed_.wait(l, [&] {
          return failed_ || next_ >= bandCount_ || !free_.empty() ||
                 made_ < mostBuffers_;
        });
      }
      if (failed_ || next_ >= bandCount_) return -1;
      b = next_++;
      if (!flow_.source) return b;
      if (shared && free_.empty()) {
        ++made_;
      } else if (shared) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buffer) buffer = Allocation::create(Element::pixel(), w_, rowsPerBand_);
    const int32_t y0 = b * rowsPerBand_;
    flow_.source(buffer->data(), static_cast<size_t>(buffer->stride()), y0,
                 std::min(h, y0 + rowsPerBand_) - y0);
    return b;
  }

  // Band b graded, its rows at their picture rows y0 .. y1 - 1 of `rows`
  // (in memory), or else of `window` over its buffer: hands it, and any
  // finished bands after it, to the sink in order, or leaves them to the
  // worker doing so.
  void done(int32_t b, const Allocation* rows, Ref<Allocation> buffer,
            Ref<Allocation> window, int32_t y0, int32_t y1) {
    std::unique_lock<std::mutex> l(mutex_);
    if (window) rows = window.get();
    finished_.emplace(b, Finished{std::move(buffer), std::move(window), rows,
                                  y0, y1});
    if (sinking_) return;
    sinking_ = true;
    while (!failed_ && !finished_.empty() &&
           finished_.begin()->first == nextToSink_) {
      Finished f = std::move(finished_.begin()->second);
      finished_.erase(finished_.begin());
      l.unlock();
      try {
        if (flow_.sink) {
          flow_.sink(f.rows ? f.rows->atPictureRow(0, f.y0) : nullptr,
                     f.rows ? static_cast<size_t>(f.rows->stride()) : 0, f.y0,
                     f.y1 - f.y0);
        }
      } catch (...) {
        l.lock();
        sinking_ = false;
        throw;
      }
      l.lock();
      ++nextToSink_;
      if (f.buffer) free_.push_back(std::move(f.buffer));
      freed_.notify_one();
    }
    sinking_ = false;
  }

  void fail() {
    const std::lock_guard<std::mutex> l(mutex_);
    failed_ = true;
    freed_.notify_all();
  }

 private:
  struct Finished {
    Ref<Allocation> buffer;
    Ref<Allocation> window;
    const Allocation* rows;
    int32_t y0, y1;
  };
  const RowFlow& flow_;
  const int32_t bandCount_;
  const int32_t w_;
  const int32_t rowsPerBand_;
  const size_t mostBuffers_;
  std::mutex sourceMutex_;
  std::mutex mutex_;
  std::condition_variable freed_;
  int32_t next_ = 0;
  int32_t nextToSink_ = 0;
  bool sinking_ = false;
  bool failed_ = false;
  size_t made_ = 0;
  std::vector<Ref<Allocation>> free_;
  std::map<int32_t, Finished> finished_;
};

// The look of a w x h picture whose reductions are made: its rows are in
// `picture` (and go to `graded`), or with none come from flow.source; each
// graded band goes to flow.sink when there is one.
void grade(Script& script, const PictureReductions& reduced,
           const Allocation* picture, Allocation* graded, const RowFlow& flow,
           const Settings& settings, const Style& style,
           const StyleBook& styles, const LaunchOptions& options,
           const BandOptions& bands) {
  const int32_t w = reduced.width;
  const int32_t h = reduced.height;
  LaunchOptions launch = options;
  launch.threads = threadsForPixels(int64_t{w} * h, options.threads);
  const float longer = static_cast<float>(std::max(w, h));
  const float stretchX =
      settings.stretchX.value_or(static_cast<float>(w) / longer);
  const float stretchY =
      settings.stretchY.value_or(static_cast<float>(h) / longer);

  // The weighed (premultiplied) reduction where there is transparency; of
  // an opaque picture it would be the plain one's bytes.
  const bool transparent = reduced.transparent;
  const Image16& weighed = transparent ? reduced.premultiplied : reduced.plain;
  const SmallBlurs small = smallBlursFrom(weighed, transparent, transparent,
                                          settings.blurRadius, launch.threads);
  // Grain and halation: nothing at all when their strengths are 0, and no
  // halation when no highlight reaches its threshold. The halation's glow
  // starts from the weighed reduction too.
  const grain::GrainSettings grain = grainSettings(settings, style);
  const bool grainy =
      !grain::grainIsNone(grain::makeGrainParams(grain, w, h, 0));
  const float halationStrength = styled(settings, style, "halation");
  const Image16 glowImage =
      halation::halationStrength(halationStrength) == 0
          ? Image16()
          : makeHalationGlow(
                weighed, styled(settings, style, "halation-threshold"),
                styled(settings, style, "halation-radius"), launch.threads);
  const bool glow = glowImage.width > 0;
  // Whether each small row of the glow holds any light: a band made from
  // dark rows alone gets a glow of 0, which the halation adds as nothing.
  std::vector<uint8_t> glowRowLit(static_cast<size_t>(glowImage.height));
  for (int32_t y = 0; y < glowImage.height; ++y) {
    const uint16_t* row = glowImage.row(y);
    for (int32_t x = 0; x < glowImage.width && glowRowLit[y] == 0; ++x) {
      glowRowLit[y] = (row[4 * x] | row[4 * x + 1] | row[4 * x + 2]) != 0;
    }
  }
  const ToneSources sources = makeToneSources(styles);
  const Ref<Allocation> table =
      Allocation::create(Element::pixel(), 512, 0, USAGE_SCRIPT);

  // The built-in band stages: the style's 3-D LUT (strength 0 gives back
  // every byte: the stage is left out), halation, grain.
  std::optional<Lut3dStage> lut;
  if (style.lut && settings.lutStrength > 0.0f) {
    lut.emplace(*style.lut, settings.lutStrength);
  }
  {
    auto lock = script.lock();
    BindingsCleared cleared(script);
    buildCurveTable(script, sources, styles.indexOf(style),
                    brightnessRow(settings.brightness), settings.fade, table,
                    launch);
    setLookVariables(script, w, h, stretchX, stretchY, settings, style);
  }

  // Bands, taken in turn by workers that each hold their own instances of
  // both modules (so their launches never wait for each other) and their
  // own band scratch.
  const int32_t rowsPerBand = bandRows(bands, w, h);
  const int32_t bandCount = (h + rowsPerBand - 1) / rowsPerBand;
  const int workerCount = std::min(hostThreads(launch.threads), bandCount);
  const Enlargement fine(small.fine, w, h);
  const Enlargement wide(small.wide, w, h);
  std::optional<Enlargement> glowRows;
  if (glow) glowRows.emplace(glowImage, w, h);
  // A band in a buffer of its own is graded in place.
  const bool inPlace = picture == nullptr || picture == graded;
  std::vector<std::unique_ptr<BandWorker>> workers;
  for (int k = 0; k < workerCount; ++k) {
    auto wk = std::make_unique<BandWorker>();
    wk->blur1 = Allocation::create(Element::pixel(), w, rowsPerBand);
    wk->blur2 = Allocation::create(Element::pixel(), w, rowsPerBand);
    if (glow) wk->glow = Allocation::create(Element::pixel(), w, rowsPerBand);
    if (transparent && inPlace) {
      wk->alpha.resize(static_cast<size_t>(w) * rowsPerBand);
    }
    setLookVariables(wk->script, w, h, stretchX, stretchY, settings, style);
    wk->script.set(var::curveLookupTexture, table);
    if (glow) wk->finish.set(finishvar::halationStrength, halationStrength);
    if (grainy) setGrain(wk->finish, grain, w, h);
    workers.push_back(std::move(wk));
  }

  const auto runBand = [&](BandWorker& wk, const Allocation& input,
                           Allocation& output, int32_t y0) {
    const int32_t y1 = std::min(h, y0 + rowsPerBand);
    const auto stride = static_cast<size_t>(wk.blur1->stride());
    fine.rows(y0, y1, wk.blur1->data(), stride, wk.fine);
    wide.rows(y0, y1, wk.blur2->data(), stride, wk.wide);
    const auto kept = [&](int32_t y) {
      return wk.alpha.data() + static_cast<size_t>(y - y0) * w;
    };
    for (int32_t y = y0; y < y1 && !wk.alpha.empty(); ++y) {
      const uint8_t* p = input.atPictureRow(0, y);
      for (int32_t x = 0; x < w; ++x) kept(y)[x] = p[4 * x + 3];
    }
    LaunchOptions one;
    one.threads = 1;
    one.maxSpanColumns = launch.maxSpanColumns;
    LaunchOptions rows = one;
    rows.rows = RowRange{y0, y1};
    // The band's blur rows, read by film_base at the picture's rows.
    wk.script.set(var::blurLookupTexture1, Allocation::window(wk.blur1, y0));
    wk.script.set(var::blurLookupTexture2, Allocation::window(wk.blur2, y0));
    wk.script.launch(kSlotFilmBase, &input, &output, rows);
    if (lut) lut->run(wk.finish, output, one, RowRange{y0, y1});
    int32_t lit0 = 0, lit1 = -1;
    if (glow) glowRows->sourceRows(y0, y1, &lit0, &lit1);
    if (glow && std::any_of(glowRowLit.begin() + lit0,
                            glowRowLit.begin() + lit1 + 1,
                            [](uint8_t lit) { return lit != 0; })) {
      // The glow enlarged for the band's rows into a window of them, then
      // added by the halation.
      glowRows->rows(y0, y1, wk.glow->data(),
                     static_cast<size_t>(wk.glow->stride()), wk.glowScratch);
      const Ref<Allocation> window = Allocation::window(wk.glow, y0);
      wk.finish.set(finishvar::halationGlow, window);
      wk.finish.launch(kSlotHalation, &output, &output, rows);
    }
    if (grainy) wk.finish.launch(kSlotGrain, &output, &output, rows);
    const Band band{output, y0, y1, one};
    for (const BandStage& stage : bands.stages) stage(wk.script, band);
    if (!transparent) return;
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* in = input.atPictureRow(0, y);
      uint8_t* p = output.atPictureRow(0, y);
      for (int32_t x = 0; x < w; ++x) {
        p[4 * x + 3] = inPlace ? kept(y)[x] : in[4 * x + 3];
      }
    }
  };

  // Up to two buffers a worker beyond the one it grades: a band being read,
  // graded and encoded at once, with room for bands to finish out of order.
  BandTraffic traffic(flow, bandCount, w, rowsPerBand,
                      3 * static_cast<size_t>(workerCount));
  std::mutex errorMutex;
  std::exception_ptr error;
  parallelFor(
      static_cast<uint32_t>(workerCount), launch.threads, [&](uint32_t k) {
        try {
          Ref<Allocation> buffer;
          for (int32_t b = traffic.take(buffer, h); b >= 0;
               b = traffic.take(buffer, h)) {
            const int32_t y0 = b * rowsPerBand;
            const int32_t y1 = std::min(h, y0 + rowsPerBand);
            if (picture != nullptr) {
              runBand(*workers[k], *picture, *graded, y0);
              traffic.done(b, graded, {}, {}, y0, y1);
            } else if (flow.store) {
              Ref<Allocation> rows = Allocation::window(buffer, y0);
              runBand(*workers[k], *rows, *rows, y0);
              flow.store(rows->atPictureRow(0, y0),
                         static_cast<size_t>(rows->stride()), y0, y1 - y0);
              traffic.done(b, nullptr, {}, {}, y0, y1);
            } else {
              Ref<Allocation> rows = Allocation::window(buffer, y0);
              runBand(*workers[k], *rows, *rows, y0);
              traffic.done(b, nullptr, std::move(buffer), std::move(rows), y0,
                           y1);
            }
          }
        } catch (...) {
          {
            const std::lock_guard<std::mutex> l(errorMutex);
            if (!error) error = std::current_exception();
          }
          traffic.fail();
        }
      });
  if (error) std::rethrow_exception(error);
}

}  // namespace

PictureReductions reducePicture(const Allocation& picture, int threads) {
  checkPicture(picture, "input");
  return reducePicture(
      picture.width(), picture.rows(),
      [&picture](int32_t y, uint8_t*) -> const uint8_t* {
        return picture.at(0, y);
      },
      threads);
}

PictureReductions reducePicture(int32_t width, int32_t height,
                                const PixelRows& rows, int threads) {
  const SmallSize size = smallBlurSize(width, height);
  PictureReductions r;
  r.width = width;
  r.height = height;
  bool opaque = true;
  r.plain = areaDownscaleRows(width, height, rows, size.width, size.height,
                              threads, &opaque);
  r.transparent = !opaque;
  if (r.transparent) {
    r.premultiplied = areaDownscalePremultipliedRows(
        width, height, rows, size.width, size.height, threads);
  }
  return r;
}

PictureReducer::PictureReducer(int32_t width, int32_t height,
                               bool mayHaveAlpha)
    : width_(width), height_(height), mayHaveAlpha_(mayHaveAlpha) {
  const SmallSize size = smallBlurSize(width, height);
  reducer_ = std::make_unique<AreaReducer>(
      width, height, size.width, size.height,
      AreaReducer::Kinds{true, mayHaveAlpha});
}

PictureReducer::~PictureReducer() = default;

void PictureReducer::add(const uint8_t* rows, size_t stride, int32_t count) {
  reducer_->add(rows, stride, count);
}

PictureReductions PictureReducer::finish() {
  PictureReductions r;
  r.width = width_;
  r.height = height_;
  r.plain = reducer_->takePlain();
  r.transparent = !reducer_->opaque();
  if (r.transparent && !mayHaveAlpha_) {
    throw Error(
        "film look: the picture has transparency its reader did not expect");
  }
  if (r.transparent) r.premultiplied = reducer_->takePremultiplied();
  return r;
}

void apply(Script& script, const Allocation& input, Allocation& output,
           const Settings& settings, const StyleBook& styles,
           const LaunchOptions& options, const BandOptions& bands) {
  validate(settings);
  const Style& style = styles.get(settings.style);
  checkPicture(input, "input");
  checkPicture(output, "output");
  if (input.width() != output.width() || input.rows() != output.rows()) {
    throw Error("film look: the output is " + std::to_string(output.width()) +
                " x " + std::to_string(output.rows()) + ", the input " +
                std::to_string(input.width()) + " x " +
                std::to_string(input.rows()));
  }
  const int threads =
      threadsForPixels(int64_t{input.width()} * input.rows(), options.threads);
  grade(script, reducePicture(input, threads), &input, &output, {}, settings,
        style, styles, options, bands);
}

void applyRows(Script& script, const PictureReductions& reduced,
               Allocation* picture, const RowFlow& flow,
               const Settings& settings, const StyleBook& styles,
               const LaunchOptions& options, const BandOptions& bands) {
  validate(settings);
  const Style& style = styles.get(settings.style);
  if (reduced.width < 1 || reduced.height < 1 || reduced.plain.data.empty() ||
      (reduced.transparent && reduced.premultiplied.data.empty())) {
    throw Error("film look: the picture's reductions are missing");
  }
  if (picture != nullptr) {
    checkPicture(*picture, "picture");
    if (picture->width() != reduced.width || picture->rows() != reduced.height) {
      throw Error("film look: the picture is " +
                  std::to_string(picture->width()) + " x " +
                  std::to_string(picture->rows()) + ", its reductions of " +
                  std::to_string(reduced.width) + " x " +
                  std::to_string(reduced.height));
    }
  } else if (!flow.source) {
    throw Error("film look: no picture and no source of its rows");
  }
  grade(script, reduced, picture, picture, flow, settings, style, styles,
        options, bands);
}

}  // namespace filmlook::look
