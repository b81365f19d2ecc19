// The voices the chip really plays under each MIDI program, for programs whose captured voice cannot sound
#include "HeardVoicesU.h"

#include "VoiceRenderU.h"

// Finds an audible voice for programs whose captured one is silent. Sounds judges a program once,
// then waits until a channel playing it holds a voice that CanSound accepts; For returns that
// first one.
bool THeardVoices::CanSound(const TFmVoice& voice) {
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(voice.Algorithm, k) && (voice.Op[k].Ar & 31) != 0 && (voice.Op[k].Tl & 127) != 127) return true;
  return false;
}

void THeardVoices::Sounds(const TStateConv& session, int channel, bool struck) {
  const std::uint8_t program = session.CurState[channel].Program;
  // A program change without a new strike leaves the sounding note under its old program.
  if (struck) NoteProgram[channel] = program;
  const int noteProgram = NoteProgram[channel];
  if (noteProgram < 0) return;
  const auto p = static_cast<std::uint8_t>(noteProgram);
  if (Heard.contains(p)) return;
  auto silent = Silent.find(p);
  if (silent == Silent.end()) {
    // A program with no kept voice counts as able to sound, so nothing is stored for it.
    bool canSound = true;
    for (const TKeptFmVoice& kept : session.FmVoices)
      if (kept.Voice.Program == p) canSound = CanSound(kept.Voice);
    silent = Silent.emplace(p, !canSound).first;
  }
  if (!silent->second) return;
  TFmVoice held = session.HeldFmVoice(channel);
  // Silent is already set, so a later call can still supply the voice.
  if (!CanSound(held)) return;
  held.Program = p;
  TFmPlayExtras extras = session.FmExtras[channel];
  extras.Lfo = session.FmLfo;
  Heard.emplace(p, TKeptFmVoice{held, extras});
}

const TKeptFmVoice* THeardVoices::For(std::uint8_t program) const {
  const auto it = Heard.find(program);
  return it == Heard.end() ? nullptr : &it->second;
}
