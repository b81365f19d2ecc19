// YM2612 register model: FM channel pitch, level, pan, key state and voice
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "Freq2NoteU.h"
#include "SndBaseU.h"

class TSndYM2612 : public TSndBase {
 public:
  double GetClock() const override { return Clock; }
  void SetClock(double clock) override { Clock = clock; }
  void Write(TChipOutputs& out, std::uint8_t port, std::uint8_t reg, std::uint8_t data) override;
  // Write of the DAC's sample register, inline: a log that streams samples is mostly this.
  void WriteDacSample(TChipOutputs& out, std::uint8_t port, std::uint8_t data) {
    Port = std::min<std::uint8_t>(port, 1);
    out.Dac.Active = true;
    out.Dac.Append(data);
  }

  // 127 gives 0; any other level L gives 127 x 10^(-0.0125 L), truncated.
  static std::uint8_t LevelToVolume(unsigned level);
  // Total level of the record's carriers, rounded down.
  static unsigned CarrierLevel(const TChannelState& record);
  // The level the chip sounds an algorithm's carriers at together (levels: operators 1-4),
  // their powers added, as one total level against all of them at level 0, rounded: a lone
  // carrier's or equal carriers' own level; one of four at 0 and the rest silent, 8.
  static unsigned HeardCarrierLevel(std::uint8_t algorithm, const std::array<std::uint8_t, 4>& levels);

  double Clock = 0.0;
  // The F-number and block alone give the pitch, the multipliers left out: set when the voices
  // taken into the bank keep their multipliers (program changes in extra mode).
  bool PitchWithoutMultipliers = false;
  // The records as a player of the song's own SoundFont must hear them, set for that font:
  // - the volume as the chip sounds the channel's carriers together (HeardCarrierLevel), from
  //   its six channels' own algorithm and level registers: followed through algorithm writes,
  //   which drivers often make after the levels, and untouched by writes to a bank's fourth
  //   slot, which the records give the third channel but the chip ignores;
  // - a modulator's level or the algorithm written inside a note strikes it no more: only a
  //   key-on restarts the chip's envelopes (drivers that sweep a modulator every frame made
  //   the font restart its sample's attack every frame);
  // - out.HeardFm holds the six channels' voices as the chip does.
  bool AsHeard = false;
  TFreq2Note Converter;
  std::uint8_t Port = 0;
  std::array<std::uint16_t, 6> FNum{};
  std::array<std::uint8_t, 6> Block{};

 private:
  static int OperatorIndex(std::uint8_t reg);
  void ComputePitch(TChannelState& state, int record);
  // A total level write to operator k: the channel's volume, and a new voice when k modulates.
  // Apart from Write, which then keeps fewer registers for its other writes.
  [[gnu::noinline]] static void WriteTotalLevel(TChannelState& state, int k, std::uint8_t data);
  // A voice write seen as the chip sees it (out.HeardFm), and for a level or an algorithm the
  // record's volume from that.
  [[gnu::noinline]] static void HearVoice(TChipOutputs& out, TChannelState& state, int record, std::uint8_t bank,
                                          std::uint8_t reg, std::uint8_t data);

  TPitchCache Pitches;  // by block/multiple exponent and F-number
};
