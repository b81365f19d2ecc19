// A steady fall in a rendered note's level, and the envelope that carries it on
#include "soundfont/SteadyFallU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Frame levels (1/60 s) of a sound at 60 dB that falls at `first` dB/s for the first half of
// its frames and `second` after, with a wobble of `wobble` dB from frame to frame.
std::vector<double> Frames(std::size_t n, double first, double second, double wobble = 0.0) {
  std::vector<double> db;
  double level = 60.0;
  for (std::size_t i = 0; i < n; ++i) {
    db.push_back(level + (i % 2 ? wobble : -wobble));
    level -= (i < n / 2 ? first : second) / 60.0;
  }
  return db;
}

TEST(SteadyFall, OnlyAFallAtOneRateWithinItsRangeIsTaken) {
  const struct {
    const char* Name;
    std::vector<double> Db;
    double Rate;  // 0: none
  } cases[] = {
      {"4 dB a second", Frames(36, 4.0, 4.0), 4.0},
      {"4 dB a second, frames wobbling by 1 dB", Frames(36, 4.0, 4.0, 1.0), 4.0},
      {"a level held", Frames(36, 0.0, 0.0), 0.0},
      {"slower than a held level's drift", Frames(36, 0.6, 0.6), 0.0},
      {"a rising level", Frames(36, -4.0, -4.0), 0.0},
      {"too fast to be worth carrying on", Frames(36, 30.0, 30.0), 0.0},
      {"a fall that slows down", Frames(36, 8.0, 4.0), 0.0},
      {"a fall that speeds up", Frames(36, 4.0, 8.0), 0.0},
      {"too few frames to tell", Frames(35, 4.0, 4.0), 0.0},
  };
  for (const auto& c : cases) {
    const std::optional<double> rate = TSteadyFall::RateOf(c.Db);
    if (c.Rate == 0.0) {
      EXPECT_FALSE(rate) << c.Name << ": " << rate.value_or(0.0);
    } else {
      ASSERT_TRUE(rate) << c.Name;
      EXPECT_NEAR(*rate, c.Rate, 0.05) << c.Name;
    }
  }
}

TEST(SteadyFall, TheLoopHoldsOneLevelAndTheEnvelopeFallsFromWhereItStarts) {
  constexpr std::uint32_t kRate = 44100;
  constexpr double kDbPerSecond = 6.0;
  std::vector<std::int16_t> pcm;
  for (std::uint32_t i = 0; i < kRate; ++i)
    pcm.push_back(static_cast<std::int16_t>(std::lround(20000.0 * std::pow(10.0, -kDbPerSecond * i / kRate / 20.0) *
                                                        std::sin(2 * std::numbers::pi * 441.0 * i / kRate))));
  const std::vector<std::int16_t> before = pcm;
  constexpr std::size_t kFrom = kRate / 2;
  TSteadyFall::Level(pcm, kFrom, kDbPerSecond, kRate);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + kFrom, pcm.begin())) << "the sound before the loop is kept";
  const auto peak = [&](std::size_t from) {
    int p = 0;
    for (std::size_t i = from; i < from + 100; ++i) p = std::max(p, std::abs(int{pcm[i]}));
    return p;
  };
  EXPECT_NEAR(peak(kRate - 200), peak(kFrom), 3) << "level from the loop on";
  EXPECT_NEAR(20 * std::log10(peak(kFrom) / 20000.0), -3.0, 0.05);

  // Held to the loop's start, then 100 dB in 100/6 s, as timecents.
  const TSf2Fall fall = TSteadyFall::EnvelopeOf(kFrom, kDbPerSecond, kRate);
  EXPECT_EQ(fall.HoldTimecents, -1200);
  EXPECT_EQ(fall.DecayTimecents, std::lround(1200.0 * std::log2(100.0 / kDbPerSecond)));
}

}  // namespace
