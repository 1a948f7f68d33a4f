// Colour through lcms2: which pictures are sRGB already, and conversion to
// sRGB from an embedded ICC profile.
//
// Transforms are 8-bit RGBA in and out with the alpha byte copied
// (cmsFLAGS_COPY_ALPHA) and the 1-pixel cache off (cmsFLAGS_NOCACHE, so a
// transform's result never depends on the pixel before); otherwise lcms2's
// default optimisation, as its jpgicc runs: the transform is precalculated
// into curves and a lattice once, and every pixel is then evaluated from
// them in integers. The same library build gives the same bytes for the
// same profile, whatever the thread or the picture's division.
#include <lcms2.h>

#include <memory>
#include <optional>
#include <string>

#include "imageio/imageio.h"
#include "imageio/internal.h"

namespace filmlook::imageio {
namespace {

constexpr cmsUInt32Number kFlags = cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE;

struct ContextFree {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDelete {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Context = std::unique_ptr<_cmsContext_struct, ContextFree>;
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformDelete>;

// lcms2 reports a bad profile through a handler; its own context keeps the
// report to this call (none goes to standard error), and a null result is
// the failure.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

struct ToSrgb {
  Context context;
  Transform transform;
  std::string refusal;  // why there is no transform
};

ToSrgb transformToSrgb(const std::vector<uint8_t>& icc) {
  ToSrgb t;
  t.context.reset(cmsCreateContext(nullptr, nullptr));
  if (!t.context) {
    t.refusal = "out of memory";
    return t;
  }
  cmsContext ctx = t.context.get();
  cmsSetLogErrorHandlerTHR(ctx, quiet);
  const Profile from(cmsOpenProfileFromMemTHR(
      ctx, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!from) {
    t.refusal = "lcms2 cannot read it";
    return t;
  }
  if (cmsGetColorSpace(from.get()) != cmsSigRgbData) {
    t.refusal = "it does not describe RGB";
    return t;
  }
  const Profile srgb(cmsCreate_sRGBProfileTHR(ctx));
  t.transform.reset(cmsCreateTransformTHR(ctx, from.get(), TYPE_RGBA_8,
                                          srgb.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, kFlags));
  if (!t.transform) t.refusal = "lcms2 cannot convert from it";
  return t;
}

// True when `t` moves no colour of a 9 x 9 x 9 lattice (0, 32, ..., 224,
// 255 on each channel) by more than a level: the profile is sRGB's own, or
// one that differs only in how its curves are stored.
bool keepsColours(const ToSrgb& t) {
  constexpr int kSteps = 9;
  uint8_t in[kSteps * kSteps * kSteps * 4];
  uint8_t out[sizeof in];
  size_t i = 0;
  for (int r = 0; r < kSteps; ++r) {
    for (int g = 0; g < kSteps; ++g) {
      for (int b = 0; b < kSteps; ++b) {
        for (int v : {r, g, b}) {
          in[i++] = static_cast<uint8_t>(v == kSteps - 1 ? 255 : v * 32);
        }
        in[i++] = 255;
      }
    }
  }
  cmsDoTransform(t.transform.get(), in, out, kSteps * kSteps * kSteps);
  for (size_t k = 0; k < sizeof in; ++k) {
    if (std::abs(int{in[k]} - int{out[k]}) > 1) return false;
  }
  return true;
}

std::vector<uint8_t> srgbProfileBytes() {
  const Context ctx(cmsCreateContext(nullptr, nullptr));
  const Profile srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
  cmsUInt32Number size = 0;
  if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &size)) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(srgb.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

// The parameters of lcms2's curve type 4 (IEC 61966-2.1 form):
// Y = (aX + b)^g for X >= d, Y = cX below.
struct Curve4 {
  double g, a, b, c, d;
};

std::optional<Curve4> curveOf(int transfer) {
  switch (transfer) {
    case 13:  // IEC 61966-2.1, sRGB
      return Curve4{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    case 1:   // BT.709
    case 6:   // BT.601
    case 14:  // BT.2020, 10 bits
    case 15:  // BT.2020, 12 bits
      return Curve4{1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    case 4:  // gamma 2.2
      return Curve4{2.2, 1, 0, 0, 0};
    case 5:  // gamma 2.8
      return Curve4{2.8, 1, 0, 0, 0};
    case 8:  // linear
      return Curve4{1, 1, 0, 0, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace

namespace internal {

std::optional<std::vector<uint8_t>> iccFromNclx(const NclxColour& nclx) {
  const std::optional<Curve4> curve = curveOf(nclx.transfer);
  if (!curve) return std::nullopt;
  const Context ctx(cmsCreateContext(nullptr, nullptr));
  if (!ctx) return std::nullopt;
  cmsSetLogErrorHandlerTHR(ctx.get(), quiet);
  const double params[5] = {curve->g, curve->a, curve->b, curve->c, curve->d};
  cmsToneCurve* tone = cmsBuildParametricToneCurve(ctx.get(), 4, params);
  if (!tone) return std::nullopt;
  cmsToneCurve* curves[3] = {tone, tone, tone};
  const cmsCIExyY white = {nclx.white[0], nclx.white[1], 1.0};
  const cmsCIExyYTRIPLE primaries = {{nclx.red[0], nclx.red[1], 1.0},
                                     {nclx.green[0], nclx.green[1], 1.0},
                                     {nclx.blue[0], nclx.blue[1], 1.0}};
  const Profile profile(
      cmsCreateRGBProfileTHR(ctx.get(), &white, &primaries, curves));
  cmsFreeToneCurve(tone);
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace internal

ProfileKind profileKind(const Metadata& meta) {
  if (meta.icc.empty()) return ProfileKind::kNone;
  const ToSrgb t = transformToSrgb(meta.icc);
  if (!t.transform) return ProfileKind::kOther;
  return keepsColours(t) ? ProfileKind::kSrgb : ProfileKind::kOther;
}

std::optional<std::string> convertToSrgb(Image& image) {
  if (image.meta.icc.empty() || !image.pixels) return std::nullopt;
  const ToSrgb t = transformToSrgb(image.meta.icc);
  if (!t.transform) {
    return "its ICC profile was not used (" + t.refusal +
           "): colours left as they are";
  }
  if (keepsColours(t)) return std::nullopt;  // sRGB already: left as it is
  Allocation& pixels = *image.pixels;
  const auto width = static_cast<cmsUInt32Number>(pixels.width());
  const auto stride = static_cast<cmsUInt32Number>(pixels.stride());
  cmsDoTransformLineStride(t.transform.get(), pixels.data(), pixels.data(),
                           width, static_cast<cmsUInt32Number>(pixels.rows()),
                           stride, stride, 0, 0);
  image.meta.icc = srgbProfileBytes();
  return std::nullopt;
}

}  // namespace filmlook::imageio
