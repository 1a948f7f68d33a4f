// grain: film grain added to a picture. The grain is a band-limited noise
// field fixed to the frame: lattice values from a counter-based hash of the
// seed and the lattice point, joined by quadratic B-splines, and each pixel
// takes the field's exact mean over the square it covers. Its lattice
// spacing is a share of the frame's longer side, so the grain depends only
// on the seed and the position in the frame: a picture rendered large and
// area-averaged down has the statistics of the same picture rendered small.
//
// Per element (x, y) of a W x H frame, with p the lattice cells per pixel:
//
//   pixel x covers lattice columns [float(x) * p, float(x + 1) * p], row y
//   likewise; the field's mean there is
//     n = sum_j wy_j * sum_i wx_i * g(i, j)
//   with wx_i = (Q(right - i) - Q(left - i)) * (1 / p), Q the integral of
//   the quadratic B-spline centred on 0, and g(i, j) in [-1, 1) from the
//   hash (grainValue below);
//   Y = (R + 2 G + B + 2) >> 2, the tone the grain follows;
//   S = max(0, A + Y * (B + Y * C)), the tone response in 1/256 level
//   (GrainParams: the quadratic through the settings' response at black,
//   mid-grey and white, times the strength);
//   per channel: d = (toInt(n_c * S) + 128) >> 8, the grain in whole levels
//   (toInt truncates toward zero, so as often up as down; >> is arithmetic),
//   and out = clamp(byte + d, 0, 255): the grain rounds to nearest and
//   never shifts the mean; alpha is kept.
//
// Mono grain takes one field for every channel; colour grain mixes it with
// one field per channel, n_c = n * mono + n'_c * colour.
//
// Arithmetic is single precision, one rounding per operation in the order
// written (no fused multiply-add; build with -ffp-contract=off) and integer
// hashing, so the bytes depend on nothing but the parameters and (x, y):
// not on threads, spans, bands or the instruction set.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/types.h"

namespace filmlook::grain {

// Lattice cells across the frame's longer side at grain size 1: about 2.5
// pixels a cell on a 4000-pixel photo.
inline constexpr float kCellsAcross = 1600.0f;
// The most lattice cells a pixel spans. Frames whose longer side is below
// kCellsAcross / (size * kMaxCellsPerPixel) (100 pixels at size 1) get the
// grain of a frame of that size, whose mean over a pixel is then below half
// a level.
inline constexpr float kMaxCellsPerPixel = 16.0f;
// The fewest lattice cells a pixel spans: a cell of 256 pixels. A pixel's
// weights are differences of the spline's integral at its two edges over
// the cell share p, so their rounding grows as 1 / p: from this spacing up
// the first pixels' weights sum to 1 within 4 x 10^-5, while at 3 x 10^-8
// cells a pixel they summed to anything from 0 to 3.9, no mean at all. Frames whose longer side is beyond
// kCellsAcross / (size * kMinCellsPerPixel) (409600 pixels at size 1, far
// past any picture the look makes at sizes up to 4) get the grain of a
// frame of that size.
inline constexpr float kMinCellsPerPixel = 1.0f / 256.0f;
// The longest frame side the grain takes. A pixel's edges x p and (x + 1) p
// are rounded to float, so its weights sum to 1 within about x 2^-23: 1.008
// at 65536, 1.124 at this side, and the grain in 1/256 level stays below
// 2^27 (checkGrain).
inline constexpr int32_t kMaxFrameSide = 1 << 20;
// Standard deviation, in levels, of the grain of strength 1 at a mid-tone
// with a tone response of 1, on a frame of 4000 pixels at size 1.
inline constexpr float kLevelsAtFullStrength = 14.0f;

// What a grain pass is asked for, in the look's terms.
struct GrainSettings {
  float strength = 0.0f;  // 0 none .. 1 strong
  float size = 1.0f;      // lattice spacing, times the default
  float colour = 0.0f;    // 0 mono .. 1 colour
  uint32_t seed = 0;
  // Tone response: the strength at black, mid-grey and white, joined by
  // the quadratic through the three; clamped at 0 between.
  float shadows = 0.2f;
  float midtones = 1.0f;
  float highlights = 0.1f;
};

// Taps of one axis: for each pixel, its first lattice index and `taps`
// weights, weight t of pixel k at weights[t * count + k].
struct GrainAxis {
  int32_t taps = 0;
  int32_t count = 0;
  std::vector<int32_t> first;
  std::vector<float> weights;
  // The largest sum of |weight| over one pixel's taps: the most a pixel's
  // mean can weigh values of magnitude below 1.
  float weightSum = 0.0f;
  // widestSpread[k]: the most first[x + 2^k - 1] - first[x] over the runs
  // of 2^k whole pixels (0 where there are none): whether a vector of 2^k
  // lanes always finds its columns within one vector.
  int32_t widestSpread[5] = {};
};

// Everything a grain row needs, built once per frame by makeGrainParams.
struct GrainParams {
  GrainSettings settings;  // what the parameters were made from
  int32_t width = 0;       // the frame
  int32_t height = 0;
  float cellsPerPixel = 0.0f;  // p
  float invCellsPerPixel = 0.0f;
  uint32_t fieldKeys[4] = {};  // mono field, then the R, G, B fields
  float mono = 1.0f;           // weight of the mono field
  float colour = 0.0f;         // weight of the channel fields; 0: mono only
  // Tone response S(Y) = max(0, a + Y * (b + Y * c)) in 1/256 level.
  float a = 0.0f, b = 0.0f, c = 0.0f;
  // The first columns of the frame; shared, since parameters that differ
  // in nothing but the strength or seed have the same taps.
  std::shared_ptr<const GrainAxis> columns;
};

// The parameters of `settings` on a width x height frame, with the taps of
// its first `columns` columns (all of them when negative; a launch covers
// no more). The lattice spacing is held to [kMinCellsPerPixel,
// kMaxCellsPerPixel]. A frame of 0 or less a side or longer than
// kMaxFrameSide, or a size that is not above 0 and finite, give parameters
// checkGrain refuses.
GrainParams makeGrainParams(const GrainSettings& settings, int32_t width,
                            int32_t height, int32_t columns = -1);

// The taps of columns 0 .. count - 1 at `cellsPerPixel` (kMinCellsPerPixel
// <= p <= kMaxCellsPerPixel) lattice cells a pixel: what makeGrainParams puts in
// GrainParams::columns.
std::shared_ptr<const GrainAxis> makeColumns(float cellsPerPixel,
                                             float invCellsPerPixel,
                                             int32_t count);

// True when the grain leaves every pixel as it is (strength 0 or a response
// of 0 at every level).
bool grainIsNone(const GrainParams& params);

// The cumulative quadratic B-spline: 0 below -1.5, 1 above 1.5.
float splineIntegral(float s);

// The taps of one pixel along an axis: first lattice index and `taps`
// weights (taps = floor(p) + 4, some of them 0).
int32_t axisTaps(float cellsPerPixel, float invCellsPerPixel, int32_t taps,
                 uint32_t pixel, float* weights);

// The lattice rows of pixel row y: the first in *first, their weights in
// wy; returns how many, the taps of axisTaps without trailing zero weights.
int32_t rowTaps(const GrainParams& params, uint32_t y, int32_t* first,
                float* wy);

// The hash of a lattice point: lowbias32(i + rowKey(j)), rowKey(j) =
// lowbias32(j * 0x9E3779B9 ^ key), all modulo 2^32.
uint32_t lowbias32(uint32_t v);
uint32_t grainRowKey(uint32_t fieldKey, int32_t j);
// g(i, j) of a row key: the hash as int32 times 2^-31, in [-1, 1).
float grainValue(uint32_t rowKey, int32_t i);

// The mono field's mean over pixel (x, y), n above (for tests and the
// statistics of the field).
float grainNoise(const GrainParams& params, int field, uint32_t x, uint32_t y);

// Row function: columns x1 .. x2 - 1 of row launch->y of the frame, Pixels
// from launch->in to launch->out (which may be the same). The caller holds
// 0 <= x1, x2 <= params.width and launch->y < params.height (checkGrain).
void grain_row(const GrainParams& params, const RowLaunch* launch, int32_t x1,
               int32_t x2);

}  // namespace filmlook::grain
