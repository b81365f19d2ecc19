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

  std::vector<double> Values;     // knot ordinates
  std::vector<double> Curvature;  // one sixth of the second derivative at each knot
  std::vector<double> Work;       // first differences, then the eliminated diagonal
  std::int32_t Capacity = 0;      // knots the arrays hold without growing
  std::int32_t PointCount = 0;    // knots of the current curve

 private:
  // The curve at x on the interval that ends at knot hi (the first knot at or after x).
  double ValueAt(double x, std::int32_t hi) const;
};
