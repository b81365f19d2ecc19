// The SN76489 period Furnace writes for a note and its fine pitch, and the fine pitch that gives a period
#pragma once

#include <array>

// Furnace does not compute a PSG period from the exact pitch curve. It keeps one octave of
// rounded periods, halves them (rounding) for each octave up and, within a semitone, adds the
// rounded step to the next note in 1/128ths, rounding down. Its period can so lie a step away
// from the curve's (a third of the corpus's PSG frames, up to 89 cents at period 20), and the
// fine pitch that gives a log's period is found on Furnace's own table.
class TFurPsgPeriods {
 public:
  // clock: the PSG's clock as the module's chip flags give it (whole Hz).
  explicit TFurPsgPeriods(double clock);

  // The period Furnace writes for a pitch of note * 128 + E5xx - 0x80, the note as written in
  // the pattern (C-4 is 108).
  int Period(int pitch) const;

  // The E5xx value that gives note the period nearest period, of those the nearest ideal.
  int FineFor(int note, int period, int ideal) const;

 private:
  static constexpr int kMostPeriod = 1023;
  std::array<int, 13> Periods{};  // one octave's notes and the next C
  int Shift = 0;                  // that octave, counted up from the lowest
};
