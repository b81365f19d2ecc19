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

  std::vector<double> Values;     // knot ordinates
  std::vector<double> Curvature;  // one sixth of the second derivative at each knot
  std::vector<double> Work;       // first differences, then the eliminated diagonal
  std::int32_t Capacity = 0;      // knots the arrays hold without growing
  std::int32_t PointCount = 0;    // knots of the current curve
};
