// Pitch as a Furnace module writes it: the chips' frequencies as keys, notes and E5xx fine pitch
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "../chips/YmPitchU.h"
#include "../writers/FurnaceModuleU.h"

inline constexpr int kFurMidiOffset = 48;  // Furnace's C-4 (108) is MIDI key 60
// Furnace's SN76489 sounds a note two octaves above the YM2612's note of the same name (its A-4
// sounds near 1.76 kHz at 3.58 MHz): the PSG's notes are written where they sound there.
inline constexpr int kFurPsgMidiOffset = kFurMidiOffset - 24;
inline constexpr int kFurPitchSteps = 128;  // E5xx steps per semitone
inline constexpr int kFurMostNote = 179;

// Semitones above MIDI key 0 of a frequency.
inline double FurKeyOf(double hz) { return MidiKeyOf(hz); }

// The E5xx value that tunes a note written at MIDI key written to key, within the semitone
// either side it reaches.
inline int FurFineFor(double key, int written) {
  return std::clamp(0x80 + static_cast<int>(std::lround((key - written) * kFurPitchSteps)), 0, 0xFF);
}

// A pitch that has moved further from its written note than E5xx reaches, with no new note
// struck: the note slides there by whole semitones (E1xy up, E2xy down, at full speed), and
// E5xx tunes the rest from the note it reaches. away: semitones from the written note.
inline std::optional<TFurEffect> FurSlideNote(double away, int& note) {
  if (std::abs(away) <= 1.0) return std::nullopt;
  const int steps =
      std::clamp(static_cast<int>(std::lround(away)), std::max(-15, -note), std::min(15, kFurMostNote - note));
  if (steps == 0) return std::nullopt;
  note += steps;
  return TFurEffect{static_cast<std::uint8_t>(steps > 0 ? 0xE1 : 0xE2), static_cast<std::uint8_t>(0xF0 | std::abs(steps))};
}
