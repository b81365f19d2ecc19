// SN76489 register model: tone and noise channel pitch and level, and the PSG pseudo-voice
#include "SndSN76489U.h"

#include <cmath>

namespace {

constexpr std::array<std::uint8_t, 4> kPsgRecordMap = {6, 7, 8, 15};

constexpr std::uint8_t kLatchBit = 0x80;
constexpr std::uint8_t kAttenuationBit = 0x10;
constexpr unsigned kSilentAttenuation = 15;

// Each attenuation step takes 1 dB off the level, which the squared expression curve of a
// MIDI synthesiser turns into the chip's 2 dB. Even attenuation 0 sits 7/8 of a step down,
// so the loudest PSG setting gives 114 rather than 127.
const std::array<std::uint8_t, 16> kAttenuationVolume = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned a = 0; a < kSilentAttenuation; ++a)
    table[a] = static_cast<std::uint8_t>(127.0 * std::pow(10.0, -0.00625 * (8 * a + 7)));
  table[kSilentAttenuation] = 0;
  return table;
}();

}  // namespace

void TSndSN76489::SetClock(double clock) {
  Clock = clock;
  ToneBase = Clock / 32.0;
}

std::uint8_t TSndSN76489::AttenuationToVolume(unsigned attenuation) {
  return kAttenuationVolume[attenuation & 15];
}

void TSndSN76489::Write(TChipOutputs& out, std::uint8_t /*port*/, std::uint8_t /*reg*/,
                        std::uint8_t data) {
  if (data & kLatchBit) {
    Latched = (data >> 5) & 3;
    TChannelState& state = out.CurState.Edit(kPsgRecordMap[Latched]);
    if (data & kAttenuationBit) {
      state.Volume = AttenuationToVolume(data & 15);
      if (state.Volume == 0) state.Retrigger = true;
    } else {
      // The low bits alone make no useful pitch; the data byte that follows completes it.
      Tone[Latched] = data & 0x0F;
    }
    return;
  }

  // A data byte goes to the last latched channel even after an attenuation latch, and
  // replaces the upper six bits as the chip's tone register does.
  std::uint16_t& tone = Tone[Latched];
  tone = static_cast<std::uint16_t>((tone & 0x00F) | ((data & 0x3F) << 4));
  constexpr std::size_t kToneValues = 1024;
  Pitches.Convert(Converter, ToneBase, kToneValues, tone,
                  [&] { return tone == 0 ? 0.0 : ToneBase / tone; });

  TChannelState& state = out.CurState.Edit(kPsgRecordMap[Latched]);
  state.Note = Converter.Note;
  state.Fine = Converter.Fine;
  if (state.Note == 0) state.Retrigger = true;
}

void TSndSN76489::InitPsgVoices(TChipOutputs& out) {
  // A plain two-operator voice: operator 1 silent, operator 2 a steady tone. Am and the
  // other operators are left to the session's reset.
  for (int channel = 0; channel < 3; ++channel) {
    TChannelState& state = out.CurState.Edit(kPsgRecordMap[channel]);
    state.Algorithm = 8;
    state.Feedback = 0;
    TOperatorState& op1 = state.Op[0];
    op1.Ar = 31, op1.D1r = 0, op1.D2r = 0, op1.Rr = 0, op1.Sl = 0, op1.Tl = 127;
    op1.Ks = 0, op1.Mul = 1, op1.Dt = 0, op1.Vib = 1, op1.Ws = 9;
    TOperatorState& op2 = state.Op[1];
    op2.Ar = 31, op2.D1r = 5, op2.D2r = 0, op2.Rr = 31, op2.Sl = 0, op2.Tl = 8;
    op2.Ks = 0, op2.Mul = 1, op2.Dt = 0, op2.Vib = 1, op2.Ws = 6;
    state.VoiceDirty = true;
  }
}
