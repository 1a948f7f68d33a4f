/*
 * Samples a tone curve at 511 half-level steps. sampleMonotoneCurve() works out one tangent per
 * control point, then evaluates the cubic of the interval around each sample and rounds it to a
 * byte.
 */
#include "look/monotone_curve.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace filmlook::look {
namespace {

// Tangents per Fritsch and Carlson (1980): the mean of the neighbouring
// secants where they have the same sign, 0 at a local extremum, and each
// interval's pair scaled back into the circle of radius 3 that keeps the
// cubic monotone between its ends.
std::vector<double> tangents(std::span<const ControlPoint> p) {
  // Needs at least two points, with x strictly increasing, as each secant divides by the step in
  // x.
  const size_t n = p.size();
  std::vector<double> secant(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) {
    secant[k] = (p[k + 1].y - p[k].y) / (p[k + 1].x - p[k].x);
  }
  std::vector<double> m(n);
  m[0] = secant[0];
  m[n - 1] = secant[n - 2];
  for (size_t k = 1; k + 1 < n; ++k) {
    const double a = secant[k - 1];
    const double b = secant[k];
    m[k] = (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0) ? (a + b) * 0.5 : 0.0;
  }
  for (size_t k = 0; k + 1 < n; ++k) {
    // A flat interval gets level tangents at both ends, which also avoids dividing by its zero
    // secant.
    if (secant[k] == 0.0) {
      m[k] = 0.0;
      m[k + 1] = 0.0;
      continue;
    }
    const double alpha = m[k] / secant[k];
    const double beta = m[k + 1] / secant[k];
    const double r2 = alpha * alpha + beta * beta;
    if (r2 > 9.0) {
      // Ratios 3 and 4 have radius 5, so tau = 0.6 brings them to 1.8 and 2.4, radius 3.
      const double tau = 3.0 / std::sqrt(r2);
      m[k] = tau * alpha * secant[k];
      m[k + 1] = tau * beta * secant[k];
    }
  }
  return m;
}

double evaluate(std::span<const ControlPoint> p, const std::vector<double>& m,
                double x) {
  if (x <= p.front().x) return p.front().y;
  if (x >= p.back().x) return p.back().y;
  // The returns above leave x strictly between the end points, so the search stops inside the
  // array.
  size_t k = 0;
  while (p[k + 1].x < x) ++k;
  const double h = p[k + 1].x - p[k].x;
  const double t = (x - p[k].x) / h;
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
  const double h10 = t3 - 2.0 * t2 + t;
  const double h01 = -2.0 * t3 + 3.0 * t2;
  const double h11 = t3 - t2;
  return h00 * p[k].y + h10 * h * m[k] + h01 * p[k + 1].y + h11 * h * m[k + 1];
}

}  // namespace

uint8_t levelToByte(double level) {
  // Negated so that NaN, which fails every comparison, also ends here.
  if (!(level > 0.0)) return 0;
  if (level >= 255.0) return 255;
  return static_cast<uint8_t>(std::floor(level + 0.5));
}

CurveSamples sampleMonotoneCurve(std::span<const ControlPoint> points) {
  CurveSamples out{};
  if (points.empty()) {
    const ControlPoint identity[] = {{0.0, 0.0}, {255.0, 255.0}};
    return sampleMonotoneCurve(identity);
  }
  if (points.size() == 1) {
    out.fill(levelToByte(points[0].y));
    return out;
  }
  const std::vector<double> m = tangents(points);
  for (size_t i = 0; i < out.size(); ++i) {
    // Sample 3 is the curve at level 1.5.
    out[i] = levelToByte(evaluate(points, m, static_cast<double>(i) * 0.5));
  }
  return out;
}

}  // namespace filmlook::look
