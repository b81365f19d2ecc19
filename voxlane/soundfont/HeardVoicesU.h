// The voices the chip really plays under each MIDI program, for programs whose captured voice cannot sound
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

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

  // How far each carrier's total level lies above the loudest carrier's (operators 1-4, 0 for
  // modulators), as the notes struck on the program most often have them; all 0 when none was.
  // The bank forgets the carriers' levels, so a voice rendered at these plays as the chip
  // does; the MIDI file's expression then takes the carriers' heard level beside them.
  std::array<std::uint8_t, 4> CarrierSpread(std::uint8_t program) const;
  // The voice the chip played where a note was first struck on the program, when the
  // channel's record held another: a driver that writes a bank's fourth slot (which the
  // records give its third channel, and the chip ignores) leaves a voice the chip never
  // played in the bank. nullptr where the record held the chip's voice.
  const TKeptFmVoice* ChipVoiceFor(std::uint8_t program) const;

 private:
  std::array<int, kChannelCount> NoteProgram = [] {
    std::array<int, kChannelCount> a;
    a.fill(-1);
    return a;
  }();
  // Programs looked at: true where the captured voice cannot sound.
  std::map<std::uint8_t, bool> Silent;
  std::map<std::uint8_t, TKeptFmVoice> Heard;
  // Per program, each carrier spread its struck notes had and how many notes had it (the
  // first seen wins a tie); a program is here from its first struck note on.
  struct TSpreadCount {
    std::array<std::uint8_t, 4> Spread;
    unsigned Notes;
  };
  std::map<std::uint8_t, std::vector<TSpreadCount>> Spreads;
  std::map<std::uint8_t, TKeptFmVoice> ChipVoices;
};
