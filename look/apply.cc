#include "look/apply.h"

#include <algorithm>
#include <string>
#include <vector>

#include "grain/grain.h"
#include "halation/halation.h"
#include "host/finish_script.h"
#include "host/resize.h"
#include "look/halation_glow.h"
#include "look/lut3d_stage.h"
#include "look/parallel_for.h"
#include "look/small_blurs.h"
#include "look/tone_table.h"
#include "runtime/error.h"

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
    for (const int v : {var::blurLookupTexture1, var::blurLookupTexture2,
                        var::curveLookupTexture, var::brightnessSource,
                        var::curveSourceDef, var::blendStyleMem}) {
      script_.clear(v);
    }
  }
  BindingsCleared(const BindingsCleared&) = delete;
  BindingsCleared& operator=(const BindingsCleared&) = delete;

 private:
  Script& script_;
};

// The alpha bytes of a picture that has any below 255; empty otherwise.
std::vector<uint8_t> savedAlpha(const Allocation& a) {
  const auto w = static_cast<size_t>(a.width());
  bool transparent = false;
  for (int32_t y = 0; y < a.rows() && !transparent; ++y) {
    const uint8_t* p = a.at(0, y);
    for (size_t x = 0; x < w; ++x) transparent |= p[4 * x + 3] != 255;
  }
  if (!transparent) return {};
  std::vector<uint8_t> alpha(w * static_cast<size_t>(a.rows()));
  for (int32_t y = 0; y < a.rows(); ++y) {
    const uint8_t* p = a.at(0, y);
    for (size_t x = 0; x < w; ++x) alpha[y * w + x] = p[4 * x + 3];
  }
  return alpha;
}

void restoreAlpha(Allocation& a, const std::vector<uint8_t>& alpha) {
  const auto w = static_cast<size_t>(a.width());
  for (int32_t y = 0; y < a.rows(); ++y) {
    uint8_t* p = a.at(0, y);
    for (size_t x = 0; x < w; ++x) p[4 * x + 3] = alpha[y * w + x];
  }
}

// A small blur image at the picture's size: itself when it already is,
// otherwise enlarged by the resample kernel (bilinear, clamped).
Ref<Allocation> fullSize(Script& script, const Ref<Allocation>& small,
                         int32_t width, int32_t rows,
                         const LaunchOptions& launch) {
  if (small->width() == width && small->rows() == rows) return small;
  ResizeOptions o;
  o.filter = FILTER_LINEAR;
  o.launch = launch;
  return resize(script, small, width, rows, o);
}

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
           const LaunchOptions& options) {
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

  const std::vector<uint8_t> alpha = savedAlpha(input);
  const SmallBlurs small =
      makeSmallBlurs(input, settings.blurRadius, launch.threads,
                     alpha.empty() ? Coverage::kFull : Coverage::kByAlpha);
  // Grain and halation: nothing at all when their strengths are 0, and no
  // halation when no highlight reaches its threshold.
  const grain::GrainSettings grain = grainSettings(settings, style);
  const bool grainy =
      !grain::grainIsNone(grain::makeGrainParams(grain, w, h, 0));
  const float halationStrength = styled(settings, style, "halation");
  const Ref<Allocation> glow =
      halation::halationStrength(halationStrength) == 0
          ? Ref<Allocation>()
          : makeHalationGlow(input, styled(settings, style, "halation-threshold"),
                             styled(settings, style, "halation-radius"),
                             launch.threads);
  const ToneSources sources = makeToneSources(styles);
  const Ref<Allocation> table =
      Allocation::create(Element::pixel(), 512, 0, USAGE_SCRIPT);
  FinishScript finish;
  {
    auto lock = script.lock();
    BindingsCleared cleared(script);
    // Bound one at a time, so that a single full-size blur image exists
    // before the first is handed to the module.
    script.set(var::blurLookupTexture1,
               fullSize(script, small.fine, w, h, launch));
    script.set(var::blurLookupTexture2,
               fullSize(script, small.wide, w, h, launch));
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
    script.launch(kSlotFilmBase, &input, &output, launch);
    // The style's 3-D LUT, before halation and grain. Strength 0 gives back
    // every byte: the stage is left out.
    if (style.lut && settings.lutStrength > 0.0f) {
      applyLut3d(*style.lut, settings.lutStrength, output, launch);
    }
    if (glow) {
      // The blur images are done with: free them before the glow's.
      script.clear(var::blurLookupTexture1);
      script.clear(var::blurLookupTexture2);
      finish.set(finishvar::halationStrength, halationStrength);
      finish.set(finishvar::halationGlow, fullSize(script, glow, w, h, launch));
      finish.launch(kSlotHalation, &output, &output, launch);
      finish.clear(finishvar::halationGlow);
    }
  }
  if (grainy) {
    setGrain(finish, grain, w, h);
    finish.launch(kSlotGrain, &output, &output, launch);
  }
  if (!alpha.empty()) restoreAlpha(output, alpha);
}

}  // namespace filmlook::look
