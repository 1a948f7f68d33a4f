// Tone curves through control points, sampled at every level and half level.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace filmlook::look {

// One channel's curve, sampled as the style tables hold it: texel 2v is the
// output for level v, texel 2v + 1 the output half-way to level v + 1. Only
// the even samples reach a picture; the odd ones keep the table readable.
using CurveSamples = std::array<uint8_t, 511>;

struct ControlPoint {
  double x;  // input level, 0 to 255
  double y;  // output level, 0 to 255
};

// Samples the piecewise cubic Hermite curve through `points` (x strictly
// increasing; none gives the identity) with Fritsch-Carlson tangents:
// between two points the curve never leaves the range of their outputs, so
// a rising set of points gives a rising curve, and a peak stays a peak
// without overshoot. Left of the first point and right of the last the
// curve is flat. Two points give a straight line. Each sample is rounded to
// the nearest level. Only IEEE basic operations (+ - * / sqrt) are used, so
// the samples are the same on every machine.
CurveSamples sampleMonotoneCurve(std::span<const ControlPoint> points);

// A level on the 0 to 255 scale rounded to the nearest byte; below 0 and NaN
// give 0, above 255 gives 255.
uint8_t levelToByte(double level);

}  // namespace filmlook::look
