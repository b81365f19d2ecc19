// The SN76489 period Furnace writes for a note and its fine pitch
#include "FurnacePsgPeriodsU.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kTuning = 440.0;
constexpr double kDivider = 64.0;  // Furnace's clocks per period step of a tone

// The period of a note at semitone n above the octave table's lowest C.
int TablePeriod(double clock, int n) {
  const double hz = kTuning * 0.0625 * std::pow(2.0, static_cast<float>(n + 3) / 12.0);
  return static_cast<int>(std::lround(clock / hz / kDivider));
}

// v halved shift times, rounding the last bit shifted out upwards (an arithmetic shift).
int HalveRounding(int v, int shift) {
  const bool carry = (v >> (shift - 1)) & 1;
  v >>= shift;
  return carry ? v + 1 : v;
}

}  // namespace

TFurPsgPeriods::TFurPsgPeriods(double clock) {
  clock = std::floor(clock);
  // The octave whose lowest note is the first to fit in the period register.
  while (Shift < 14 && TablePeriod(clock, (Shift - 4) * 12) > kMostPeriod) ++Shift;
  for (int i = 0; i <= 12; ++i) Periods[static_cast<std::size_t>(i)] = TablePeriod(clock, i + (Shift - 5) * 12);
}

int TFurPsgPeriods::Period(int pitch) const {
  const int coarse = pitch < 0 ? 0 : pitch >> 7;
  const int fine = pitch & 127;
  const auto index = static_cast<std::size_t>(coarse % 12);
  const int octave = coarse / 12 - Shift;
  if (octave < 0) return kMostPeriod;
  int root = Periods[index];
  int step = Periods[index + 1] - root;
  if (octave > 0) {
    root = HalveRounding(root, octave);
    step = HalveRounding(step, octave);
  }
  const int period = root + ((step * fine) >> 7);
  return period > kMostPeriod ? kMostPeriod : period;
}

int TFurPsgPeriods::FineFor(int note, int period, int ideal) const {
  int best = ideal, bestMiss = -1;
  // Outwards from the ideal value: the first that gives the period is the nearest.
  for (int d = 0; d <= 0xFF; ++d) {
    for (int fine : {ideal - d, ideal + d}) {
      if (fine < 0 || fine > 0xFF) continue;
      const int miss = std::abs(Period(note * 128 + fine - 0x80) - period);
      if (miss == 0) return fine;
      if (bestMiss < 0 || miss < bestMiss) {
        best = fine;
        bestMiss = miss;
      }
    }
  }
  return best;
}
