// Natural cubic spline over knots spaced one unit apart, for resampling DAC bytes
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class TSpline {
 public:
  TSpline();

  // Computes the curve through points (knot k at x = k). Needs at least three points.
  void Build(std::span<const double> points);
  // Value of the curve at x; outside the knots the end cubics continue.
  double Evaluate(double x) const;
  // The same value as Evaluate(x), for x that never decrease from one call to the next: the
  // interval search walks on from knot, where the previous call left it (start it at 0),
  // instead of bisecting afresh for each of the many points of one block.
  double EvaluateRising(double x, std::int32_t& knot) const;
  // put(Evaluate(xOf(k))) for k = first .. last, whose x never decrease. The terms of an
  // interval's cubic are worked out once for all the points that fall on it, by the very
  // operations Evaluate uses, so each value is the same to the bit.
  template <class TXOf, class TPut>
  void EvaluateRun(int first, int last, TXOf xOf, TPut put) const;

  std::vector<double> Values;     // knot ordinates
  std::vector<double> Curvature;  // one sixth of the second derivative at each knot
  std::vector<double> Work;       // first differences, then the eliminated diagonal
  std::int32_t Capacity = 0;      // knots the arrays hold without growing
  std::int32_t PointCount = 0;    // knots of the current curve

 private:
  // Diagonal(k) and Reciprocal(k) = 1 / Diagonal(k) of the eliminated system, k = 1 .. n - 1.
  void ExtendDiagonal(std::int32_t n);

  std::vector<double> Diagonal;
  std::vector<double> Reciprocal;

  // The curve at x on the interval that ends at knot hi (the first knot at or after x).
  double ValueAt(double x, std::int32_t hi) const;
};

// Inline: a block evaluates 273 points, and the call itself would cost as much as the cubic.
inline double TSpline::EvaluateRising(double x, std::int32_t& knot) const {
  // The first knot at or after x, or the last knot: where the bisection of Evaluate ends.
  const std::int32_t last = PointCount - 1;
  std::int32_t hi = knot;
  while (hi < last && !(static_cast<double>(hi) >= x)) ++hi;
  knot = hi;
  return ValueAt(x, hi);
}

inline double TSpline::ValueAt(double x, std::int32_t lo) const {
  const std::int32_t i = lo > 0 ? lo - 1 : 0;
  const double t = x - static_cast<double>(i);
  const double y0 = Values[static_cast<std::size_t>(i)];
  const double y1 = Values[static_cast<std::size_t>(i) + 1];
  const double z0 = Curvature[static_cast<std::size_t>(i)];
  const double z1 = Curvature[static_cast<std::size_t>(i) + 1];
  return y0 + t * ((y1 - y0 - (2.0 * z0 + z1)) + t * (3.0 * z0 + t * (z1 - z0)));
}

template <class TXOf, class TPut>
void TSpline::EvaluateRun(int first, int last, TXOf xOf, TPut put) const {
  const std::int32_t lastKnot = PointCount - 1;
  std::int32_t hi = 0;
  std::int32_t interval = -1;
  double y0 = 0.0, linear = 0.0, square = 0.0, cube = 0.0, start = 0.0;
  for (int k = first; k <= last; ++k) {
    const double x = xOf(k);
    while (hi < lastKnot && !(static_cast<double>(hi) >= x)) ++hi;
    const std::int32_t i = hi > 0 ? hi - 1 : 0;
    if (i != interval) {
      // ValueAt's terms, grouped as it groups them.
      interval = i;
      const auto at = static_cast<std::size_t>(i);
      const double y1 = Values[at + 1];
      const double z0 = Curvature[at];
      const double z1 = Curvature[at + 1];
      y0 = Values[at];
      linear = y1 - y0 - (2.0 * z0 + z1);
      square = 3.0 * z0;
      cube = z1 - z0;
      start = static_cast<double>(i);
    }
    const double t = x - start;
    put(y0 + t * (linear + t * (square + t * cube)));
  }
}
