// The voices the chip really plays under each MIDI program, for programs whose captured voice cannot sound
#include "HeardVoicesU.h"

#include <algorithm>

#include "VoiceRenderU.h"

// The lowest total level is the loudest, so the first pass must find the minimum before the second
// can subtract it. With operators 2 and 4 the carriers, levels 5, 20, 30, 16 give Loudest 16 and
// Spread 0, 4, 0, 0.
TCarrierSpread CarrierSpreadOf(std::uint8_t algorithm, const std::array<std::uint8_t, 4>& levels) {
  TCarrierSpread c;
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(algorithm, k)) c.Loudest = std::min<std::uint8_t>(c.Loudest, levels[k] & 127);
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(algorithm, k)) c.Spread[k] = static_cast<std::uint8_t>((levels[k] & 127) - c.Loudest);
  return c;
}

bool THeardVoices::CanSound(const TFmVoice& voice) {
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(voice.Algorithm, k) && (voice.Op[k].Ar & 31) != 0 && (voice.Op[k].Tl & 127) != 127) return true;
  return false;
}

// A strike updates the program's statistics; then every call, struck or not, looks for a voice
// that can sound until one is kept.
void THeardVoices::Sounds(const TStateConv& session, int channel, bool struck) {
  const std::uint8_t program = session.CurState[channel].Program;
  // The chip's own registers, not the record's, which a bank's fourth slot may have changed.
  const TChannelState& state = session.HeardFm[channel];
  if (struck) {
    // Latched at the strike, so a program change while the note rings does not credit its voice to
    // the new program.
    NoteProgram[channel] = program;
    const auto [entry, first] = Struck.try_emplace(program);
    if (first) {
      for (std::size_t k = 0; k < 4; ++k) {
        entry->second.KeyScales[k] = state.Op[k].Ks & 3;
        entry->second.ReleaseRates[k] = state.Op[k].Rr & 15;
      }
      const TFmVoice held = session.HeldFmVoice(channel), chip = session.HeardFmVoice(channel);
      // Program numbers are left out of the comparison; only what shapes the sound counts.
      if (held.Algorithm != chip.Algorithm || held.Feedback != chip.Feedback || held.Op != chip.Op) {
        TFmPlayExtras extras = session.FmExtras[channel];
        extras.Lfo = session.FmLfo;
        ChipVoices.emplace(program, TKeptFmVoice{chip, extras});
      }
    }
    const TCarrierSpread carriers =
        CarrierSpreadOf(state.Algorithm, {state.Op[0].Tl, state.Op[1].Tl, state.Op[2].Tl, state.Op[3].Tl});
    const std::array<std::uint8_t, 4>& spread = carriers.Spread;
    entry->second.Loudest = std::min(entry->second.Loudest, carriers.Loudest);
    std::vector<TSpreadCount>& counts = entry->second.Spreads;
    // New spreads go to the back, which keeps them in first-seen order for the tie rule in
    // CarrierSpread.
    const auto it = std::find_if(counts.begin(), counts.end(), [&](const TSpreadCount& c) { return c.Spread == spread; });
    if (it == counts.end())
      counts.push_back({spread, 1});
    else
      ++it->Notes;
  }
  const int noteProgram = NoteProgram[channel];
  if (noteProgram < 0) return;
  const auto p = static_cast<std::uint8_t>(noteProgram);
  if (Heard.contains(p)) return;
  auto silent = Silent.find(p);
  if (silent == Silent.end()) {
    // A program with no captured voice counts as able to sound, so nothing is kept for it. The
    // verdict is cached and not worked out again.
    bool canSound = true;
    for (const TKeptFmVoice& kept : session.FmVoices)
      if (kept.Voice.Program == p) canSound = CanSound(kept.Voice);
    silent = Silent.emplace(p, !canSound).first;
  }
  if (!silent->second) return;
  TFmVoice held = session.HeldFmVoice(channel);
  // Nothing is stored here, so a later call can still find the voice once its operators are
  // written.
  if (!CanSound(held)) return;
  held.Program = p;
  TFmPlayExtras extras = session.FmExtras[channel];
  extras.Lfo = session.FmLfo;
  Heard.emplace(p, TKeptFmVoice{held, extras});
}

std::array<std::uint8_t, 4> THeardVoices::CarrierSpread(std::uint8_t program) const {
  const auto it = Struck.find(program);
  if (it == Struck.end()) return {};
  // Spreads is not empty here: Sounds adds a count in the same call that creates the entry.
  const TSpreadCount* most = &it->second.Spreads.front();
  for (const TSpreadCount& c : it->second.Spreads)
    if (c.Notes > most->Notes) most = &c;
  return most->Spread;
}

std::uint8_t THeardVoices::LoudestLevel(std::uint8_t program) const {
  const auto it = Struck.find(program);
  // 127 is the quietest level, so the minimum taken in TVoiceFont::Build then rests on the
  // clipping limit alone.
  return it == Struck.end() ? 127 : it->second.Loudest;
}

std::array<std::uint8_t, 4> THeardVoices::KeyScales(std::uint8_t program) const {
  const auto it = Struck.find(program);
  return it == Struck.end() ? std::array<std::uint8_t, 4>{} : it->second.KeyScales;
}

std::array<std::uint8_t, 4> THeardVoices::ReleaseRates(std::uint8_t program) const {
  const auto it = Struck.find(program);
  // TVoiceFont::Build replaces a rate only with one below 7, so 15 leaves the voice's own.
  return it == Struck.end() ? std::array<std::uint8_t, 4>{15, 15, 15, 15} : it->second.ReleaseRates;
}

const TKeptFmVoice* THeardVoices::ChipVoiceFor(std::uint8_t program) const {
  const auto it = ChipVoices.find(program);
  // The pointer stays good while this object lives: map entries do not move, and none is erased or
  // overwritten.
  return it == ChipVoices.end() ? nullptr : &it->second;
}

const TKeptFmVoice* THeardVoices::For(std::uint8_t program) const {
  const auto it = Heard.find(program);
  return it == Heard.end() ? nullptr : &it->second;
}
