// Conversion session: channel state tables, MIDI events of each tick, DAC resampling and voices
#include "StateConvU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <new>
#include <utility>

#include "../common/FileIoU.h"

namespace {

// Universal real-time Master Volume to all devices: LSB 0, MSB 0x76.
constexpr std::array<std::uint8_t, 6> kMasterVolumeSysEx = {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x76};

constexpr std::uint8_t kNoProgram = 255;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kVelocity = 127;
constexpr std::uint8_t kBendStep = 32;  // one semitone in Fine units
constexpr std::uint8_t kFmProgram = 87;
constexpr std::uint8_t kPsgProgram = 80;
constexpr std::uint8_t kBankSelectMsb = 124;
constexpr std::uint8_t kBankSelectLsb = 1;
constexpr int kDacMinBytes = 5;      // fewer bytes in a tick count as silence
constexpr double kDacGain = 0.8;
constexpr std::size_t kDacPlacesKept = 512;  // byte counts per tick up to about 30 kHz

// i / 273 for the block's sample positions, divided once here rather than per sample (a
// division rounds the same at compile time as at run time).
constexpr auto kDacFractions = [] {
  std::array<double, TStateConv::kDacBlockSamples + 1> t{};
  for (int i = 0; i <= TStateConv::kDacBlockSamples; ++i)
    t[static_cast<std::size_t>(i)] = static_cast<double>(i) / TStateConv::kDacBlockSamples;
  return t;
}();

// trunc, then clamp to 16 bits, of a finite value: the two orders agree on every value, and
// this one needs no rounding call and no branch.
std::int16_t ToSample(double v) {
  return static_cast<std::int16_t>(static_cast<std::int32_t>(std::min(32767.0, std::max(-32768.0, v))));
}

enum : std::uint8_t {
  kCcBankMsb = 0,
  kCcDataEntryMsb = 6,
  kCcVolume = 7,
  kCcPan = 10,
  kCcExpression = 11,
  kCcBankLsb = 32,
  kCcLegato = 68,
  kCcDataEntryLsb = 38,
  kCcRpnLsb = 100,
  kCcRpnMsb = 101,
};

// Voice bank algorithm code of each chip algorithm; 8 is the PSG pseudo-voice.
constexpr std::array<std::uint8_t, 9> kVoiceAlgorithmMap = {4, 4, 3, 4, 5, 5, 5, 2, 0};

bool IsPsgToneChannel(int channel) { return channel >= 6 && channel <= 8; }
bool IsFmChannel(int channel) { return channel < 6; }

// Which operators are carriers under each algorithm: their level and key scale say
// nothing about the timbre, so they are cleared before voices are compared.
struct TCarrierSet {
  bool Tl[4];
  bool Ks[4];
  bool Rr[4];
};

TCarrierSet CarriersOf(std::uint8_t algorithm) {
  switch (algorithm) {
    case 0:
    case 1:
    case 2:
    case 3:
      return {{false, false, false, true}, {true, true, true, true}, {false, false, false, true}};
    case 4:
      return {{false, true, false, true}, {false, true, false, true}, {false, true, false, true}};
    case 5:
    case 6:
      return {{false, true, true, true}, {false, true, true, true}, {false, true, true, true}};
    case 7:
      return {{true, true, true, true}, {true, true, true, true}, {true, true, true, true}};
    default:
      return {};
  }
}

// The channel record as the bank sees it: carrier levels and key scales (and, under the
// first four algorithms, every key scale) say nothing about the timbre and are cleared, and
// short carrier releases are raised.
TChannelState NormalisedForBank(const TChannelState& record) {
  TChannelState r = record;
  const TCarrierSet carriers = CarriersOf(r.Algorithm);
  for (int k = 0; k < 4; ++k) {
    TOperatorState& op = r.Op[k];
    if (carriers.Tl[k]) op.Tl = 0;
    if (carriers.Ks[k]) op.Ks = 0;
    if (carriers.Rr[k] && op.Rr < 7) op.Rr = 7;
  }
  return r;
}

TFmVoice FmVoiceOf(const TChannelState& record, std::uint8_t program) {
  return RecordFmVoice(NormalisedForBank(record), program);
}

}  // namespace

TFmVoice RecordFmVoice(const TChannelState& r, std::uint8_t program) {
  TFmVoice v;
  v.Program = program;
  v.Algorithm = r.Algorithm;
  v.Feedback = r.Feedback;
  for (std::size_t k = 0; k < 4; ++k) {
    const TOperatorState& op = r.Op[k];
    v.Op[k] = {op.Ar, op.D1r, op.D2r, op.Rr, op.Sl, op.Tl, op.Ks, op.Mul, op.Dt, op.Am};
  }
  return v;
}

TStateConv::TStateConv() { TVm3::ResetVoice(VoiceScratch); }

void TStateConv::Start(std::uint16_t bpm) {
  Dac.Samples.clear();
  Dac.Keep = OptDacToWave;
  VoiceBank.Clear();
  FmVoices.clear();
  for (TFmPlayExtras& e : FmExtras) e = {};
  FmLfo = 0;
  Smf.Clear();
  Wave.Clear();
  Dac.Active = false;
  VoiceCount = 0;
  Tick = 0;
  TickStep = 1;
  LastDacKnot = 0.0;
  DacIdleBlocks = 0;

  TempoEvent = Smf.AddTempo(0, bpm);
  Smf.AddSysEx(0, kMasterVolumeSysEx);
  for (int c = 0; c < kChannelCount; ++c) {
    const auto ch = static_cast<std::uint8_t>(c);
    // Pitch-bend sensitivity 2 semitones, so one bend step is 1/32 semitone.
    Smf.PutControlChange(0, ch, kCcRpnMsb, 0);
    Smf.PutControlChange(0, ch, kCcRpnLsb, 0);
    Smf.PutControlChange(0, ch, kCcDataEntryMsb, 2);
    Smf.PutControlChange(0, ch, kCcDataEntryLsb, 0);
    Smf.PutPitchBend(0, ch, 64);
    Smf.PutControlChange(0, ch, kCcVolume, 127);
    // Silent until the first volume is sent.
    Smf.PutControlChange(0, ch, kCcExpression, 0);
    Smf.PutControlChange(0, ch, kCcPan, 64);
    // Players hold a legato channel's voice and only move its pitch when a note starts
    // under the one before it, so the sound's envelope runs on as the chip's does.
    if (OptLegato && (IsFmChannel(c) || IsPsgToneChannel(c))) Smf.PutControlChange(0, ch, kCcLegato, 127);

    TChannelState& cur = CurState.Edit(c);
    cur.Program = kNoProgram;
    cur.VoiceDirty = false;
    cur.Sounding = false;
    cur.Retrigger = false;
    cur.Note = 0;
    cur.KeyOff = false;
    cur.Volume = 0;
    cur.Pan = 64;
    cur.Fine = 32;
    TVm3::ResetVoice(VoiceScratch);
    EmittedState[c] = cur;
  }
}

void TStateConv::Start(std::span<const TTempoMark> tempo) {
  Start(std::uint16_t{120});
  ReplaceTempo(tempo);
}

void TStateConv::ReplaceTempo(std::span<const TTempoMark> tempo) {
  if (tempo.empty()) return;
  const auto bytes = [](std::uint32_t micros) {
    return TArrayOfByte{static_cast<std::uint8_t>(micros >> 16), static_cast<std::uint8_t>(micros >> 8),
                        static_cast<std::uint8_t>(micros)};
  };
  if (auto* first = dynamic_cast<TSmfMeta*>(TempoEvent)) first->Data = bytes(tempo[0].MicrosPerQuarter);
  for (const TTempoMark& mark : tempo.subspan(1))
    Smf.AddMeta(static_cast<std::int32_t>(mark.Tick), kMetaTempo, bytes(mark.MicrosPerQuarter));
}

void TStateConv::SetTitle(std::span<const std::uint8_t> text) { Smf.AddMeta(0, 1, text); }

void TStateConv::AdvanceTick() {
  if (OptDacToWave) DacStep();
  const std::uint32_t t0 = Tick;
  Tick += static_cast<std::uint32_t>(TickStep);
  if (Tick > t0) EmitTick();
}

void TStateConv::AdvanceTo(std::uint32_t tick) {
  if (OptDacToWave) DacStep();
  Tick = tick;
  EmitTick();
}

void TStateConv::DacStep() {
  if (!Dac.Active) {
    // Counted rather than written, so a song that never uses the DAC still gives no WAVE.
    ++DacIdleBlocks;
  } else {
    // The WAVE's time 0 is the song's start, so it lines up with the MIDI file.
    Wave.AddSilence(std::exchange(DacIdleBlocks, 0) * kDacBlockSamples);
    const std::size_t n = Dac.Samples.size();
    if (n < kDacMinBytes) {
      Wave.AddSilence(kDacBlockSamples);
      LastDacKnot = 0.0;
    } else {
      // The block's curve starts at the previous block's last knot, unscaled like every
      // other knot, so consecutive blocks join without a step at the boundary.
      Knots.resize(n + 2);
      Knots[0] = LastDacKnot;
      for (std::size_t k = 1; k <= n; ++k) Knots[k] = Dac.Samples[k - 1] * 256.0 - 32768.0;
      Knots[n + 1] = Knots[n];
      Spline.Build(Knots);
      // The sample positions depend on the byte count alone, and a stream keeps to a few
      // counts, so those of the usual rates are located once each.
      if (n < kDacPlacesKept && DacPlaces.empty()) DacPlaces.resize(kDacPlacesKept);
      TSpline::TPlaces& places = n < kDacPlacesKept ? DacPlaces[n] : DacPlacesOther;
      if (places.Knots != Spline.PointCount) {
        std::array<double, kDacBlockSamples> xs;
        const double span = static_cast<double>(n);
        for (std::size_t i = 1; i <= xs.size(); ++i) xs[i - 1] = kDacFractions[i] * span;
        TSpline::Locate(xs, Spline.PointCount, places);
      }
      Spline.EvaluateAt(places, DacValues);
      std::int16_t* samples = Wave.AddSamples(DacValues.size());
      for (std::size_t i = 0; i < DacValues.size(); ++i) samples[i] = ToSample(DacValues[i] * kDacGain);
      LastDacKnot = Knots[n];
    }
  }
  Dac.Samples.clear();
}

void TStateConv::BendPriority(std::uint8_t& note, std::uint8_t& fine, std::uint8_t emittedNote,
                              std::uint8_t step, std::uint8_t emittedFine) {
  const int n = note;
  const int en = emittedNote;
  if (n == en + 1) {
    if (step < emittedFine && step > fine) {
      note = static_cast<std::uint8_t>(n - 1);
      fine = static_cast<std::uint8_t>(fine + step);
    }
  } else if (n + 1 == en) {
    if (step > emittedFine && step < fine) {
      note = static_cast<std::uint8_t>(n + 1);
      fine = static_cast<std::uint8_t>(fine - step);
    }
  }
}

void TStateConv::ChooseProgram(TChannelState& cur, int channel) {
  const TChannelState& emitted = EmittedState[channel];
  const auto ch = static_cast<std::uint8_t>(channel);
  const auto time = static_cast<std::int32_t>(Tick);

  std::uint8_t program;
  if (OptProgramChange) {
    ExtractVoice(channel);
    const int found = VoiceBank.FindVoice(VoiceScratch);
    if (found >= 0) {
      program = static_cast<std::uint8_t>(found);
    } else if (VoiceCount < kMaxVoices) {
      VoiceBank.AddVoice(VoiceScratch, VoiceCount, "Voxlane");
      if (KeepFmVoices && IsFmChannel(channel)) {
        FmVoices.push_back({FmVoiceOf(cur, VoiceCount), FmExtras[channel]});
        FmVoices.back().Extras.Lfo = FmLfo;
      }
      program = VoiceCount;
      ++VoiceCount;
    } else {
      // Bank full: no program to send; the lookup is repeated at the next sounding tick.
      program = kNoProgram;
    }
  } else {
    program = IsPsgToneChannel(channel) ? kPsgProgram : kFmProgram;
  }
  cur.Program = program;
  if (emitted.Program != program && program != kNoProgram) {
    if (OptProgramChange && ExtraMode) {
      Smf.PutControlChange(time, ch, kCcBankMsb, kBankSelectMsb);
      Smf.PutControlChange(time, ch, kCcBankLsb, kBankSelectLsb);
    }
    Smf.PutProgramChange(time, ch, program);
  }
  cur.VoiceDirty = false;
}

void TStateConv::EmitTick() {
  const auto time = static_cast<std::int32_t>(Tick);
  // A channel untouched since the last tick equals what was emitted for it, so it would emit
  // nothing; the one exception, a sounding note whose program the full bank could not give,
  // stays in the set and is looked up again at every tick.
  std::uint32_t waiting = 0;
  for (std::uint32_t visit = CurState.Touched(); visit != 0; visit &= visit - 1) {
    const int c = std::countr_zero(visit);
    TChannelState& cur = CurState.Edit(c);
    TChannelState& emitted = EmittedState[c];
    const auto ch = static_cast<std::uint8_t>(c);

    if (OptBendPriority) BendPriority(cur.Note, cur.Fine, emitted.Note, kBendStep, emitted.Fine);
    cur.Sounding = cur.Note != 0 && !cur.KeyOff && cur.Volume != 0;
    if (cur.Program == kNoProgram && cur.Sounding) cur.VoiceDirty = true;
    if (cur.VoiceDirty && cur.Sounding) ChooseProgram(cur, c);

    if (OptPanpot && emitted.Pan != cur.Pan) Smf.PutControlChange(time, ch, kCcPan, cur.Pan);

    // While silent, volume changes are neither sent nor recorded as sent.
    std::uint8_t lastSentVolume = emitted.Volume;
    if (cur.Sounding && emitted.Volume != cur.Volume)
      Smf.PutControlChange(time, ch, kCcExpression, cur.Volume);

    if (OptPitchBend && emitted.Fine != cur.Fine) Smf.PutPitchBend(time, ch, cur.Fine + 32);

    bool struck = false;
    if (emitted.Sounding && cur.Sounding) {
      if (OptLegato && !cur.Retrigger && emitted.Note != cur.Note) {
        // No key-on: the chip's tone slid, so the new note takes over the sounding one.
        Smf.PutNoteOn(time, ch, cur.Note, kVelocity);
        Smf.PutNoteOff(time, ch, emitted.Note);
        if (NoteListener) NoteListener->NoteOn(c, cur.Note, cur.Fine);
      } else if (emitted.Note != cur.Note || cur.Retrigger) {
        Smf.PutNoteOff(time, ch, emitted.Note);
        Smf.PutNoteOn(time, ch, cur.Note, kVelocity);
        if (OnsetTap) OnsetTap->Add(Tick, cur.Volume);
        struck = true;
      }
    } else if (cur.Sounding) {
      Smf.PutNoteOn(time, ch, cur.Note, kVelocity);
      if (OnsetTap) OnsetTap->Add(Tick, cur.Volume);
      struck = true;
    } else if (emitted.Sounding) {
      Smf.PutNoteOff(time, ch, emitted.Note);
      if (NoteListener) NoteListener->NoteOff(c);
    }
    if (struck && NoteListener) NoteListener->NoteOn(c, cur.Note, cur.Fine);
    if (NoteListener && cur.Note == 0 && !cur.KeyOff && cur.Volume != 0 && IsFmChannel(c))
      NoteListener->Unnamed(c);
    if (VoiceListener && cur.Sounding && IsFmChannel(c)) VoiceListener->Sounds(*this, c, struck);

    cur.Retrigger = false;
    emitted = cur;
    if (!cur.Sounding) emitted.Volume = lastSentVolume;
    if (cur.Sounding && cur.Program == kNoProgram) waiting |= 1u << c;
  }
  CurState.SetTouched(waiting);
}

TFmVoice TStateConv::HeldFmVoice(int channel) const {
  return FmVoiceOf(CurState[channel], CurState[channel].Program);
}

TFmVoice TStateConv::HeardFmVoice(int channel) const {
  return FmVoiceOf(HeardFm[channel], CurState[channel].Program);
}

void TStateConv::ExtractVoice(int channel) {
  // Normalise a copy: the live record keeps the chip's own values for later volume
  // computations, and only the voice record forgets the carrier levels.
  const TChannelState r = NormalisedForBank(CurState[channel]);
  TVm3Voice& s = VoiceScratch;
  TVm3::ResetVoice(s);
  const std::uint8_t algorithm = r.Algorithm < kVoiceAlgorithmMap.size() ? r.Algorithm : 0;
  TVm3::SetAlgorithm(s, kVoiceAlgorithmMap[algorithm]);
  TVm3::SetFeedback(s, 0, r.Feedback);

  for (int k = 0; k < 4; ++k) {
    const TOperatorState& op = r.Op[k];
    TVm3::SetAttackRate(s, k, op.Ar >> 1);
    TVm3::SetDecayRate(s, k, op.D1r >> 1);
    TVm3::SetSustainRate(s, k, op.D2r >> 1);
    TVm3::SetReleaseRate(s, k, op.Rr);
    TVm3::SetSustainLevel(s, k, op.Sl);
    TVm3::SetTotalLevel(s, k, k == 3 ? 0 : std::min<std::uint8_t>(op.Tl, 63));
    TVm3::SetKeyScale(s, k, op.Ks >> 1);
    TVm3::SetMultiple(s, k, op.Mul);
    TVm3::SetDetune(s, k, op.Dt);
    TVm3::SetAmEnable(s, k, op.Am);
    TVm3::SetVibrato(s, k, op.Vib);
    TVm3::SetWaveform(s, k, op.Ws);
  }

  // Algorithm 5 feeds operator 1 into three carriers; the bank format has no such
  // algorithm, so operator 1's values are merged into operator 3 of the record.
  if (r.Algorithm == 5) {
    const TOperatorState& op = r.Op[0];
    TVm3::SetAttackRate(s, 2, op.Ar >> 1);
    TVm3::SetDecayRate(s, 2, op.D1r >> 1);
    TVm3::SetSustainRate(s, 2, op.D2r >> 1);
    TVm3::SetReleaseRate(s, 2, op.Rr);
    TVm3::SetSustainLevel(s, 2, op.Sl);
    TVm3::SetTotalLevel(s, 2, op.Tl >> 1);
    TVm3::SetKeyScale(s, 2, op.Ks >> 1);
    TVm3::SetMultiple(s, 2, op.Mul);
    TVm3::SetDetune(s, 2, op.Dt);
    TVm3::SetAmEnable(s, 2, op.Am);
  }
}

TConversionImages TStateConv::FinishImages() {
  CloseNotes();
  return BuildImages();
}

void TStateConv::CloseNotes() {
  ++Tick;
  for (int c = 0; c < kChannelCount; ++c) {
    TChannelState& cur = CurState.Edit(c);
    cur.Sounding = false;
    cur.Note = 0;
    cur.KeyOff = false;
  }
  AdvanceTick();
  Smf.EndTime = static_cast<std::int32_t>(Tick);
  // Extra events join before anything moves them (a tempo found afterwards, say).
  if (Extra) Extra->Finish(Smf, Tick, ExtraImages);
}

TConversionImages TStateConv::BuildImages() {
  TConversionImages images = BuildStreamedImages();
  images.MidStream = nullptr;
  images.WavStream = nullptr;
  images.Mid = Smf.BuildImage();
  if (OptDacToWave) {
    try {
      images.Wav = Wave.BuildImage();
    } catch (const std::bad_alloc&) {
      throw EVoxlaneError(kWaveAccessError);
    }
  }
  return images;
}

TConversionImages TStateConv::BuildStreamedImages() {
  TConversionImages images = std::move(ExtraImages);
  images.MidStream = [this](TOutputSink& sink) { Smf.WriteImage(sink); };
  if (OptDacToWave && Wave.Count() > 0) images.WavStream = [this](TOutputSink& sink) { Wave.WriteImage(sink); };
  if (OptProgramChange && ExtraMode) {
    TVm3::ResetVoice(VoiceScratch);
    VoiceBank.AddVoice(VoiceScratch, VoiceCount, "Voxlane-End");
    images.Vm3 = VoiceBank.BuildImage();
  }
  if (KeepFmVoices) {
    std::vector<TFmVoice> voices;
    voices.reserve(FmVoices.size());
    for (const TKeptFmVoice& kept : FmVoices) voices.push_back(kept.Voice);
    images.FmVoices = std::move(voices);
  }
  return images;
}

void TStateConv::Finish(const std::filesystem::path& fileName) {
  TConversionImages images = FinishImages();
  std::vector<TPendingOutput> outputs;
  outputs.push_back({fileName, std::move(images.Mid), {}});
  if (!images.Wav.empty()) outputs.push_back({ChangeFileExt(fileName, ".wav"), std::move(images.Wav), kWaveCreateError});
  if (!images.Vm3.empty()) outputs.push_back({ChangeFileExt(fileName, ".vm3"), std::move(images.Vm3), {}});
  if (!images.Sf2.empty()) outputs.push_back({ChangeFileExt(fileName, ".sf2"), std::move(images.Sf2), {}});
  WriteFilesAtomically(outputs);
}
