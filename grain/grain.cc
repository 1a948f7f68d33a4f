/*
 * Turns settings and a frame size into a GrainParams, then adds noise to Pixels a row at a time.
 * makeGrainParams does the work shared by the frame; grain_row only reads the result, so rows may
 * run in any order. A row weighs hashed lattice values down to one mean per lattice column, weighs
 * those across for each pixel and scales the sum by the pixel's tone. Refused settings leave
 * columns null, which rowTaps, grainNoise and grain_row dereference, so checkGrain must come
 * before them.
 */
#include "grain/grain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "grain/grain_constants.h"
#include "script/convert.h"

namespace filmlook::grain {
namespace {

// The field's standard deviation at 2.5 pixels a lattice cell (measured
// over 512 x 512 pixels of the mono field), by which strength 1 gives
// kLevelsAtFullStrength levels.
constexpr float kFieldStd = 0.3093f;

// The response coefficients (a, b, c) of S(Y) = a + Y (b + Y c), the
// quadratic through (0, s), (255/2, m), (255, h) times `scale`: with u =
// Y / 255, s + u (4m - 3s - h) + u^2 (2s - 4m + 2h).
void responseCoefficients(const GrainSettings& s, float scale, float out[3]) {
  // The default response 0.2, 1, 0.1 gives 0.2, 3.3 and -3.4, and u = 0.5 gives back 0.2 + 1.65 -
  // 0.85 = 1.
  const float a = s.shadows;
  const float b = (4.0f * s.midtones - 3.0f * s.shadows) - s.highlights;
  const float c = (2.0f * s.shadows - 4.0f * s.midtones) + 2.0f * s.highlights;
  out[0] = a * scale;
  out[1] = (b * scale) / 255.0f;
  out[2] = (c * scale) / 65025.0f;
}

uint32_t fieldKey(uint32_t seed, uint32_t field) {
  // Hashing the field first keeps seed 0, field 1 apart from seed 1, field 0; a plain seed ^ field
  // would give both the same noise.
  return lowbias32(seed ^ lowbias32(field + 0x632BE5ABu));
}

}  // namespace

uint32_t lowbias32(uint32_t v) {
  v ^= v >> 16;
  v *= k::kMix1;
  v ^= v >> 15;
  v *= k::kMix2;
  v ^= v >> 16;
  return v;
}

uint32_t grainRowKey(uint32_t fieldKey, int32_t j) {
  // Unsigned, so a negative j wraps instead of overflowing: pixel row 0 already reads lattice row
  // -1.
  return lowbias32((static_cast<uint32_t>(j) * k::kRowStep) ^ fieldKey);
}

float grainValue(uint32_t rowKey, int32_t i) {
  const uint32_t h = lowbias32(static_cast<uint32_t>(i) + rowKey);
  return static_cast<float>(static_cast<int32_t>(h)) * k::kHashScale;
}

float splineIntegral(float s) {
  // Written so that a NaN also returns 0. The pieces below meet at their joints: 1/6 at s = -0.5
  // and 5/6 at 0.5.
  if (!(s > -1.5f)) return 0.0f;
  if (s >= 1.5f) return 1.0f;
  if (s < -0.5f) {
    const float u = s + 1.5f;
    return ((u * u) * u) * k::kSixth;
  }
  if (s > 0.5f) {
    const float u = 1.5f - s;
    return 1.0f - ((u * u) * u) * k::kSixth;
  }
  return (0.5f + s * 0.75f) - ((s * s) * s) * k::kThird;
}

int32_t axisTaps(float cellsPerPixel, float invCellsPerPixel, int32_t taps,
                 uint32_t pixel, float* weights) {
  // The right edge is the same product as the next pixel's left edge, so neighbours leave no gap.
  // At p = 0.4 pixel 3 covers 1.2 to 1.6: first is 0 and the weights are about 0.011, 0.578, 0.410
  // and 0.0004.
  const float left = script::indexToFloat(pixel) * cellsPerPixel;
  const float right = script::indexToFloat(pixel + 1) * cellsPerPixel;
  // The first spline whose support reaches past `left`: floor(left - 0.5),
  // left being >= 0.
  const int32_t first = script::toInt(left + 0.5f) - 1;
  for (int32_t t = 0; t < taps; ++t) {
    const float centre = static_cast<float>(first + t);
    const float w =
        splineIntegral(right - centre) - splineIntegral(left - centre);
    weights[t] = w * invCellsPerPixel;
  }
  return first;
}

int32_t rowTaps(const GrainParams& params, uint32_t y, int32_t* first,
                float* wy) {
  // Both axes have the same spacing, so the columns' tap count serves rows too. At p = 0.4 row 0
  // gives lattice row 2 no weight and keeps 3 of 4 taps; one always stays, because grain_row reads
  // wy[0] unasked.
  int32_t taps = params.columns->taps;
  *first = axisTaps(params.cellsPerPixel, params.invCellsPerPixel, taps, y, wy);
  while (taps > 1 && wy[taps - 1] == 0.0f) --taps;
  return taps;
}

GrainParams makeGrainParams(const GrainSettings& settings, int32_t width,
                            int32_t height, int32_t columns) {
  GrainParams p;
  p.settings = settings;
  p.width = width;
  p.height = height;
  const float longer = static_cast<float>(std::max(width, height));
  // 0 (refused) for a size that is not above 0 and finite; a spacing held
  // to the kernel's range otherwise, a product that overflows included.
  p.cellsPerPixel =
      settings.size > 0.0f && std::isfinite(settings.size)
          ? std::clamp(kCellsAcross / (settings.size * longer),
                       kMinCellsPerPixel, kMaxCellsPerPixel)
          : 0.0f;
  p.invCellsPerPixel = 1.0f / p.cellsPerPixel;
  for (uint32_t f = 0; f < 4; ++f) p.fieldKeys[f] = fieldKey(settings.seed, f);
  // Mono and colour weights with the field's variance kept: m^2 + c^2 = 1.
  const float m = 1.0f - settings.colour;
  const float c = settings.colour;
  // At colour 0.5 both weights become 0.5 / 0.7071 = 0.7071; plain halves would weaken the grain
  // by that factor. Colour 0 gives exactly 1 and 0, and grain_row compares with 0 to run a single
  // field.
  const float norm = std::sqrt(m * m + c * c);
  p.mono = c == 0.0f ? 1.0f : m / norm;
  p.colour = c == 0.0f ? 0.0f : c / norm;
  float coef[3];
  // At strength 1 the scale is 3584 / 0.3093, about 11587, so a field value of one deviation
  // becomes 3584, which is 14 levels in 1/256.
  responseCoefficients(
      settings, settings.strength * (256.0f * kLevelsAtFullStrength / kFieldStd),
      coef);
  p.a = coef[0];
  p.b = coef[1];
  p.c = coef[2];

  // The 0 of a refused size fails here, and a negative or huge width never reaches the allocation
  // in makeColumns.
  if (!(p.cellsPerPixel >= kMinCellsPerPixel &&
        p.cellsPerPixel <= kMaxCellsPerPixel) ||
      width <= 0 || height <= 0 || width > kMaxFrameSide ||
      height > kMaxFrameSide) {
    return p;  // no taps: refused by checkGrain
  }
  p.columns = makeColumns(p.cellsPerPixel, p.invCellsPerPixel,
                          columns < 0 ? width : std::min(columns, width));
  return p;
}

std::shared_ptr<const GrainAxis> makeColumns(float cellsPerPixel,
                                             float invCellsPerPixel,
                                             int32_t count) {
  auto axis = std::make_shared<GrainAxis>();
  axis->taps = static_cast<int32_t>(cellsPerPixel) + 4;
  axis->count = count;
  const auto n = static_cast<size_t>(count);
  const auto taps = static_cast<size_t>(axis->taps);
  axis->first.resize(n);
  axis->weights.resize(n * taps);
  std::vector<float> w(taps);
  for (size_t x = 0; x < n; ++x) {
    axis->first[x] = axisTaps(cellsPerPixel, invCellsPerPixel, axis->taps,
                              static_cast<uint32_t>(x), w.data());
    float sum = 0.0f;
    for (size_t t = 0; t < taps; ++t) {
      // Stored tap by tap, so that one load takes the same tap of neighbouring pixels: with 4000
      // columns, tap 2 of pixel 10 is at 8010.
      axis->weights[t * n + x] = w[t];
      sum = sum + std::abs(w[t]);
    }
    axis->weightSum = std::max(axis->weightSum, sum);
  }
  for (int k = 0; k < 5; ++k) {
    const size_t run = size_t{1} << k;
    // Runs start at every column, since a span may begin anywhere. first never decreases along x,
    // so last minus first is the whole spread.
    for (size_t x = 0; x + run <= n; ++x) {
      axis->widestSpread[k] = std::max(
          axis->widestSpread[k], axis->first[x + run - 1] - axis->first[x]);
    }
  }
  return axis;
}

bool grainIsNone(const GrainParams& params) {
  // S(Y) = a + Y (b + Y c) over Y in [0, 255] is at most max(a, S(255),
  // the vertex): none of them above 0 means no grain anywhere.
  const float a = params.a, b = params.b, c = params.c;
  const auto at = [&](float y) { return a + y * (b + y * c); };
  float top = std::max(a, at(255.0f));
  // Only a downward curve peaks between the ends. A response of 0, 1, 0 is 0 at both ends yet 1 at
  // the vertex, so testing the ends alone would miss its grain.
  if (c < 0.0f) {
    const float y = -b / (2.0f * c);
    if (y > 0.0f && y < 255.0f) top = std::max(top, at(y));
  }
  return !(top > 0.0f);
}

float grainNoise(const GrainParams& params, int field, uint32_t x,
                 uint32_t y) {
  const int32_t taps = params.columns->taps;
  std::vector<float> wx(static_cast<size_t>(taps)), wy(wx.size());
  const int32_t i0 = axisTaps(params.cellsPerPixel, params.invCellsPerPixel,
                              taps, x, wx.data());
  int32_t j0 = 0;
  const int32_t rows = rowTaps(params, y, &j0, wy.data());
  float n = 0.0f;
  for (int32_t s = 0; s < taps; ++s) {
    // The lattice column's mean over the row, then its weight in the pixel.
    float column = 0.0f;
    for (int32_t t = 0; t < rows; ++t) {
      const float g =
          grainValue(grainRowKey(params.fieldKeys[field], j0 + t), i0 + s);
      column = t == 0 ? wy[t] * g : column + wy[t] * g;
    }
    n = s == 0 ? wx[s] * column : n + wx[s] * column;
  }
  return n;
}

namespace {

// Pixels per chunk of a span: the lattice columns of one chunk fit in
// kChunkColumns.
constexpr int32_t kChunk = 128;
// The widest chunk, at 16 cells a pixel, needs 127 * 16 + 20 = 2052 of these 2072 places.
constexpr int32_t kChunkColumns =
    kChunk * static_cast<int32_t>(kMaxCellsPerPixel) + 24;

}  // namespace

void grain_row(const GrainParams& params, const RowLaunch* launch, int32_t x1,
               int32_t x2) {
  if (x1 >= x2) return;
  const GrainAxis& cols = *params.columns;
  const int32_t taps = cols.taps;
  float wy[static_cast<int32_t>(kMaxCellsPerPixel) + 4];
  int32_t j0 = 0;
  const int32_t rows = rowTaps(params, launch->y, &j0, wy);
  const int fields = params.colour == 0.0f ? 1 : 4;
  uint32_t rowKeys[4][static_cast<int32_t>(kMaxCellsPerPixel) + 4];
  for (int f = 0; f < fields; ++f) {
    for (int32_t t = 0; t < rows; ++t) {
      rowKeys[f][t] = grainRowKey(params.fieldKeys[f], j0 + t);
    }
  }
  // The buffers begin at column x1, while the taps are indexed by the frame's column x.
  const uint8_t* in = static_cast<const uint8_t*>(launch->in);
  uint8_t* out = static_cast<uint8_t*>(launch->out);
  float columns[4][kChunkColumns];
  for (int32_t c0 = x1; c0 < x2; c0 += kChunk) {
    const int32_t c1 = std::min(x2, c0 + kChunk);
    // Each lattice column's mean over the row.
    const int32_t base = cols.first[c0];
    const int32_t count = cols.first[c1 - 1] + taps - base;
    for (int f = 0; f < fields; ++f) {
      for (int32_t i = 0; i < count; ++i) {
        // Neighbouring pixels share these means: at p = 0.4 a full chunk needs about 55 columns,
        // not 128 * 4 separate ones.
        float column = wy[0] * grainValue(rowKeys[f][0], base + i);
        for (int32_t t = 1; t < rows; ++t) {
          column = column + wy[t] * grainValue(rowKeys[f][t], base + i);
        }
        columns[f][i] = column;
      }
    }
    for (int32_t x = c0; x < c1; ++x) {
      const int32_t at = cols.first[x] - base;
      float n[4];
      for (int f = 0; f < fields; ++f) {
        float v = cols.weights[x] * columns[f][at];
        for (int32_t t = 1; t < taps; ++t) {
          v = v + cols.weights[static_cast<size_t>(t) * cols.count + x] *
                      columns[f][at + t];
        }
        n[f] = v;
      }
      uint8_t px[4];
      // The whole pixel is copied before any byte is written, so in and out may be the same, and
      // the tone comes from the original channels.
      std::memcpy(px, in, 4);
      const int32_t luma = (px[0] + 2 * px[1] + px[2] + 2) >> 2;
      const float y = static_cast<float>(luma);
      float tone = params.a + y * (params.b + y * params.c);
      // The quadratic can dip below 0 between its three points, where a negative tone would turn
      // the grain's sign around.
      if (!(tone > 0.0f)) tone = 0.0f;
      for (int ch = 0; ch < 3; ++ch) {
        const float nc = fields == 1
                             ? n[0]
                             : n[0] * params.mono + n[ch + 1] * params.colour;
        // A product of 300.7 gives (300 + 128) >> 8 = 1 and -300.7 gives -172 >> 8 = -1. The clamp
        // below acts on an int, before narrowing: 250 + 14 ends at 255 instead of wrapping to 8.
        const int32_t d = (script::toInt(nc * tone) + 128) >> 8;
        px[ch] = static_cast<uint8_t>(std::clamp(px[ch] + d, 0, 255));
      }
      std::memcpy(out, px, 4);
      in += 4;
      out += 4;
    }
  }
}

}  // namespace filmlook::grain
