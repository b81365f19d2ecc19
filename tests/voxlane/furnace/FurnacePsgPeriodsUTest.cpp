#include "furnace/FurnacePsgPeriodsU.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kClock = 3579545.0;

// Periods Furnace's own VGM export wrote for these notes and fine pitches, at the module's
// PSG clock. The exact pitch curve gives 20, 159, 160 and 299 for the four that lose a step.
TEST(FurnacePsgPeriods, AreFurnacesOwnPeriods) {
  const TFurPsgPeriods periods(kClock);
  const struct {
    int Note, Fine, Period;
  } cases[] = {
      {137, 0x82, 19},    // F-6
      {101, 0x90, 158},   // F-3
      {101, 0x82, 159},   // F-3
      {90, 0x99, 298},    // F#2
      {101, 0x74, 161},   // F-3, below the note: no step lost
      {72, 0x80, 855},    // C-1, the table's own octave
      {69, 0xA5, 1000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(periods.Period(c.Note * 128 + c.Fine - 0x80), c.Period) << "note " << c.Note << " fine " << c.Fine;
}

// Every period the tone register holds down to 20 has a fine pitch that gives it, within half a
// semitone of the curve's, and the search returns that one.
TEST(FurnacePsgPeriods, EveryPeriodHasItsFinePitch) {
  const TFurPsgPeriods periods(kClock);
  for (int period = 20; period <= 1023; ++period) {
    const double key = 69.0 + 12.0 * std::log2(kClock / (32.0 * period) / 440.0);
    const int note = static_cast<int>(std::lround(key)) + 24;  // the PSG's notes sit two octaves down
    const int ideal = 0x80 + static_cast<int>(std::lround((key - std::lround(key)) * 128));
    const int fine = periods.FineFor(note, period, ideal);
    EXPECT_EQ(periods.Period(note * 128 + fine - 0x80), period) << "period " << period;
    EXPECT_LE(std::abs(fine - ideal), 64) << "period " << period;  // the note stays the nearest
  }
}

TEST(FurnacePsgPeriods, APeriodOutOfReachGetsTheNearest) {
  const TFurPsgPeriods periods(kClock);
  // The register's 10 bits stop at 1023: a period of 0 (1024 on the chip) plays as 1023.
  EXPECT_EQ(periods.Period(60 * 128 - 0x80), 1023);
  const int fine = periods.FineFor(60, 1024, 0x80);
  EXPECT_EQ(periods.Period(60 * 128 + fine - 0x80), 1023);
}

}  // namespace
