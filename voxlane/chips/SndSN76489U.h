// SN76489 register model: tone and noise channel pitch and level, and the PSG pseudo-voice
#pragma once

#include <array>
#include <cstdint>

#include "Freq2NoteU.h"
#include "SndBaseU.h"

class TSndSN76489 : public TSndBase {
 public:
  double GetClock() const override { return Clock; }
  void SetClock(double clock) override;
  // The byte comes in data; port and reg are ignored.
  void Write(TChipOutputs& out, std::uint8_t port, std::uint8_t reg, std::uint8_t data) override;
  // Gives tone records 6, 7 and 8 a fixed two-operator voice.
  void InitPsgVoices(TChipOutputs& out);

  // 15 gives 0; any other attenuation a gives 127 x 10^(-0.00625 (8a + 7)), truncated.
  static std::uint8_t AttenuationToVolume(unsigned attenuation);

  double Clock = 0.0;
  double ToneBase = 0.0;  // Clock / 32: the frequency of tone value 1
  TFreq2Note Converter;
  std::uint8_t Latched = 0;             // 0-2 tone channels, 3 noise
  std::array<std::uint16_t, 4> Tone{};  // 10-bit tone values as assembled

 private:
  TPitchCache Pitches;  // by 10-bit tone value
};
