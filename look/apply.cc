#include "look/apply.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "grain/grain.h"
#include "halation/halation.h"
#include "host/finish_script.h"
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
// picture's row (4) and both blur rows (8); a core's share of a band is
// sized to kBandBytesPerThread.
constexpr int64_t kBandBytesPerPixel = 12;
constexpr int64_t kBandBytesPerThread = 512 * 1024;

int32_t bandRows(const BandOptions& bands, int32_t w, int32_t h, int threads) {
  if (bands.rows > 0) return std::min(bands.rows, h);
  const int64_t perThread = std::clamp<int64_t>(
      kBandBytesPerThread / (kBandBytesPerPixel * w), 2, 64);
  return static_cast<int32_t>(std::min<int64_t>(h, perThread * threads));
}

// A band [y0, y0 + rows) cut into `count` pieces of rows, one a task:
// piece t covers rows begin(t) .. end(t) - 1.
struct Pieces {
  int32_t y0, rows, count;
  int32_t begin(uint32_t t) const {
    return y0 + static_cast<int32_t>(int64_t{rows} * t / count);
  }
  int32_t end(uint32_t t) const { return begin(t + 1); }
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

}  // namespace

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
  const int32_t w = input.width();
  const int32_t h = input.rows();
  LaunchOptions launch = options;
  launch.threads = threadsForPixels(int64_t{w} * h, options.threads);
  const float longer = static_cast<float>(std::max(w, h));
  const float stretchX =
      settings.stretchX.value_or(static_cast<float>(w) / longer);
  const float stretchY =
      settings.stretchY.value_or(static_cast<float>(h) / longer);

  const SmallBlurs small =
      makeSmallBlurs(input, settings.blurRadius, launch.threads);
  // Grain and halation: nothing at all when their strengths are 0, and no
  // halation when no highlight reaches its threshold.
  const grain::GrainSettings grain = grainSettings(settings, style);
  const bool grainy =
      !grain::grainIsNone(grain::makeGrainParams(grain, w, h, 0));
  const float halationStrength = styled(settings, style, "halation");
  const Ref<Allocation> glow =
      halation::halationStrength(halationStrength) == 0
          ? Ref<Allocation>()
          : makeHalationGlow(
                input, styled(settings, style, "halation-threshold"),
                styled(settings, style, "halation-radius"), launch.threads);
  const ToneSources sources = makeToneSources(styles);
  const Ref<Allocation> table =
      Allocation::create(Element::pixel(), 512, 0, USAGE_SCRIPT);

  // Band scratch: both blur images' rows of one band (and the glow's); the
  // band's alpha when film_base overwrites the input's; the expanded small
  // rows of each piece.
  const int threads = hostThreads(launch.threads);
  const int32_t rowsPerBand = bandRows(bands, w, h, threads);
  const int32_t piecesPerBand = std::min(threads, rowsPerBand);
  const Enlargement fine(small.fine, w, h);
  const Enlargement wide(small.wide, w, h);
  const auto bandImage = [&] {
    return Allocation::create(Element::pixel(), w, rowsPerBand);
  };
  const Ref<Allocation> blur1 = bandImage();
  const Ref<Allocation> blur2 = bandImage();
  const Ref<Allocation> glowBand = glow ? bandImage() : Ref<Allocation>();
  const auto stride = static_cast<size_t>(blur1->stride());
  const bool inPlace = &input == &output;
  std::vector<uint8_t> alpha(
      small.transparent && inPlace ? static_cast<size_t>(w) * rowsPerBand : 0);
  std::vector<Enlargement::Scratch> scratch(2 *
                                            static_cast<size_t>(piecesPerBand));
  const auto keptAlpha = [&](int32_t y, int32_t y0) {
    return alpha.data() + static_cast<size_t>(y - y0) * w;
  };

  // The built-in band stages, then the caller's.
  // The style's 3-D LUT first (strength 0 gives back every byte: the stage
  // is left out), then halation and grain.
  std::vector<BandStage> stages;
  FinishScript finish;
  std::optional<Lut3dStage> lut;
  if (style.lut && settings.lutStrength > 0.0f) {
    lut.emplace(*style.lut, settings.lutStrength);
    stages.push_back([&](Script&, const Band& band) {
      lut->run(finish, band.picture, band.launch, RowRange{band.y0, band.y1});
    });
  }
  if (glow) {
    // The glow enlarged by the resample kernel (bilinear, clamped) for the
    // band's rows into a window of them, then added by the finishing
    // module's halation.
    finish.set(finishvar::halationStrength, halationStrength);
    stages.push_back([&](Script& s, const Band& band) {
      LaunchOptions rows = launch;
      rows.rows = RowRange{band.y0, band.y1};
      const Ref<Allocation> window = Allocation::window(glowBand, band.y0);
      s.set(var::gResampleSource, glow);
      s.launch(kSlotResample, nullptr, window.get(), rows);
      finish.set(finishvar::halationGlow, window);
      finish.launch(kSlotHalation, &band.picture, &band.picture, rows);
    });
  }
  if (grainy) {
    setGrain(finish, grain, w, h);
    stages.push_back([&](Script&, const Band& band) {
      LaunchOptions rows = launch;
      rows.rows = RowRange{band.y0, band.y1};
      finish.launch(kSlotGrain, &band.picture, &band.picture, rows);
    });
  }
  stages.insert(stages.end(), bands.stages.begin(), bands.stages.end());

  auto lock = script.lock();
  BindingsCleared cleared(script);
  buildCurveTable(script, sources, styles.indexOf(style),
                  brightnessRow(settings.brightness), settings.fade, table,
                  launch);
  script.set(var::overWm1, w > 1 ? 1.0f / static_cast<float>(w - 1) : 0.0f);
  script.set(var::overHm1, h > 1 ? 1.0f / static_cast<float>(h - 1) : 0.0f);
  script.set(var::vignetteStretchFac0, w > 1 ? stretchX : 0.0f);
  script.set(var::vignetteStretchFac1, h > 1 ? stretchY : 0.0f);
  script.set(var::vignetteStrength, settings.vignette);
  script.set(var::blurStrength, settings.glow);
  script.set(var::blurBlend, settings.blurMix);
  script.set(var::saturation, settings.saturation * style.saturation);
  // The glow's resampling reads these (and the edge-to-edge overWm1 and
  // overHm1 above, which film_base reads too).
  script.set(var::sampler, Sampler::create(FILTER_LINEAR, FILTER_LINEAR,
                                           WRAP_CLAMP, WRAP_CLAMP));
  for (int32_t y0 = 0; y0 < h; y0 += rowsPerBand) {
    const int32_t y1 = std::min(h, y0 + rowsPerBand);
    const Pieces pieces{y0, y1 - y0, std::min(piecesPerBand, y1 - y0)};
    parallelFor(
        static_cast<uint32_t>(pieces.count), launch.threads, [&](uint32_t t) {
          const int32_t a = pieces.begin(t);
          const int32_t b = pieces.end(t);
          fine.rows(a, b, blur1->at(0, a - y0), stride, scratch[2 * t]);
          wide.rows(a, b, blur2->at(0, a - y0), stride, scratch[2 * t + 1]);
          if (alpha.empty()) return;
          for (int32_t y = a; y < b; ++y) {
            const uint8_t* p = input.at(0, y);
            uint8_t* keep = keptAlpha(y, y0);
            for (int32_t x = 0; x < w; ++x) keep[x] = p[4 * x + 3];
          }
        });
    // The band's blur rows, read by film_base at the picture's rows.
    script.set(var::blurLookupTexture1, Allocation::window(blur1, y0));
    script.set(var::blurLookupTexture2, Allocation::window(blur2, y0));
    LaunchOptions rows = launch;
    rows.rows = RowRange{y0, y1};
    script.launch(kSlotFilmBase, &input, &output, rows);
    const Band band{output, y0, y1, launch};
    for (const BandStage& stage : stages) stage(script, band);
    if (!small.transparent) continue;
    parallelFor(static_cast<uint32_t>(pieces.count), launch.threads,
                [&](uint32_t t) {
                  for (int32_t y = pieces.begin(t); y < pieces.end(t); ++y) {
                    const uint8_t* from = inPlace ? keptAlpha(y, y0) : nullptr;
                    const uint8_t* in = input.at(0, y);
                    uint8_t* p = output.at(0, y);
                    for (int32_t x = 0; x < w; ++x) {
                      p[4 * x + 3] = inPlace ? from[x] : in[4 * x + 3];
                    }
                  }
                });
  }
  finish.clear(finishvar::halationGlow);
}

}  // namespace filmlook::look
