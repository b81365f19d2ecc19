// Channel 3's operators as notes of their own in the song's SoundFont MIDI file, for the YM2612's special mode
#include "Fm3OperatorNotesU.h"

#include <algorithm>
#include <cmath>

#include "../chips/Fm3RegistersU.h"
#include "../chips/FmOperatorRegsU.h"
#include "../chips/SndYM2612U.h"
#include "../conversion/StateConvU.h"
#include "../writers/SmfU.h"
#include "VoiceRenderU.h"

namespace {

// Channel 3's register offset on the first port.
constexpr std::uint8_t kChannel3Regs = 2;
constexpr std::uint8_t kCcVolume = 7;

}  // namespace

// Channel 3 and the mode's own frequencies sit on the first port, so the other port is dropped.
// Each write goes to both copies: Regs for the voice and level bits, Registers for mode, keys and
// pitch.
void TFm3OperatorNotes::Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) {
  if (port != 0) return;
  Regs[reg] = data;
  Registers.Write(reg, data);
}

// Works on the state left by all of a frame's writes, so a mode switched on and off again within
// one frame leaves no span. A negative end marks the span still open. Operators are visited with
// the mode off too, which is what ends their notes.
void TFm3OperatorNotes::FrameEnd() {
  const auto time = static_cast<std::int32_t>(Session.Tick);
  const bool open = !Spans.empty() && Spans.back().second < 0;
  if (Registers.Special() && !open) Spans.push_back({time, -1});
  if (!Registers.Special() && open) Spans.back().second = time;
  for (int op = 0; op < 4; ++op) OperatorFrame(op, time);
}

int TFm3OperatorNotes::OperatorProgram(int op) {
  const auto s = static_cast<std::size_t>(op);
  const TFmOperator own = FmOperatorAt(Regs.data(), kChannel3Regs, op, 0);
  TKeptFmVoice kept;
  kept.Voice.Algorithm = 7;
  // Feedback is operator 1's own.
  kept.Voice.Feedback = op == 0 ? (Regs[0xB0 + kChannel3Regs] >> 3) & 7 : 0;
  // All four slots get the operator's settings, but only its own is audible. Its level is 0 here
  // because the real one is sent as expression, so a level change needs no new program.
  for (std::size_t k = 0; k < 4; ++k) {
    kept.Voice.Op[k] = own;
    kept.Voice.Op[k].Tl = k == s ? 0 : 127;
  }
  kept.Extras.SsgEg[s] = Regs[static_cast<std::size_t>(0x90 + kFmSlotOffset[s] + kChannel3Regs)] & 15;
  const std::string key = {static_cast<char>(kept.Voice.Feedback), static_cast<char>(op), static_cast<char>(own.Dt),
                           static_cast<char>(own.Mul), static_cast<char>(own.Ks), static_cast<char>(own.Ar),
                           static_cast<char>(own.Am), static_cast<char>(own.D1r), static_cast<char>(own.D2r),
                           static_cast<char>(own.Sl), static_cast<char>(own.Rr), static_cast<char>(kept.Extras.SsgEg[s])};
  return ProgramOf(key, kept);
}

void TFm3OperatorNotes::OperatorFrame(int op, std::int32_t time) {
  TSent& o = Ops[static_cast<std::size_t>(op)];
  const auto ch = static_cast<std::uint8_t>(kFirstChannel + op);
  const std::uint8_t level = Regs[static_cast<std::size_t>(0x40 + kFmSlotOffset[static_cast<std::size_t>(op)] + kChannel3Regs)] & 127;
  const std::uint8_t speakers = Regs[0xB4 + kChannel3Regs] >> 6;
  const auto s = static_cast<std::size_t>(op);
  const bool struck = Registers.TakeStruck(op);
  // Named by the F-number's own pitch, which the operator's preset is rendered at.
  const double hz = Registers.Hz(op, TVoiceRender::kYm2612Clock);
  // No frequency gives key -1, which the range test below turns into silence.
  const double key = hz > 0 ? MidiKeyOf(hz) : -1.0;
  const int named = static_cast<int>(std::lround(key));
  const bool sounding = Registers.Special() && Registers.KeyOn(op) && IsCarrier(Regs[0xB0 + kChannel3Regs] & 7, s) && level < 127 &&
                        speakers != 0 && named >= 0 && named <= 127;
  if (!sounding) {
    EndNote(time, ch, o);
    return;
  }
  // The bend's range is two semitones, 32 steps of its high byte each.
  const int bend = std::clamp(64 + static_cast<int>(std::lround((key - named) * 32.0)), 0, 127);
  const int volume = TSndYM2612::LevelToVolume(level);
  const int pan = speakers == 3 ? 64 : speakers == 2 ? 0 : 127;
  // A glide within the named semitone only bends; crossing into the next strikes again without a
  // key-on. From 60.4 to 60.6 the name goes from 60 to 61 and the bend from 77 to 51.
  const bool strike = o.Key < 0 || struck || named != o.Key;
  PlayFrame(time, ch, kBank, o, strike, named, bend, volume, pan, [&] { return OperatorProgram(op); });
}

void TFm3OperatorNotes::AddTo(TSmf& smf, std::int32_t endTime) const {
  if (Spans.empty()) return;
  for (const auto& [on, off] : Spans) {
    smf.PutControlChange(on, kChannel3, kCcVolume, 0);
    if (off >= 0) smf.PutControlChange(off, kChannel3, kCcVolume, 127);
  }
  Events.AddTo(smf);
  // Notes still held have no note-off among the kept events.
  for (std::size_t op = 0; op < 4; ++op) EndAt(smf, endTime, static_cast<std::uint8_t>(kFirstChannel + op), Ops[op]);
}
