// Frequency in Hz to MIDI note with a fine offset in 1/32 semitone
#include "Freq2NoteU.h"

#include <cmath>

namespace {

constexpr double kA4Hz = 440.0;
constexpr double kA4Note = 69.0;
constexpr double kStepsPerSemitone = 32.0;
constexpr double kHighestStep = 4095.0;  // last 1/32 step below note 128
constexpr std::uint8_t kCentreFine = 32;

// Ties go to the even neighbour, whatever rounding mode the floating-point environment is in,
// so that every build turns the same frequency into the same pitch.
double RoundHalfEven(double x) {
  const double below = std::floor(x);
  const double fraction = x - below;  // exact for x >= 0; below 0 the result is "no pitch" anyway
  if (fraction > 0.5) return below + 1.0;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

}  // namespace

void TFreq2Note::Convert(double frequency) {
  double steps = 0.0;
  if (frequency != 0.0)
    steps = RoundHalfEven((std::log2(frequency / kA4Hz) * 12.0 + kA4Note) * kStepsPerSemitone);

  // The negated test also sends a NaN from a bad frequency to "no pitch".
  if (!(steps > 0.0 && steps <= kHighestStep)) {
    Note = 0;
    Fine = kCentreFine;
    return;
  }
  const auto v = static_cast<unsigned>(steps);
  Note = static_cast<std::uint8_t>(v / 32);
  Fine = static_cast<std::uint8_t>(v % 32 + kCentreFine);
  // Half a semitone sharp or more is nearer the next note; above note 127 there is none,
  // so the top note keeps its large offset instead.
  if (Fine >= 48 && Note < 127) {
    ++Note;
    Fine -= 32;
  }
}

std::shared_ptr<TPitchCache::TTable> TPitchCache::TPitchTables::Find(double clock, std::size_t slots) {
  // A process meets one or two clocks; a few more are kept for the odd batch that mixes them.
  constexpr std::size_t kKept = 8;
  const auto bits = std::bit_cast<std::uint64_t>(clock);
  std::lock_guard lock(Mutex);
  for (const TEntry& entry : Entries)
    if (entry.ClockBits == bits && entry.Slots == slots) return entry.Table;
  if (Entries.size() == kKept) Entries.erase(Entries.begin());
  Entries.push_back({bits, slots, std::make_shared<TTable>(slots)});
  return Entries.back().Table;
}
