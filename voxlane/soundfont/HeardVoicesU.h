// The voices the chip really plays under each MIDI program, for programs whose captured voice cannot sound
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "../conversion/StateConvU.h"

// A voice's carriers by their total levels (operators 1-4): the loudest's level, and how far
// each carrier lies above it (0 for the modulators).
struct TCarrierSpread {
  std::array<std::uint8_t, 4> Spread{};
  std::uint8_t Loudest = 127;
};
TCarrierSpread CarrierSpreadOf(std::uint8_t algorithm, const std::array<std::uint8_t, 4>& levels);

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
  // The loudest carrier's total level at the program's loudest struck note (127 where none
  // was struck): a voice rendered no quieter than this clips where the chip clips that note.
  std::uint8_t LoudestLevel(std::uint8_t program) const;
  // Each operator's key scale as the chip held it where a note was first struck on the
  // program (all 0 where none was). The bank clears the carriers' (and under the first four
  // algorithms every operator's), but the chip's envelopes run faster with the key by them.
  std::array<std::uint8_t, 4> KeyScales(std::uint8_t program) const;
  // Each operator's release rate as the chip held it where a note was first struck on the
  // program (all 15 where none was). The bank lifts a carrier's below 7 to 7.
  std::array<std::uint8_t, 4> ReleaseRates(std::uint8_t program) const;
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
  // What the notes struck on a program had: each carrier spread and how many notes had it
  // (the first seen wins a tie), the loudest carrier's level at the loudest of them, and the
  // key scales at the first.
  struct TSpreadCount {
    std::array<std::uint8_t, 4> Spread;
    unsigned Notes;
  };
  struct TStruck {
    std::vector<TSpreadCount> Spreads;
    std::uint8_t Loudest = 127;
    std::array<std::uint8_t, 4> KeyScales{};
    std::array<std::uint8_t, 4> ReleaseRates{15, 15, 15, 15};
  };
  std::map<std::uint8_t, TStruck> Struck;
  std::map<std::uint8_t, TKeptFmVoice> ChipVoices;
};
