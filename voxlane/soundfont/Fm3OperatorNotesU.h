// Channel 3's operators as notes of their own in the song's SoundFont MIDI file, for the YM2612's special mode
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "../chips/Fm3RegistersU.h"
#include "FontNotesU.h"

// In the special mode each operator of channel 3 has its own frequency and key bit: the chip
// plays up to four tones there, where the MIDI file's channel 3 has one note (operator 4's
// pitch). With --soundfont the mode's carriers become notes of their own, one MIDI channel an
// operator (11-14), each on a preset of its operator sounding alone (bank kBank); channel 3's
// own notes are turned down (its volume, controller 7, at 0) while the mode is on.
class TFm3OperatorNotes : public TFontNotes {
 public:
  static constexpr std::uint16_t kBank = 120;
  static constexpr std::uint8_t kFirstChannel = 10;  // operator 1's MIDI channel, from 0
  static constexpr std::uint8_t kChannel3 = 2;

  using TFontNotes::TFontNotes;

  void Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) override;
  void FrameEnd() override;
  // With the operators' notes, channel 3's volume; nothing where the mode was never on. A
  // voice of the bank is one operator of channel 3 as the chip held it where a note of it was
  // struck, alone (algorithm 7, the others silent).
  void AddTo(TSmf& smf, std::int32_t endTime) const override;

 private:
  void OperatorFrame(int op, std::int32_t time);
  int OperatorProgram(int op);

  std::array<std::uint8_t, 256> Regs{};  // the first port's register image
  TFm3Registers Registers;
  std::array<TSent, 4> Ops{};  // operator k's MIDI channel
  // Where the mode went on and off, in ticks; an open span ends with the file.
  std::vector<std::pair<std::int32_t, std::int32_t>> Spans;
};
