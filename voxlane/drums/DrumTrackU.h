// Channel 10 of a conversion: the noise and DAC drums as notes, and their SoundFont kit
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../conversion/StateConvU.h"
#include "../writers/Sf2U.h"
#include "DacDrumsU.h"
#include "NoiseDrumsU.h"

class TDrumTrack : public TSessionExtra {
 public:
  static constexpr std::uint8_t kDrumChannel = 9;  // MIDI channel 10
  static constexpr std::uint8_t kNoiseRecord = 15; // where the noise plays without drums

  explicit TDrumTrack(bool soundFont, std::string title) : SoundFont(soundFont), Title(std::move(title)) {
    Dac.ForDrumTrack = true;
  }

  void PsgWrite(std::uint8_t data) { Noise.Write(data); }
  void DacByte(std::uint8_t data) { Dac.Byte(data); }
  // The end of a frame; tick is where the next one starts.
  void EndFrame(std::uint32_t tick) {
    Noise.EndFrame(tick);
    Dac.EndFrame(tick);
  }
  // The noise plays on channel 10 now, so its channel-16 record stays silent.
  static void SilenceNoiseRecord(TStateConv& session) {
    session.CurState.Edit(kNoiseRecord).Note = 0;
  }

  void Finish(TSmf& smf, std::uint32_t endTick, TConversionImages& images) override;
  // The drum kit of the song's DAC sounds: bank 128, program 0, a key per sound, its bytes
  // at dacScale of full scale; and the noise's sounds, each at its own key.
  TSf2 BuildKit(double dacScale = 1.0, std::vector<TSf2Sample> noise = {}) const;

  // The kit plays the noise as well, on keys the DAC's sounds leave to it, and each noise
  // note's later attenuation as its key pressure.
  bool KitPlaysNoise = false;

  bool SoundFont;
  std::string Title;
  TNoiseDrums Noise;
  TDacDrums Dac;
};
