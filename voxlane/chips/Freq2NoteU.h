// Frequency in Hz to MIDI note with a fine offset in 1/32 semitone
#pragma once

#include <cstdint>

// The last frequency converted for one chip channel and its result. Logs rewrite unchanged
// pitch registers all the time; remembering the answer spares the logarithm for them.
struct TPitchMemo {
  double Frequency = -1.0;  // no frequency converted yet
  std::uint8_t Note = 0;
  std::uint8_t Fine = 0;
};

class TFreq2Note {
 public:
  // Sets Note and Fine for a frequency of 0.0 or above.
  void Convert(double frequency);
  // The same, answered from the channel's memo when its frequency has not changed.
  void Convert(double frequency, TPitchMemo& memo);

  std::uint8_t Note = 0;  // nearest MIDI note, 0 = no pitch (0 Hz or out of range)
  std::uint8_t Fine = 0;  // offset in 1/32 semitone plus 32; 32 = exactly on Note
};
