// Frequency in Hz to MIDI note with a fine offset in 1/32 semitone
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TFreq2Note {
 public:
  // Sets Note and Fine for a frequency of 0.0 or above.
  void Convert(double frequency);

  std::uint8_t Note = 0;  // nearest MIDI note, 0 = no pitch (0 Hz or out of range)
  std::uint8_t Fine = 0;  // offset in 1/32 semitone plus 32; 32 = exactly on Note
};

// The answers for a chip's pitch registers at one clock. A chip has only a few thousand pitch
// register values, and a log sets them again and again; each value's frequency is converted
// once, by the same calculation as always, and then answered from here.
class TPitchCache {
 public:
  // Sets converter's Note and Fine for the register value numbered slot (0 .. slots - 1) at
  // this clock, calling frequencyOf() for its frequency the first time it is asked for. A new
  // clock or slot count forgets every answer.
  template <class TFrequencyOf>
  void Convert(TFreq2Note& converter, double clock, std::size_t slots, std::size_t slot,
               TFrequencyOf frequencyOf) {
    if (slots != Answers.size() || !(clock == Clock)) {
      Answers.assign(slots, kUnknown);
      Clock = clock;
    }
    std::uint16_t& answer = Answers[slot];
    if (answer == kUnknown) {
      converter.Convert(frequencyOf());
      answer = static_cast<std::uint16_t>(converter.Note << 8 | converter.Fine);
    } else {
      converter.Note = static_cast<std::uint8_t>(answer >> 8);
      converter.Fine = static_cast<std::uint8_t>(answer);
    }
  }

 private:
  static constexpr std::uint16_t kUnknown = 0xFFFF;  // no note is 255
  std::vector<std::uint16_t> Answers;
  double Clock = 0.0;
};
