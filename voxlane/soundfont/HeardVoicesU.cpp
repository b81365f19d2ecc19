// The voices the chip really plays under each MIDI program, for programs whose captured voice cannot sound
#include "HeardVoicesU.h"

#include <algorithm>

#include "../chips/SndYM2612U.h"
#include "VoiceRenderU.h"

bool THeardVoices::CanSound(const TFmVoice& voice) {
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(voice.Algorithm, k) && (voice.Op[k].Ar & 31) != 0 && (voice.Op[k].Tl & 127) != 127) return true;
  return false;
}

void THeardVoices::Sounds(const TStateConv& session, int channel, bool struck) {
  const TChannelState& state = session.CurState[channel];
  const std::uint8_t program = state.Program;
  if (struck) {
    NoteProgram[channel] = program;
    if (!Levels.contains(program))
      Levels.emplace(program, std::array<std::uint8_t, 4>{state.Op[0].Tl, state.Op[1].Tl, state.Op[2].Tl, state.Op[3].Tl});
  }
  const int noteProgram = NoteProgram[channel];
  if (noteProgram < 0) return;
  const auto p = static_cast<std::uint8_t>(noteProgram);
  if (Heard.contains(p)) return;
  auto silent = Silent.find(p);
  if (silent == Silent.end()) {
    bool canSound = true;
    for (const TFmVoice& v : session.FmVoices)
      if (v.Program == p) canSound = CanSound(v);
    silent = Silent.emplace(p, !canSound).first;
  }
  if (!silent->second) return;
  TFmVoice held = session.HeldFmVoice(channel);
  if (!CanSound(held)) return;
  held.Program = p;
  TFmPlayExtras extras = session.FmExtras[channel];
  extras.Lfo = session.FmLfo;
  Heard.emplace(p, THeard{held, extras});
}

const std::array<std::uint8_t, 4>* THeardVoices::CarrierLevels(std::uint8_t program) const {
  const auto it = Levels.find(program);
  return it == Levels.end() ? nullptr : &it->second;
}

double THeardVoices::BalanceCarriers(TFmVoice& voice, const std::array<std::uint8_t, 4>& levels) {
  TChannelState record{};
  record.Algorithm = voice.Algorithm & 7;
  unsigned lowest = 127;
  for (std::size_t k = 0; k < 4; ++k) {
    record.Op[k].Tl = levels[k] & 127;
    if (IsCarrier(voice.Algorithm, k)) lowest = std::min<unsigned>(lowest, levels[k] & 127);
  }
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(voice.Algorithm, k)) voice.Op[k].Tl = static_cast<std::uint8_t>((levels[k] & 127) - lowest);
  // The chip's 0.75 dB a step, which the font's expression also plays.
  return 0.75 * (static_cast<double>(TSndYM2612::CarrierLevel(record)) - lowest);
}

const THeardVoices::THeard* THeardVoices::For(std::uint8_t program) const {
  const auto it = Heard.find(program);
  return it == Heard.end() ? nullptr : &it->second;
}
