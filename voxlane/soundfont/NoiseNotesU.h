// The PSG noise as notes of the song's SoundFont MIDI file, where the conversion gives it none
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../conversion/StateConvU.h"
#include "../drums/NoiseDrumsU.h"
#include "../log/ChipWriteTapU.h"
#include "../writers/Sf2U.h"
#include "../writers/SmfU.h"

// The conversion's noise channel sounds only where a data byte gives the noise a pitch, which
// drivers seldom write: the chip plays the noise and the file has no note. With --soundfont
// (and without --drums, which plays it on channel 10) each attack of the noise is a note on
// MIDI channel 16 at the key and velocity the drum track gives it, on program 0 of bank
// kBank, whose keys hold the noise as the chip plays it; the noise's fade follows as key
// pressure. The conversion's own noise record stays silent.
class TNoiseNotes : public TChipWriteTap {
 public:
  static constexpr std::uint16_t kBank = 122;
  static constexpr std::uint8_t kChannel = 15;

  explicit TNoiseNotes(const TStateConv& session) : Session(session) {}

  void Ym(std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void Psg(std::uint8_t data) override {
    if (Plays) Noise.Write(data);
  }
  void FrameEnd() override {
    if (Plays) Noise.EndFrame(Session.Tick);
  }
  // Ends the last note by endTime and adds the notes to the file.
  void AddTo(TSmf& smf, std::uint32_t endTime);
  // The preset of the notes' keys, each key's sound one of sounds (root key = its key).
  static TSf2 Preset(std::vector<TSf2Sample> sounds, const std::string& title);

  bool Plays = false;
  TNoiseDrums Noise;

 private:
  const TStateConv& Session;
};
