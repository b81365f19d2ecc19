// Channel 3's operators as four voices of their own, for the YM2612's special mode
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../chips/Fm3RegistersU.h"
#include "../writers/FurnaceModuleU.h"

// In the chip's special mode (register 0x27, bits 6-7 of 01 or 10) each operator of channel 3
// takes its own frequency and its own key bit. Furnace plays that mode on four channels, one an
// operator: each note keys its operator, the instrument sets its operator's parameters (and the
// channel's algorithm and feedback) and the volume column is its operator's level. The voices
// follow the chip, not the MIDI file: outside the mode the four operators share channel 3's
// frequency and key, which plays the same sound.
class TFm3OperatorVoices {
 public:
  explicit TFm3OperatorVoices(double ymClock) : YmClock(ymClock) {}

  // A write to the YM2612's first port; only the mode, the key-ons and channel 3's frequencies matter here.
  void Write(std::uint8_t reg, std::uint8_t data);
  // One row on each operator's column at the end of a frame. regs is the first port's register image.
  void Frame(const std::uint8_t* regs);
  // Whether the log ever turned the special mode on.
  bool Used() const { return EverSpecial; }
  // Operator op's rows (0 = operator 1), one a frame, their instruments numbered from firstInstrument.
  std::vector<TFurCell> Column(int op, int firstInstrument) const;
  // The instruments the operators' notes load, in the order of their numbers.
  const std::vector<TFurInstrument>& Voices() const { return VoiceList; }

 private:
  struct TOperator {
    bool Sounding = false;
    int Note = -1;
    int Fine = 0x80;
    int Volume = -1;
    int Instrument = -1;
    int Pan = 0xFF;
    std::vector<TFurCell> Rows;
  };

  void OperatorFrame(int op, const std::uint8_t* regs);

  double YmClock;
  TFm3Registers Registers;
  bool EverSpecial = false;
  std::array<TOperator, 4> Ops{};
  // The operators' voices by their register image. They stay apart from the song's own until
  // the end, so that a song that never turns the mode on keeps its instruments as they were.
  std::map<std::string, int> VoiceIndex;
  std::vector<TFurInstrument> VoiceList;
};
