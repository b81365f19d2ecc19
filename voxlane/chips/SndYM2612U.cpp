// YM2612 register model: FM channel pitch, level, pan, key state and voice
#include "SndYM2612U.h"

#include <algorithm>
#include <cmath>

namespace {

// Record of a channel register write (index Port x 4 + register AND 3) or of a key write
// (index Port x 8 + channel code). The chip's unused fourth slot of each bank, and key code 3
// and 7, fall on the bank's third channel.
constexpr std::array<std::uint8_t, 16> kFmRecordMap = {0, 1, 2, 2, 3, 4, 5, 5,
                                                      3, 4, 5, 5, 3, 4, 5, 5};

// The chip's register slots run operator 1, 3, 2, 4.
constexpr std::array<std::uint8_t, 4> kSlotOperator = {0, 2, 1, 3};

// Octave shift of the lowest operator multiplier: a voice whose every operator runs at twice
// the F-number sounds an octave higher, and multiplier 0 means one half.
constexpr std::array<std::int8_t, 16> kMulOctave = {-1, 0, 1, 1, 2, 2, 2, 2,
                                                    3, 3, 3, 3, 3, 3, 3, 3};

// The pitch is set by an 11-bit F-number and an exponent of 22 - block (0-7) - kMulOctave.
constexpr int kLowestExponent = 22 - 7 - 3;
constexpr int kExponents = 22 + 1 - kLowestExponent + 1;
constexpr std::size_t kFNumValues = 2048;
constexpr std::size_t kPitchSlots = kExponents * kFNumValues;

constexpr unsigned kSilentLevel = 127;
constexpr unsigned kLevelCount = 128;

double LevelFormula(unsigned level) { return 127.0 * std::pow(10.0, -0.0125 * level); }

// A level past the chip's seven bits, which only a record edited from outside can carry; kept
// out of Write, where its call would cost every write the registers it saves.
[[gnu::noinline, gnu::cold]] std::uint8_t VolumeOfLevelPastTheChip(unsigned level) {
  return static_cast<std::uint8_t>(LevelFormula(level));
}

// Every total level write recomputes a volume, so the curve is looked up rather than computed.
const std::array<std::uint8_t, kLevelCount> kLevelVolume = [] {
  std::array<std::uint8_t, kLevelCount> table{};
  for (unsigned level = 0; level < kSilentLevel; ++level)
    table[level] = static_cast<std::uint8_t>(LevelFormula(level));
  table[kSilentLevel] = 0;
  return table;
}();

// Whether operator k only modulates under the algorithm. A modulator's level shapes the
// timbre, so changing it makes a different voice that must be struck again.
bool IsModulator(std::uint8_t algorithm, int k) {
  switch (algorithm) {
    case 0: case 1: case 2: case 3: return k != 3;
    case 4: return k == 0 || k == 2;
    case 5: case 6: return k == 0;
    default: return false;
  }
}

// Register groups by their high nibble.
enum class TRegGroup : std::uint8_t {
  DetuneMul = 0x3,
  TotalLevel = 0x4,
  KeyScaleAttack = 0x5,
  AmDecay1 = 0x6,
  Decay2 = 0x7,
  SustainRelease = 0x8,
  SsgEg = 0x9,
  Frequency = 0xA,
  AlgorithmPan = 0xB,
};

constexpr std::uint8_t kRegLfo = 0x22;
constexpr std::uint8_t kRegKey = 0x28;
constexpr std::uint8_t kRegDacData = 0x2A;
constexpr std::uint8_t kRegDacEnable = 0x2B;
constexpr std::uint8_t kFirstChannelReg = 0x30;
constexpr std::uint8_t kLastChannelReg = 0xB7;

constexpr std::uint8_t kPanLeft = 0, kPanCentre = 64, kPanRight = 127;

// Kept out of Write, where its inlined growth path would cost every other register write:
// the command loop hands a stream's samples to WriteDacSample itself.
[[gnu::noinline, gnu::cold]] void WriteDacSampleApart(TSndYM2612& ym, TChipOutputs& out, std::uint8_t port,
                                                      std::uint8_t data) {
  ym.WriteDacSample(out, port, data);
}

}  // namespace

std::uint8_t TSndYM2612::LevelToVolume(unsigned level) {
  if (level < kLevelCount) return kLevelVolume[level];
  return VolumeOfLevelPastTheChip(level);
}

unsigned TSndYM2612::CarrierLevel(const TChannelState& record) {
  const unsigned tl1 = record.Op[0].Tl, tl2 = record.Op[1].Tl;
  const unsigned tl3 = record.Op[2].Tl, tl4 = record.Op[3].Tl;
  switch (record.Algorithm) {
    case 4: return (tl2 + tl4 + 1) / 2;
    case 5: case 6: return (tl2 + tl3 + tl4 + 1) / 3;
    case 7: return (tl1 + tl2 + tl3 + tl4 + 1) / 4;
    default: return tl4;  // algorithms 0-3 sound operator 4 alone
  }
}

int TSndYM2612::OperatorIndex(std::uint8_t reg) { return kSlotOperator[(reg >> 2) & 3]; }

unsigned TSndYM2612::HeardCarrierLevel(std::uint8_t algorithm, const std::array<std::uint8_t, 4>& levels) {
  // Each step of a total level is 0.75 dB: a carrier at level L has 10^(-0.075 L) of the power.
  double power = 0.0;
  int carriers = 0;
  unsigned quietest = 0, loudest = kSilentLevel;
  for (int k = 0; k < 4; ++k)
    if (!IsModulator(algorithm & 7, k)) {
      const unsigned level = levels[static_cast<std::size_t>(k)] & 0x7F;
      power += std::pow(10.0, -0.075 * level);
      ++carriers;
      quietest = std::max(quietest, level);
      loudest = std::min(loudest, level);
    }
  // Equal carriers, a lone one among them, sound at their own level (silence included).
  if (quietest == loudest) return loudest;
  return static_cast<unsigned>(std::clamp(std::lround(-std::log10(power / carriers) / 0.075), 0L, 127L));
}

void TSndYM2612::HearVoice(TChipOutputs& out, TChannelState& state, int record, std::uint8_t bank, std::uint8_t reg,
                           std::uint8_t data) {
  if ((reg & 3) != 3) {
    TChannelState& heard = out.HeardFm[bank * 3 + (reg & 3)];
    TOperatorState& op = heard.Op[OperatorIndex(reg)];
    switch (static_cast<TRegGroup>(reg >> 4)) {
      case TRegGroup::DetuneMul: op.Dt = (data >> 4) & 7, op.Mul = data & 15; break;
      case TRegGroup::TotalLevel: op.Tl = data & 0x7F; break;
      case TRegGroup::KeyScaleAttack: op.Ks = data >> 6, op.Ar = data & 31; break;
      case TRegGroup::AmDecay1: op.Am = data >> 7, op.D1r = data & 31; break;
      case TRegGroup::Decay2: op.D2r = data & 31; break;
      case TRegGroup::SustainRelease: op.Sl = data >> 4, op.Rr = data & 15; break;
      case TRegGroup::AlgorithmPan:
        if (reg < 0xB4) heard.Algorithm = data & 7, heard.Feedback = (data >> 3) & 7;
        break;
      default: break;
    }
  }
  const TRegGroup group = static_cast<TRegGroup>(reg >> 4);
  if (group == TRegGroup::TotalLevel || group == TRegGroup::AlgorithmPan) {
    const TChannelState& heard = out.HeardFm[record];
    state.Volume = LevelToVolume(HeardCarrierLevel(
        heard.Algorithm, {heard.Op[0].Tl, heard.Op[1].Tl, heard.Op[2].Tl, heard.Op[3].Tl}));
  }
}

void TSndYM2612::WriteTotalLevel(TChannelState& state, int k, std::uint8_t data) {
  state.Op[k].Tl = data & 0x7F;
  state.Volume = LevelToVolume(CarrierLevel(state));
  if (IsModulator(state.Algorithm, k)) {
    state.VoiceDirty = true;
    state.Retrigger = true;
  }
}

void TSndYM2612::ComputePitch(TChannelState& state, int record) {
  const std::uint16_t fnum = FNum[record];
  if (fnum != 0) {
    std::uint8_t lowestMul = std::min({state.Op[0].Mul, state.Op[1].Mul, state.Op[2].Mul,
                                       state.Op[3].Mul});
    // Voices taken into the bank keep their multipliers, so the F-number alone is the pitch.
    if (PitchWithoutMultipliers) lowestMul = 1;
    const int exponent = 22 - Block[record] - kMulOctave[lowestMul & 15];
    const auto slot = static_cast<std::size_t>(exponent - kLowestExponent) * kFNumValues + fnum;
    Pitches.Convert(Converter, Clock, kPitchSlots, slot, [&] {
      return fnum * Clock / 72.0 / std::ldexp(1.0, exponent);
    });
  } else {
    Converter.Convert(0.0);
  }
  state.Note = Converter.Note;
  state.Fine = Converter.Fine;
  if (fnum == 0) state.Retrigger = true;
}

void TSndYM2612::Write(TChipOutputs& out, std::uint8_t port, std::uint8_t reg, std::uint8_t data) {
  // Ports above 1 count as 1. Held in a local: a store into the records may alias Port.
  const std::uint8_t bank = std::min<std::uint8_t>(port, 1);
  Port = bank;

  if (reg == kRegKey) {
    const int record = kFmRecordMap[bank * 8 + (data & 7)];
    TChannelState& state = out.CurState.Edit(record);
    if ((data & 0xF0) == 0) {
      state.KeyOff = true;
      state.Retrigger = true;
    } else {
      state.KeyOff = false;  // a key-off earlier in the tick keeps its Retrigger
    }
    return;
  }
  if (reg == kRegDacData) {
    WriteDacSampleApart(*this, out, port, data);
    return;
  }
  if (reg == kRegDacEnable) {
    if (data & 0x80) out.Dac.Active = true;
    return;
  }
  if (reg == kRegLfo && bank == 0) {
    out.FmLfo = data;
    return;
  }
  if (reg < kFirstChannelReg || reg > kLastChannelReg) return;

  const int record = kFmRecordMap[bank * 4 + (reg & 3)];
  TChannelState& state = out.CurState.Edit(record);
  TOperatorState& op = state.Op[OperatorIndex(reg)];

  switch (static_cast<TRegGroup>(reg >> 4)) {
    case TRegGroup::DetuneMul:
      op.Dt = (data >> 4) & 7;
      op.Mul = data & 15;
      state.VoiceDirty = true;
      break;
    case TRegGroup::TotalLevel:
      if (AsHeard) {
        // A modulator's level changes the voice, not the note the chip plays.
        const bool retrigger = state.Retrigger;
        WriteTotalLevel(state, OperatorIndex(reg), data);
        state.Retrigger = retrigger;
      } else {
        WriteTotalLevel(state, OperatorIndex(reg), data);
      }
      break;
    case TRegGroup::KeyScaleAttack:
      op.Ks = data >> 6;
      op.Ar = data & 31;
      state.VoiceDirty = true;
      break;
    case TRegGroup::AmDecay1:
      op.Am = data >> 7;
      op.D1r = data & 31;
      state.VoiceDirty = true;
      break;
    case TRegGroup::Decay2:
      op.D2r = data & 31;
      state.VoiceDirty = true;
      break;
    case TRegGroup::SustainRelease:
      op.Sl = data >> 4;
      op.Rr = data & 15;
      state.VoiceDirty = true;
      break;
    case TRegGroup::SsgEg:
      // The envelope shapes do not reach the voice bank; the song's own SoundFont plays them.
      out.FmExtras[record].SsgEg[OperatorIndex(reg)] = data & 15;
      break;
    case TRegGroup::Frequency:
      if (reg < 0xA4) {
        FNum[record] = static_cast<std::uint16_t>((FNum[record] & 0xFF00) | data);
        ComputePitch(state, record);
      } else if (reg < 0xA8) {
        // The high bits wait for the low byte, which the chip latches them with.
        Block[record] = (data >> 3) & 7;
        FNum[record] = static_cast<std::uint16_t>((FNum[record] & 0x00FF) | ((data & 7) << 8));
      }
      break;  // 0xA8-0xAF: the third channel's per-operator pitches are not followed
    case TRegGroup::AlgorithmPan:
      if (reg < 0xB4) {
        state.Algorithm = data & 7;
        state.Feedback = (data >> 3) & 7;
        state.VoiceDirty = true;
        if (!AsHeard) state.Retrigger = true;
      } else {
        out.FmExtras[record].AmsFms = data & 0x37;
        const bool left = data & 0x80, right = data & 0x40;
        state.Pan = left == right ? kPanCentre : (left ? kPanLeft : kPanRight);
      }
      break;
  }
  if (AsHeard) HearVoice(out, state, record, bank, reg, data);
}
