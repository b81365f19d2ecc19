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

  // The voice heard under a program that cannot sound itself, or nullptr.
  const TKeptFmVoice* For(std::uint8_t program) const;

 private:
  std::array<int, kChannelCount> NoteProgram = [] {
    std::array<int, kChannelCount> a;
    a.fill(-1);
    return a;
  }();
  // Programs looked at: true where the captured voice cannot sound.
  std::map<std::uint8_t, bool> Silent;
  std::map<std::uint8_t, TKeptFmVoice> Heard;
};
