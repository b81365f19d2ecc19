// Cubic spline and the DAC resampling that uses it: 273 samples per tick advance
#include "conversion/SplineU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "conversion/StateConvU.h"

namespace {

TEST(Spline, NaturalCurveThroughThreeKnots) {
  TSpline spline;
  const std::vector<double> knots = {0.0, 1.0, 0.0};
  spline.Build(knots);
  EXPECT_DOUBLE_EQ(spline.Curvature[1], -0.5);
  EXPECT_DOUBLE_EQ(spline.Evaluate(0.5), 0.6875);
  EXPECT_DOUBLE_EQ(spline.Evaluate(1.0), 1.0);
  EXPECT_DOUBLE_EQ(spline.Evaluate(1.5), 0.6875);
}

TEST(Spline, StraightLinesStayStraightAndTheEndsContinue) {
  TSpline spline;
  std::vector<double> knots;
  for (int k = 0; k < 12; ++k) knots.push_back(3.0 * k - 7.0);
  spline.Build(knots);
  for (double x : {0.0, 0.25, 3.0, 5.5, 11.0, -1.0, 12.5}) EXPECT_NEAR(spline.Evaluate(x), 3.0 * x - 7.0, 1e-9) << x;
}

TEST(Spline, GrowsForLongBlocksAndNeverShrinks) {
  TSpline spline;
  EXPECT_EQ(spline.Capacity, 300);
  spline.Build(std::vector<double>(402, 1.0));
  EXPECT_EQ(spline.Capacity, 402);
  EXPECT_EQ(spline.Curvature.size(), 403u);
  spline.Build(std::vector<double>(10, 1.0));
  EXPECT_EQ(spline.Capacity, 402);
  EXPECT_EQ(spline.PointCount, 10);
}

class DacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.OptDacToWave = true;
    s.Start(120);
    s.Dac.Active = true;
  }
  // One tick advance with these DAC bytes; returns the block it appended.
  std::vector<std::int16_t> Block(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) s.Dac.Append(b);
    const std::size_t first = s.Wave.Count();
    s.Tick = next_++;
    s.AdvanceTick();
    std::vector<std::int16_t> out;
    for (std::size_t i = first; i < s.Wave.Count(); ++i) out.push_back(s.Wave.Sample(i));
    EXPECT_TRUE(s.Dac.Samples.empty());
    return out;
  }
  TStateConv s;
  std::uint32_t next_ = 1;
};

TEST_F(DacTest, FewerThanFiveBytesGiveSilenceAndResetTheKnot) {
  Block(std::vector<std::uint8_t>(10, 0xFF));
  for (int n = 0; n <= 4; ++n) {
    const std::vector<std::int16_t> block = Block(std::vector<std::uint8_t>(static_cast<std::size_t>(n), 0xFF));
    EXPECT_EQ(block, std::vector<std::int16_t>(273, 0)) << n << " bytes";
    EXPECT_EQ(s.LastDacKnot, 0.0);
  }
}

TEST_F(DacTest, MidScaleBytesAfterSilenceAreSilent) {
  EXPECT_EQ(Block(std::vector<std::uint8_t>(5, 0x80)), std::vector<std::int16_t>(273, 0));
}

TEST_F(DacTest, ASustainedLevelHasNoDipAtTheBlockBoundary) {
  Block(std::vector<std::uint8_t>(10, 0xFF));
  EXPECT_EQ(s.LastDacKnot, 32512.0);  // unscaled
  EXPECT_EQ(Block(std::vector<std::uint8_t>(10, 0xFF)), std::vector<std::int16_t>(273, 26009));
}

TEST_F(DacTest, TheLastSampleIsTheLastByteScaled) {
  const std::vector<std::int16_t> rising = Block(std::vector<std::uint8_t>(10, 0xFF));
  EXPECT_EQ(rising.back(), 26009);
  EXPECT_LT(rising.front(), rising.back());  // starts from silence
  EXPECT_EQ(Block(std::vector<std::uint8_t>(7, 0x00)).back(), -26214);
}

TEST_F(DacTest, OvershootIsClampedWithoutWrapping) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                           0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  const std::vector<std::int16_t> block = Block(bytes);
  ASSERT_EQ(block.size(), 273u);
  for (int i = 140; i <= 153; ++i) EXPECT_EQ(block[static_cast<std::size_t>(i - 1)], -32768) << "output " << i;
  // Between the two adjacent 00 knots nothing wraps around to a positive value.
  for (int i = 130; i <= 163; ++i) EXPECT_LT(block[static_cast<std::size_t>(i - 1)], 0) << "output " << i;
}

TEST_F(DacTest, ManyBytesInOneTickStillGiveOneBlock) {
  const std::vector<std::int16_t> block = Block(std::vector<std::uint8_t>(400, 0x40));
  EXPECT_EQ(block.size(), 273u);
  EXPECT_EQ(s.Spline.Capacity, 402);
}

TEST(DacCapture, NothingIsCapturedWithoutTheOptionOrBeforeTheDacIsSeen) {
  TStateConv s;
  s.Start(120);
  s.Dac.Append(0x80);
  EXPECT_TRUE(s.Dac.Samples.empty());

  s.OptDacToWave = true;
  s.Tick = 1;
  s.AdvanceTick();  // DAC not active yet: no block
  EXPECT_EQ(s.Wave.Count(), 0u);
  EXPECT_TRUE(s.FinishImages().Wav.empty());
}

TEST(DacCapture, TheWaveStartsAtTheSongsStart) {
  // Three advances before the DAC is seen (the first at tick 1, as a frame clock gives), then
  // one block of bytes: three silent blocks come first, so the WAVE's time 0 is tick 0.
  TStateConv s;
  s.OptDacToWave = true;
  s.Start(120);
  for (std::uint32_t t = 1; t <= 3; ++t) {
    s.Tick = t;
    s.AdvanceTick();
  }
  EXPECT_EQ(s.Wave.Count(), 0u);  // counted, not yet written
  s.Dac.Active = true;
  for (int i = 0; i < 10; ++i) s.Dac.Append(0xFF);
  s.Tick = 4;
  s.AdvanceTick();
  ASSERT_EQ(s.Wave.Count(), 4u * 273);
  for (std::size_t i = 0; i < 3 * 273; ++i) ASSERT_EQ(s.Wave.Sample(i), 0) << i;
  EXPECT_EQ(s.Wave.Sample(4 * 273 - 1), 26009);  // the first real block follows unchanged
  s.Tick = 5;
  s.AdvanceTick();
  EXPECT_EQ(s.Wave.Count(), 5u * 273);  // the silence is inserted once only
}

TEST(DacCapture, ADacSeenBeforeTheFirstAdvanceAddsNoSilence) {
  TStateConv s;
  s.OptDacToWave = true;
  s.Start(120);
  s.Dac.Active = true;
  s.Tick = 1;
  s.AdvanceTick();
  EXPECT_EQ(s.Wave.Count(), 273u);
}

}  // namespace

namespace {

// A curve through n knots of DAC-like values.
void BuildTestCurve(TSpline& spline, int n) {
  std::vector<double> knots(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) knots[static_cast<std::size_t>(k)] = ((k * 7919) % 255) * 256.0 - 32768.0;
  spline.Build(knots);
}

}  // namespace

TEST(TSplinePlaces, GivesTheBisectionsValuesToTheBit) {
  // Points of every spacing a DAC block produces, below, on and past the knots, rising and
  // then falling, since the interval comes from each point alone.
  for (int n : {3, 4, 7, 133, 300, 301, 700}) {
    TSpline spline;
    BuildTestCurve(spline, n);
    for (int samples : {1, 5, 273, 1000}) {
      std::vector<double> xs;
      for (int i = -2; i <= samples + 3; ++i) xs.push_back((static_cast<double>(i) / samples) * static_cast<double>(n));
      for (int i = samples + 3; i >= -2; --i) xs.push_back((static_cast<double>(i) / samples) * static_cast<double>(n));
      TSpline::TPlaces places;
      TSpline::Locate(xs, spline.PointCount, places);
      std::vector<double> got(xs.size());
      spline.EvaluateAt(places, got);
      for (std::size_t k = 0; k < xs.size(); ++k)
        ASSERT_EQ(got[k], spline.Evaluate(xs[k])) << n << " knots, point " << xs[k] << " of " << samples;
    }
  }
}

TEST(TSplinePlaces, TakesPointsFarFromTheKnots) {
  // The conversion to an interval must not overflow for a point far outside the curve.
  TSpline spline;
  BuildTestCurve(spline, 10);
  const std::vector<double> xs = {-1e300, -3e9, -1.0, -0.0, 0.0, 1.0, 8.999999999, 9.0, 9.5, 3e9, 1e300};
  TSpline::TPlaces places;
  TSpline::Locate(xs, spline.PointCount, places);
  std::vector<double> got(xs.size());
  spline.EvaluateAt(places, got);
  for (std::size_t k = 0; k < xs.size(); ++k) ASSERT_EQ(got[k], spline.Evaluate(xs[k])) << xs[k];
}
