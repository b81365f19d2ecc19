// FM keys the MIDI file cannot name, as notes of their own in the song's SoundFont MIDI file
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "../chips/Fm3RegistersU.h"
#include "FontNotesU.h"

// The MIDI file names an FM note after the channel's lowest multiplier, so a cymbal of
// multipliers 14 and 15 can lie above the highest MIDI key and a bass of multiplier 0 below
// the lowest: the chip plays it and the file has no note. With --soundfont such a key plays
// on MIDI channel 15, named by its F-number's own pitch, on a preset of bank kBank that renders
// the voice the chip holds (one FM channel at a time: the one keyed there first keeps it).
class TUnnamedKeyNotes : public TFontNotes {
 public:
  static constexpr std::uint16_t kBank = 121;
  static constexpr std::uint8_t kChannel = 14;

  using TFontNotes::TFontNotes;

  void Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) override;
  void FrameEnd() override;
  // A voice of the bank is the chip's, its carriers at the levels of the note it was taken at.
  void AddTo(TSmf& smf, std::int32_t endTime) const override;

 private:
  int ChannelProgram(int channel);

  // Each FM channel's F-number and block (the high byte latched until the low one).
  std::array<std::uint16_t, 6> FNum{};
  std::array<std::uint8_t, 6> Block{};
  std::array<std::uint8_t, 6> High{};
  TFm3Registers Channel3;  // in the special mode its operators' keys are the operator notes' own
  int Owner = -1;  // the FM channel sounding on kChannel, -1 none
  TSent Sent;
  std::array<bool, 6> KeyOn{}, Struck{};
};
