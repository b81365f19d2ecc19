// FM keys the MIDI file cannot name, as notes of their own in the song's SoundFont MIDI file
#include "UnnamedKeyNotesU.h"

#include <algorithm>
#include <cmath>

#include "../chips/FmKeyCodeU.h"
#include "../writers/SmfU.h"
#include "HeardVoicesU.h"
#include "VoiceRenderU.h"

namespace {

constexpr int kChannel3 = 2;

}  // namespace

void TUnnamedKeyNotes::Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) {
  if (port == 0) Channel3.Write(reg, data);
  if (port == 0 && reg == 0x28) {
    const int c = FmChannelOfKeyCode(data);
    if (c < 0) return;
    const auto s = static_cast<std::size_t>(c);
    const bool on = (data & 0xF0) != 0;
    if (on && !KeyOn[s]) Struck[s] = true;
    KeyOn[s] = on;
  } else if (reg >= 0xA0 && reg <= 0xA6 && (reg & 3) != 3) {
    const auto s = static_cast<std::size_t>(port * 3 + (reg & 3));
    if (reg & 4) {
      High[s] = data;
    } else {
      FNum[s] = static_cast<std::uint16_t>(((High[s] & 7) << 8) | data);
      Block[s] = (High[s] >> 3) & 7;
    }
  }
}

int TUnnamedKeyNotes::ChannelProgram(int channel) {
  TKeptFmVoice kept;
  kept.Voice = RecordFmVoice(Session.HeardFm[channel], 0);
  kept.Extras = Session.FmExtras[channel];
  kept.Extras.Lfo = Session.FmLfo;
  // The same voice at another level is the same program: carriers count from the loudest.
  const TFmVoice& v = kept.Voice;
  const TCarrierSpread carriers = CarrierSpreadOf(v.Algorithm, {v.Op[0].Tl, v.Op[1].Tl, v.Op[2].Tl, v.Op[3].Tl});
  std::string key = {static_cast<char>(v.Algorithm), static_cast<char>(v.Feedback)};
  for (std::size_t k = 0; k < 4; ++k) {
    const TFmOperator& o = v.Op[k];
    const std::uint8_t level = IsCarrier(v.Algorithm, k) ? carriers.Spread[k] : o.Tl;
    for (std::uint8_t b : {o.Ar, o.D1r, o.D2r, o.Rr, o.Sl, level, o.Ks, o.Mul, o.Dt, o.Am, kept.Extras.SsgEg[k]})
      key.push_back(static_cast<char>(b));
  }
  key.push_back(static_cast<char>(kept.Extras.AmsFms));
  key.push_back(static_cast<char>(kept.Extras.Lfo));
  return ProgramOf(key, kept);
}

void TUnnamedKeyNotes::FrameEnd() {
  const auto time = static_cast<std::int32_t>(Session.Tick);
  // The key each FM channel plays where the MIDI file names none, by its F-number's own pitch.
  std::array<double, 6> keys{};
  for (int c = 0; c < 6; ++c) {
    const auto s = static_cast<std::size_t>(c);
    const TChannelState& state = Session.CurState[c];
    keys[s] = -1.0;
    if (state.Note != 0 || state.KeyOff || state.Volume == 0 || (c == kChannel3 && Channel3.Special())) continue;
    const double hz = YmHz(FNum[s], Block[s], TVoiceRender::kYm2612Clock);
    if (hz > 0) keys[s] = MidiKeyOf(hz);
  }
  const auto named = [&](int c) { return static_cast<int>(std::lround(keys[static_cast<std::size_t>(c)])); };
  const auto plays = [&](int c) { return named(c) >= 0 && named(c) <= 127; };
  if (Owner >= 0 && !plays(Owner)) {
    EndNote(time, kChannel, Sent);
    Owner = -1;
  }
  // A note starts where the chip keys the channel on: one whose pitch slides out of the named
  // keys goes on decaying on the chip, where a new note would start the sample's attack.
  for (int c = 0; c < 6 && Owner < 0; ++c)
    if (plays(c) && Struck[static_cast<std::size_t>(c)]) Owner = c;
  if (Owner >= 0) {
    const auto s = static_cast<std::size_t>(Owner);
    const TChannelState& state = Session.CurState[Owner];
    const bool strike = Sent.Key < 0 || Struck[s];
    // Without a key-on the note slides: the bend follows it as far as its two semitones go
    // (32 steps of its high byte each).
    const int key = strike ? named(Owner) : Sent.Key;
    const int bend = std::clamp(64 + static_cast<int>(std::lround((keys[s] - key) * 32.0)), 0, 127);
    PlayFrame(time, kChannel, kBank, Sent, strike, key, bend, state.Volume, state.Pan, [&] { return ChannelProgram(Owner); });
  }
  Struck.fill(false);
}

void TUnnamedKeyNotes::AddTo(TSmf& smf, std::int32_t endTime) const {
  Events.AddTo(smf);
  EndAt(smf, endTime, kChannel, Sent);
}
