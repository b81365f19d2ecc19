// Frame clocks: ticks of a steady beat from each event's own time, pickups, tempo events
#include "conversion/FrameClockU.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(BeatClock, TempoIsSixtyMillionOverTheBeatsPerMinuteRounded) {
  const std::pair<double, std::uint32_t> cases[] = {
      {120.0, 500000}, {132.05, 454373}, {20.0, 3000000}, {400.0, 150000}, {97.3, 616650}, {59.999, 1000017}};
  for (auto [bpm, micros] : cases) EXPECT_EQ(TBeatClock::MicrosForBpm(bpm), micros) << bpm;
}

// Expected ticks worked out with exact fractions: round(frame x 800,000 / T).
TEST(BeatClock, EachFrameLandsOnTheRoundedTickOfItsOwnTime) {
  struct Case {
    std::uint32_t micros;
    std::uint64_t frame;
    std::uint32_t tick;
  };
  const Case cases[] = {
      {500000, 0, 0},        {500000, 1, 2},        {500000, 7, 11},       {500000, 60, 96},
      {500000, 3600, 5760},  {454373, 1, 2},        {454373, 7, 12},       {454373, 60, 106},
      {454373, 3600, 6338},  {3000000, 1, 0},       {3000000, 7, 2},       {3000000, 60, 16},
      {150000, 1, 5},        {150000, 7, 37},       {616650, 1, 1},        {616650, 7, 9},
      {616650, 3600, 4670},  {1600000, 1, 1},  // exactly half a tick rounds up
  };
  for (const Case& c : cases) {
    const TBeatClock clock(c.micros);
    EXPECT_EQ(clock.TickOfFrame(c.frame), c.tick) << c.micros << " us, frame " << c.frame;
    // The events of frame end F describe the frame that began at F - 1.
    EXPECT_EQ(clock.TickOf(static_cast<std::uint32_t>(c.frame + 1)), c.tick);
  }
}

TEST(BeatClock, NothingDriftsAfterAnHourOfMusic) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {500000, 345600}, {454373, 380304}, {3000000, 57600}, {150000, 1152000}, {616650, 280224}};
  for (auto [micros, tick] : cases) EXPECT_EQ(TBeatClock(micros).TickOfFrame(216000), tick) << micros;
  // And every event of the hour stays within half a tick of its real time.
  const TBeatClock clock(454373);
  for (std::uint64_t frame = 0; frame <= 216000; frame += 997) {
    const double exact = static_cast<double>(frame) * 800000.0 / 454373.0;
    EXPECT_LE(std::abs(clock.TickOfFrame(frame) - exact), 0.5) << frame;
  }
}

TEST(BeatClock, TicksNeverGoBackAndAdvanceEveryFrameFromSeventyFiveBeatsPerMinute) {
  for (const std::uint32_t micros : {800000u, 454373u, 150000u}) {
    for (const double firstBeat : {0.0, 13.4}) {
      const TBeatClock clock(micros, firstBeat);
      for (std::uint32_t f = 1; f < 5000; ++f)
        ASSERT_GT(clock.TickOf(f + 1), clock.TickOf(f)) << micros << " " << firstBeat << " " << f;
    }
  }
}

TEST(BeatClock, APickupQuarterRunsFromTheStartToTheFirstBeat) {
  // First beat at frame 10 (1/6 s) of a 120 BPM song.
  const TBeatClock clock(500000, 10.0);
  EXPECT_EQ(clock.PickupMicros(), 166667u);
  const std::vector<TTempoMark> map = clock.TempoMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].Tick, 0u);
  EXPECT_EQ(map[0].MicrosPerQuarter, 166667u);
  EXPECT_EQ(map[1].Tick, 48u);
  EXPECT_EQ(map[1].MicrosPerQuarter, 500000u);
  EXPECT_EQ(clock.TickOfFrame(0), 0u);
  EXPECT_EQ(clock.TickOfFrame(5), 24u);   // half way through the pickup
  EXPECT_EQ(clock.TickOfFrame(10), 48u);  // the first beat
  EXPECT_EQ(clock.TickOfFrame(40), 96u);  // the next one, 30 frames later
  // Each tick still stands for its real time: a tick at 48 + n lies n x T / 48 after the beat.
  for (std::uint64_t frame = 10; frame < 100000; frame += 331) {
    const double micros = static_cast<double>(frame) * 1e6 / 60.0;
    const double tickTime = 166667.0 + (clock.TickOfFrame(frame) - 48.0) * 500000.0 / 48.0;
    EXPECT_LE(std::abs(tickTime - micros), 500000.0 / 96.0 + 1.0) << frame;
  }
}

TEST(BeatClock, AFirstBeatWithinHalfATickOfTheStartNeedsNoPickup) {
  EXPECT_EQ(TBeatClock(500000, 0.3).PickupMicros(), 0u);  // 0.48 ticks
  EXPECT_EQ(TBeatClock(500000, -0.4).PickupMicros(), 0u);
  EXPECT_NE(TBeatClock(500000, 0.32).PickupMicros(), 0u);  // 0.512 ticks
  EXPECT_EQ(TBeatClock(500000, 0.3).TempoMap().size(), 1u);
}

TEST(FrameCountClock, OneTickPerFrameEnd) {
  const TFrameCountClock clock;
  for (std::uint32_t f : {0u, 1u, 2u, 216000u}) EXPECT_EQ(clock.TickOf(f), f);
}

}  // namespace
