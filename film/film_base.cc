#include "film/film_base.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "film/film_constants.h"
#include "script/convert.h"

namespace filmlook::film {
namespace {

// Texel (x, y) of a blur image, y a picture row it holds:
// data + (y - firstRow) * stride + 4 * x.
const uint8_t* blurTexel(const Allocation* a, uint32_t x, uint32_t y) {
  const size_t row = static_cast<size_t>(y) -
                     static_cast<size_t>(static_cast<uint32_t>(a->firstRow()));
  return a->data() + row * static_cast<size_t>(a->stride()) +
         4 * static_cast<size_t>(x);
}

// Bytes R, G, B of a texel or element as unit values s * K.
void unitRgb(const uint8_t* p, float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(p[c]) * script::kUnit;
}

}  // namespace

float approxLog2(float d) {
  const uint32_t bits = std::bit_cast<uint32_t>(d);
  const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFFu) - 127;
  const float r = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  const float z = r - 1.5f;  // exact
  const float z2 = z * z;
  float s = k::kLog0 + z * k::kLog1;
  s = s + z2 * k::kLog2;
  s = s + (z * k::kLog3) * z2;
  s = s + z2 * (z2 * k::kLog4);
  s = s + z2 * ((z * k::kLog5) * z2);
  s = s + z2 * (z2 * (z2 * k::kLog6));
  return static_cast<float>(e) + s * k::kInvLn2;
}

float approxExp2(float e) {
  const int32_t i = script::toInt(e);
  // Not the floor: (-1, 0) gives 0 and a negative whole e gives e - 1.
  const int32_t n = (i < 0 && i > INT32_MIN) ? i - 1 : i;
  const float f = e - static_cast<float>(n);
  const float t = f * k::kExpScale;
  const float t2 = t * t;
  const float t3 = t * t2;
  const float t4 = t2 * t2;
  float w = t + 1.0f;
  w = w + t2 * 0.5f;
  w = w + t3 * k::kExp3;
  w = w + t4 * k::kExp4;
  // 2^n with biased exponent n + 127. Within [-125, 127) n lies in
  // [-126, 126]; beyond, the field saturates at 0 (zero) and 255 (infinity).
  const int32_t biased = n < -127 ? 0 : (n > 128 ? 255 : n + 127);
  const float pow2n = std::bit_cast<float>(static_cast<uint32_t>(biased) << 23);
  return pow2n * w;
}

float approxPow(float d) {
  float e = approxLog2(d) * k::kPowExponent;
  if (!(e > k::kPowFloor)) e = k::kPowFloor;
  return approxExp2(e);
}

Pixel film_base(const FilmBaseParams& p, Pixel in, uint32_t x, uint32_t y) {
  // Position relative to the centre, then the stretched squared distance.
  const float tx = script::indexToFloat(x) * p.overWm1 - 0.5f;
  const float ty = script::indexToFloat(y) * p.overHm1 - 0.5f;
  const float a = p.vignetteStretchFac1 * ty;
  const float b = p.vignetteStretchFac0 * tx;
  const float d = a * a + b * b;

  const float pw = approxPow(d);

  // Blur weight: smoothstep of 7d, from 0 at the centre to 1 at d = 1/7.
  const float q = script::clampUnit(d * 7.0f);
  const float sm = (q * q) * (3.0f + q * (-2.0f));
  const float keep = 1.0f - p.blurStrength * sm;

  const uint8_t inBytes[3] = {in.r, in.g, in.b};
  float ui[3], ua[3], ub[3];
  unitRgb(inBytes, ui);
  unitRgb(blurTexel(p.blurLookupTexture1, x, y), ua);
  unitRgb(blurTexel(p.blurLookupTexture2, x, y), ub);

  float c1[3];
  for (int c = 0; c < 3; ++c) {
    const float mix =
        ua[c] * (1.0f - p.blurBlend) + ub[c] * p.blurBlend;
    c1[c] = ui[c] * keep + (mix * p.blurStrength) * sm;
  }

  // Saturation around the channel mean.
  const float lum = ((c1[0] + c1[1]) + c1[2]) * k::kThird;
  const float base = lum - p.saturation * lum;

  // Vignette gain 1.15 (1 - 4.2 p), faded in by vignetteStrength.
  float h = 1.0f + pw * k::kGainSlope;
  h = h * k::kGainCentre;
  const float g =
      (1.0f - p.vignetteStrength) + h * p.vignetteStrength;

  // Tone curve: level v of channel c is byte c of texel 2v.
  const uint8_t* curve = p.curveLookupTexture->data();
  uint8_t outBytes[3];
  for (int c = 0; c < 3; ++c) {
    const float c2 = script::clampUnit(base + p.saturation * c1[c]);
    const uint8_t level = script::unitFloatToByte(c2 * g);
    outBytes[c] = curve[4 * (2 * static_cast<size_t>(level)) + c];
  }
  return Pixel{outBytes[0], outBytes[1], outBytes[2], 255};
}

void film_base_row(const FilmBaseParams& params, const RowLaunch* launch,
                   int32_t x1, int32_t x2) {
  if (x1 >= x2) return;
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  for (int32_t x = x1; x < x2; ++x) {
    Pixel px;
    std::memcpy(&px, in, sizeof px);
    const Pixel o = film_base(params, px, static_cast<uint32_t>(x), launch->y);
    std::memcpy(out, &o, sizeof o);
    in += 4;
    out += 4;
  }
}

}  // namespace filmlook::film
