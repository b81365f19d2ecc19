// The voices the chip really plays under each MIDI program, for programs whose captured voice cannot sound
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "../conversion/StateConvU.h"

// A driver may key a channel on before it writes the operators: the bank then captures a
// voice that cannot sound, and the MIDI note keeps that program while the chip plays the
// voice written after it. This keeps, per program, the first voice the chip holds that
// can sound while a note started on that program plays on.
class THeardVoices : public TFmVoiceListener {
 public:
  // Whether any carrier can be heard: a carrier with attack rate 0 never leaves silence,
  // one at total level 127 is silent whatever its envelope.
  static bool CanSound(const TFmVoice& voice);

  void Sounds(const TStateConv& session, int channel, bool struck) override;

  struct THeard {
    TFmVoice Voice;
    TFmPlayExtras Extras;
  };
  // The voice heard under a program that cannot sound itself, or nullptr.
  const THeard* For(std::uint8_t program) const;
  // The carriers' total levels where a note was first struck on the program, or nullptr.
  const std::array<std::uint8_t, 4>* CarrierLevels(std::uint8_t program) const;
  // The bank forgets the carriers' levels, and the MIDI file's expression gives their
  // average (as the conversion takes it) to every carrier. Sets voice's carriers to the
  // levels given, less the lowest, and returns how many dB the chip plays a voice so
  // rendered above the expression's level: 0 for one carrier or equal ones.
  static double BalanceCarriers(TFmVoice& voice, const std::array<std::uint8_t, 4>& levels);

 private:
  std::array<int, kChannelCount> NoteProgram = [] {
    std::array<int, kChannelCount> a;
    a.fill(-1);
    return a;
  }();
  // Programs looked at: true where the captured voice cannot sound.
  std::map<std::uint8_t, bool> Silent;
  std::map<std::uint8_t, THeard> Heard;
  std::map<std::uint8_t, std::array<std::uint8_t, 4>> Levels;
};
