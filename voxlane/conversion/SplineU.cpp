// Natural cubic spline over knots spaced one unit apart, for resampling DAC bytes
#include "SplineU.h"

#include <algorithm>
#include <cassert>

namespace {
constexpr std::int32_t kInitialCapacity = 300;
}

TSpline::TSpline()
    : Values(kInitialCapacity),
      Curvature(kInitialCapacity + 1),
      Work(kInitialCapacity + 1),
      Capacity(kInitialCapacity) {}

void TSpline::Build(std::span<const double> points) {
  const auto n = static_cast<std::int32_t>(points.size());
  PointCount = n;
  if (n > Capacity) {
    Values.resize(static_cast<std::size_t>(n));
    Curvature.resize(static_cast<std::size_t>(n) + 1);
    Work.resize(static_cast<std::size_t>(n) + 1);
    Capacity = n;
  }
  if (n < 3) return;  // no interior knot: nothing to solve

  double* y = Values.data();
  double* z = Curvature.data();
  double* w = Work.data();
  for (std::int32_t k = 0; k < n; ++k) y[k] = points[static_cast<std::size_t>(k)];
  // Natural ends: no curvature at the first and the last knot.
  z[0] = 0.0;
  z[n - 1] = 0.0;
  for (std::int32_t k = 1; k < n; ++k) w[k] = y[k] - y[k - 1];

  // Tridiagonal system z(k-1) + 4 z(k) + z(k+1) = second difference of y, solved in place:
  // w holds first differences until the elimination overwrites them with the diagonal.
  // The diagonal and its reciprocals depend on k alone, so they come from a table made with
  // the very same operations, and only the chain through z is left for each block.
  ExtendDiagonal(n);
  const double* d = Diagonal.data();
  const double* r = Reciprocal.data();
  z[1] = (w[2] - w[1]) - z[0];
  w[1] = d[1];
  for (std::int32_t k = 1; k <= n - 3; ++k) {
    z[k + 1] = (w[k + 2] - w[k + 1]) - z[k] * r[k];
    w[k + 1] = d[k + 1];
  }
  for (std::int32_t k = n - 2; k >= 1; --k) z[k] = (z[k] - z[k + 1]) / d[k];
}

void TSpline::ExtendDiagonal(std::int32_t n) {
  const auto want = static_cast<std::size_t>(n);
  if (Diagonal.size() >= want) return;
  if (Diagonal.empty()) {
    Diagonal = {0.0, 4.0};
    Reciprocal = {0.0};
  }
  while (Diagonal.size() < want) {
    const std::size_t k = Diagonal.size() - 1;
    const double t = 1.0 / Diagonal[k];
    Reciprocal.push_back(t);
    Diagonal.push_back(4.0 - t);
  }
}

double TSpline::ValueAt(double x, std::int32_t hi) const {
  const std::int32_t i = hi > 0 ? hi - 1 : 0;
  const double t = x - static_cast<double>(i);
  const double y0 = Values[static_cast<std::size_t>(i)];
  const double y1 = Values[static_cast<std::size_t>(i) + 1];
  const double z0 = Curvature[static_cast<std::size_t>(i)];
  const double z1 = Curvature[static_cast<std::size_t>(i) + 1];
  return y0 + t * ((y1 - y0 - (2.0 * z0 + z1)) + t * (3.0 * z0 + t * (z1 - z0)));
}

double TSpline::Evaluate(double x) const {
  // An interior knot x = k is evaluated on the interval to its left (t = 1).
  std::int32_t lo = 0;
  std::int32_t hi = PointCount - 1;
  while (hi > lo) {
    const std::int32_t mid = (lo + hi) / 2;
    if (static_cast<double>(mid) >= x)
      hi = mid;
    else
      lo = mid + 1;
  }
  return ValueAt(x, lo);
}

void TSpline::Locate(std::span<const double> xs, std::int32_t knots, TPlaces& places) {
  const std::int32_t last = knots - 1;
  const double top = static_cast<double>(last);
  places.Knots = knots;
  places.Interval.resize(xs.size());
  places.Offset.resize(xs.size());
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const double x = xs[k];
    // x is held to [-1, last] before the conversion, which a NaN leaves at last.
    const double held = std::max(-1.0, std::min(top, x));
    auto i = static_cast<std::int32_t>(held);
    if (static_cast<double>(i) == held) --i;
    i = std::clamp(i, 0, last - 1);
    places.Interval[k] = i;
    places.Offset[k] = x - static_cast<double>(i);
  }
}

void TSpline::EvaluateAt(const TPlaces& places, std::span<double> out) {
  assert(places.Knots == PointCount);  // else the intervals could lie past the curve's knots
  const auto intervals = static_cast<std::size_t>(PointCount - 1);
  if (Linear.size() < intervals) {
    Linear.resize(intervals);
    Square.resize(intervals);
    Cube.resize(intervals);
  }
  const double* y = Values.data();
  const double* z = Curvature.data();
  double* linear = Linear.data();
  double* square = Square.data();
  double* cube = Cube.data();
  // ValueAt's terms, grouped as it groups them.
  for (std::size_t i = 0; i < intervals; ++i) {
    linear[i] = y[i + 1] - y[i] - (2.0 * z[i] + z[i + 1]);
    square[i] = 3.0 * z[i];
    cube[i] = z[i + 1] - z[i];
  }
  const std::int32_t* interval = places.Interval.data();
  const double* offset = places.Offset.data();
  const std::size_t count = std::min(out.size(), places.Interval.size());
  for (std::size_t k = 0; k < count; ++k) {
    const auto at = static_cast<std::size_t>(interval[k]);
    const double t = offset[k];
    out[k] = y[at] + t * (linear[at] + t * (square[at] + t * cube[at]));
  }
}
