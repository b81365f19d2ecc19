// The frequency a YM2612 F-number and block give
#pragma once

#include <cmath>
#include <cstdint>

// Semitones above MIDI key 0 of a frequency (A4, 440 Hz, at 69).
inline double MidiKeyOf(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

// The YM2612's frequency number and block at its clock, in Hz.
inline double YmHz(std::uint16_t fnum, int block, double clock) {
  return fnum * clock / 144.0 * std::ldexp(1.0, block - 1) / 1048576.0;
}
