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
  // Where points fall on a curve of `knots` knots: each point's interval and its offset into
  // it, as Evaluate finds them (a knot itself lies on the interval to its left, a point before
  // the curve on the first interval, one past it on the last). They depend on the knot count
  // alone, so points that recur on curves of one size are located once. knots >= 3.
  struct TPlaces {
    std::int32_t Knots = 0;
    std::vector<std::int32_t> Interval;
    std::vector<double> Offset;
  };
  static void Locate(std::span<const double> xs, std::int32_t knots, TPlaces& places);
  // out[k] = Evaluate(xs[k]) for the points places were located from, to the bit: each
  // interval's terms are worked out once, by the very operations Evaluate uses, and no
  // branch is left for a predictor to miss. places.Knots must be PointCount.
  void EvaluateAt(const TPlaces& places, std::span<double> out);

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
  std::vector<double> Linear, Square, Cube;  // each interval's terms, for EvaluateAt

  // The curve at x on the interval that ends at knot hi (the first knot at or after x).
  double ValueAt(double x, std::int32_t hi) const;
};
