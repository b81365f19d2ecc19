// Tests of the YM2612 register model
#include "chips/SndYM2612U.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "chips/ChipOutputsU.h"

namespace {

// Checks how register writes to the YM2612 model change the channel records and the DAC state.
// Each test starts with a new model and new records, writes registers by port, number and data,
// and reads the result from the shared outputs. Port 0 serves records 0 to 2 and port 1 records 3
// to 5, except that the key register can reach both banks from port 0. Several results depend on
// write order: pitch is worked out when the low F-number byte arrives, volume when a total level
// is written. Some tests also edit a record directly between writes, to show what the model reads
// back from it.
constexpr double kYmClockHz = 7670428.0;

class YM2612Test : public testing::Test {
 protected:
  YM2612Test() {
    // The values a session's reset gives every record.
    for (int c = 0; c < kChannelCount; ++c) {
      // Algorithm and the operators are left at zero here, and many tests rely on that: algorithm
      // 0 makes operator 4 the sole carrier, and multiplier 0 lowers the pitch by an octave.
      TChannelState& state = out.CurState.Edit(c);
      state.Program = 255;
      state.Pan = 64;
      state.Fine = 32;
    }
    ym.SetClock(kYmClockHz);
  }

  void Write(std::uint8_t port, std::uint8_t reg, std::uint8_t data) {
    ym.Write(out, port, reg, data);
  }
  // Gives write access, so a test can clear flags or plant values between two register writes.
  TChannelState& Record(int index) { return out.CurState.Edit(index); }

  // Sets every operator multiplier of FM channel 1 (record 0), then the pitch, high byte first.
  void PlayPitch(std::array<std::uint8_t, 4> slotMuls, unsigned fnum, unsigned block) {
    // The multipliers have to come before the pitch, because they are read when the low pitch byte
    // is written. The array follows register slots, not operator numbers.
    for (int slot = 0; slot < 4; ++slot) Write(0, 0x30 + slot * 4, slotMuls[slot]);
    // For F-number 644 (0x284) and block 4 this writes 4 << 3 | 2 = 0x22, and the next line writes
    // 0x84.
    Write(0, 0xA4, static_cast<std::uint8_t>(block << 3 | fnum >> 8));
    Write(0, 0xA0, static_cast<std::uint8_t>(fnum & 0xFF));
  }

  TChipOutputs out;
  TSndYM2612 ym;
};

TEST_F(YM2612Test, ClockIsKept) { EXPECT_EQ(ym.GetClock(), kYmClockHz); }

// --- Key register ------------------------------------------------------------------------

struct TKeyCase {
  std::uint8_t Port;
  std::uint8_t Data;
  int Record;
};

TEST_F(YM2612Test, KeyOnClearsKeyOffOfTheCodedChannelOnly) {
  // The low two bits pick the channel within a bank. On port 0, bit 2 picks the bank, so 0xF5
  // means bank 1, channel 1: record 4.
  const TKeyCase cases[] = {
      {0, 0x10, 0},  // one operator keyed is enough
      {0, 0xF1, 1}, {0, 0xF2, 2}, {0, 0xF3, 2},  // code 3 falls on the bank's third channel
      {0, 0xF4, 3}, {0, 0xF5, 4}, {0, 0xF6, 5}, {0, 0xF7, 5},
      {1, 0xF0, 3}, {1, 0xF4, 3},  // port 1 ignores bit 2 of the code
      {1, 0xF3, 5}, {1, 0xF7, 5},
      {2, 0xF1, 4}, {255, 0xF2, 5},  // ports above 1 count as 1
  };
  for (const TKeyCase& c : cases) {
    // All records start keyed off, so the one that the write keys on stands out.
    for (int c = 0; c < kChannelCount; ++c) out.CurState.Edit(c).KeyOff = true;
    Write(c.Port, 0x28, c.Data);
    for (int r = 0; r < kChannelCount; ++r) {
      EXPECT_EQ(Record(r).KeyOff, r != c.Record)
          << "port " << int(c.Port) << " data " << std::hex << int(c.Data) << " record " << r;
      // Keying on does not ask for a restrike by itself; that request comes from the key-off.
      EXPECT_FALSE(Record(r).Retrigger);
    }
  }
}

TEST_F(YM2612Test, KeyOffSetsKeyOffAndRetrigger) {
  Write(0, 0x28, 0x00);
  EXPECT_TRUE(Record(0).KeyOff);
  EXPECT_TRUE(Record(0).Retrigger);
  // The key bits are the upper four, so 0x0E is a key-off. Its low two bits give channel 2 of port
  // 1's bank, record 5.
  Write(1, 0x28, 0x0E);  // bit 3 is not a key bit
  EXPECT_TRUE(Record(5).KeyOff);
  EXPECT_FALSE(Record(1).KeyOff);
}

TEST_F(YM2612Test, KeyOffThenOnWithinATickStrikesAgain) {
  Write(0, 0x28, 0x01);
  Write(0, 0x28, 0xF1);
  // KeyOff shows just the last state, so without the surviving Retrigger the short gap between the
  // two writes would be lost.
  EXPECT_FALSE(Record(1).KeyOff);
  EXPECT_TRUE(Record(1).Retrigger);
}

// --- Channel and operator addressing ------------------------------------------------------

struct TChannelCase {
  std::uint8_t Port;
  std::uint8_t Reg;
  int Record;
};

TEST_F(YM2612Test, ChannelRegistersReachTheirRecord) {
  const TChannelCase cases[] = {
      {0, 0xB4, 0}, {0, 0xB5, 1}, {0, 0xB6, 2}, {0, 0xB7, 2},  // 0xB7: no chip channel
      {1, 0xB4, 3}, {1, 0xB5, 4}, {1, 0xB6, 5}, {1, 0xB7, 5},
      {3, 0xB5, 4},  // port above 1 counts as 1
  };
  for (const TChannelCase& c : cases) {
    for (int c = 0; c < kChannelCount; ++c) out.CurState.Edit(c).Pan = 64;
    // 0x80 turns on the left output alone, which gives pan 0 and differs from the 64 set before.
    Write(c.Port, c.Reg, 0x80);
    for (int r = 0; r < kChannelCount; ++r)
      EXPECT_EQ(Record(r).Pan, r == c.Record ? 0 : 64)
          << "port " << int(c.Port) << " reg " << std::hex << int(c.Reg) << " record " << r;
  }
}

TEST_F(YM2612Test, FourthOperatorRegisterSharesTheThirdChannel) {
  Write(0, 0x32, 0x05);
  EXPECT_EQ(Record(2).Op[0].Mul, 5);
  Write(0, 0x33, 0x07);
  EXPECT_EQ(Record(2).Op[0].Mul, 7);
  // 0x3F splits into slot index 3 and channel code 3. The code falls back to the bank's third
  // channel, hence record 5, operator 4.
  Write(1, 0x3F, 0x09);  // slot 4 of the second bank's fourth register
  EXPECT_EQ(Record(5).Op[3].Mul, 9);
}

TEST_F(YM2612Test, RegisterSlotsMapToOperatorOrder) {
  Write(0, 0x30, 0x01);  // slot 1 -> operator 1
  // Slots 2 and 3 are swapped against the operator numbers, so code that uses register order as
  // operator order mixes up these two operators.
  Write(0, 0x34, 0x02);  // slot 2 -> operator 3
  Write(0, 0x38, 0x03);  // slot 3 -> operator 2
  Write(0, 0x3C, 0x04);  // slot 4 -> operator 4
  EXPECT_EQ(Record(0).Op[0].Mul, 1);
  EXPECT_EQ(Record(0).Op[1].Mul, 3);
  EXPECT_EQ(Record(0).Op[2].Mul, 2);
  EXPECT_EQ(Record(0).Op[3].Mul, 4);
}

// --- Operator and channel fields ------------------------------------------------------------

struct TFieldCase {
  std::uint8_t Reg;
  std::uint8_t Data;
  void (*Expect)(TOperatorState&);  // sets the expected fields of an all-zero operator
};

TEST_F(YM2612Test, OperatorFieldsDecodeAndMarkTheVoice) {
  using Op = TOperatorState;
  // The lowest bits hold Mul, Ar, D1r, D2r or Rr. For example, 0xA5 at 0x80 splits into Sl 10 and
  // Rr 5, and 0xDF at 0x50 into Ks 3 and Ar 31.
  const TFieldCase cases[] = {
      {0x30, 0x7F, [](Op& o) { o.Mul = 15, o.Dt = 7; }},
      {0x30, 0x8A, [](Op& o) { o.Mul = 10; }},  // bit 7 is not detune
      {0x50, 0xDF, [](Op& o) { o.Ar = 31, o.Ks = 3; }},
      {0x50, 0x20, [](Op&) {}},  // bit 5 is neither key scale nor attack
      {0x60, 0x9F, [](Op& o) { o.D1r = 31, o.Am = 1; }},
      {0x60, 0x5F, [](Op& o) { o.D1r = 31; }},
      {0x70, 0xFF, [](Op& o) { o.D2r = 31; }},
      {0x80, 0xA5, [](Op& o) { o.Rr = 5, o.Sl = 10; }},
  };
  for (const TFieldCase& c : cases) {
    // The whole operator is compared, so values left by the previous case have to go first.
    Record(0).Op[0] = {};
    Record(0).VoiceDirty = false;
    Write(0, c.Reg, c.Data);
    TOperatorState expected{};
    c.Expect(expected);
    EXPECT_EQ(Record(0).Op[0], expected) << std::hex << int(c.Reg) << " " << int(c.Data);
    // The voice is marked even when nothing changes: 0x20 at 0x50 leaves an all-zero operator as
    // it was and still sets the flag.
    EXPECT_TRUE(Record(0).VoiceDirty) << std::hex << int(c.Reg);
    EXPECT_FALSE(Record(0).Retrigger) << std::hex << int(c.Reg);
  }
}

TEST_F(YM2612Test, AlgorithmWriteMarksVoiceAndRetriggerButKeepsVolume) {
  Write(0, 0x4C, 40);  // operator 4 under algorithm 0: volume 40
  ASSERT_EQ(Record(0).Volume, 40);
  // 0xFF carries algorithm 7 in bits 0 to 2 and feedback 7 in bits 3 to 5. All four operators are
  // carriers now, and their mean level would be (40 + 1) / 4 = 10, yet the volume stays at 40.
  Write(0, 0xB0, 0xFF);
  EXPECT_EQ(Record(0).Algorithm, 7);
  EXPECT_EQ(Record(0).Feedback, 7);
  EXPECT_TRUE(Record(0).VoiceDirty);
  EXPECT_TRUE(Record(0).Retrigger);
  EXPECT_EQ(Record(0).Volume, 40);  // only the next total level write re-reads the carriers
}

TEST_F(YM2612Test, PanFromTheTwoOutputBits) {
  const std::pair<std::uint8_t, int> cases[] = {
      {0x00, 64}, {0x40, 127}, {0x80, 0}, {0xC0, 64}, {0x3F, 64}, {0x7F, 127}, {0xB7, 0}};
  // Bit 7 is left and bit 6 is right. Both on and both off give the centre, 64, and the lower six
  // bits do not count.
  for (const auto& [data, pan] : cases) {
    Write(0, 0xB4, data);
    EXPECT_EQ(Record(0).Pan, pan) << std::hex << int(data);
  }
}

TEST_F(YM2612Test, RegistersWithoutMeaningChangeNothing) {
  const std::pair<std::uint8_t, std::uint8_t> writes[] = {
      {0, 0x22}, {0, 0x24}, {0, 0x27}, {0, 0x29}, {0, 0x2C}, {1, 0x2F}, {0, 0x90},
      {1, 0x9F}, {0, 0xA8}, {0, 0xAE}, {0, 0xB8}, {1, 0xFF}, {0, 0x00}, {0, 0x1F}};
  std::array<TChannelState, kChannelCount> before;
  std::copy(std::begin(out.CurState), std::end(out.CurState), before.begin());
  // 0xFF sets every data bit, so a register decoded by mistake would very likely leave a trace in
  // the records, the DAC state or the pitch arrays.
  for (const auto& [port, reg] : writes) Write(port, reg, 0xFF);
  for (int r = 0; r < kChannelCount; ++r) EXPECT_EQ(Record(r), before[r]) << r;
  EXPECT_FALSE(out.Dac.Active);
  EXPECT_EQ(ym.FNum, (std::array<std::uint16_t, 6>{}));
  EXPECT_EQ(ym.Block, (std::array<std::uint8_t, 6>{}));
}

// --- Volume -------------------------------------------------------------------------------

TEST(YM2612Level, LevelToVolumeCurve) {
  // The level is an attenuation: 0 is loudest and 127 is silent, while 126 still gives an audible
  // 3.
  const std::pair<unsigned, int> cases[] = {{0, 127}, {1, 123}, {8, 100}, {16, 80},
                                            {40, 40}, {80, 12},  {126, 3}, {127, 0}};
  for (const auto& [level, volume] : cases)
    EXPECT_EQ(TSndYM2612::LevelToVolume(level), volume) << level;
}

TEST(YM2612Level, LevelToVolumeFallsSteadily) {
  for (unsigned level = 1; level < 127; ++level) {
    // Neighbouring levels may share a volume, so equality is allowed; a rise or an early zero is
    // not.
    EXPECT_LE(TSndYM2612::LevelToVolume(level), TSndYM2612::LevelToVolume(level - 1)) << level;
    EXPECT_GT(TSndYM2612::LevelToVolume(level), 0) << level;
  }
}

TEST(YM2612Level, CarrierLevelByAlgorithm) {
  // Level: the carriers' average, as the records read it; Heard: their powers added, as the
  // chip sounds them (each step 0.75 dB).
  struct TCase {
    std::uint8_t Algorithm;
    std::array<std::uint8_t, 4> Tl;  // operators 1-4
    unsigned Level, Heard;
  };
  const TCase cases[] = {
      {0, {11, 22, 33, 44}, 44, 44}, {3, {11, 22, 33, 44}, 44, 44},
      {2, {37, 47, 37, 16}, 16, 16},  // operator 4 alone, the modulators' levels aside
      {4, {11, 22, 33, 44}, 33, 26},  // (22 + 44 + 1) / 2
      {4, {0, 1, 0, 0}, 1, 0},        // the + 1 rounds the half up
      {4, {90, 0, 90, 127}, 64, 4},   // half of the power: 3 dB
      {5, {11, 22, 33, 44}, 33, 27},  // (22 + 33 + 44 + 1) / 3
      {5, {0, 10, 10, 40}, 20, 12},   // -10 log10((2 x 10^-0.75 + 10^-3) / 3) / 0.75 = 12.3
      {6, {0, 20, 30, 41}, 30, 25},   // 92 / 3 rounded down
      {7, {11, 22, 33, 44}, 27, 18},  // 111 / 4 rounded down
      {7, {0, 0, 0, 2}, 0, 0},        // (0 + 0 + 0 + 2 + 1) / 4
      {7, {20, 20, 20, 20}, 20, 20},  // equal carriers
      {7, {0, 127, 127, 127}, 95, 8}, // a quarter of the power: 6 dB
      {7, {127, 127, 127, 127}, 127, 127},
  };
  for (const TCase& c : cases) {
    TChannelState record{};
    record.Algorithm = c.Algorithm;
    for (int k = 0; k < 4; ++k) record.Op[k].Tl = c.Tl[k];
    EXPECT_EQ(TSndYM2612::CarrierLevel(record), c.Level) << "algorithm " << int(c.Algorithm);
    EXPECT_EQ(TSndYM2612::HeardCarrierLevel(c.Algorithm, c.Tl), c.Heard) << "algorithm " << int(c.Algorithm);
  }
}

TEST_F(YM2612Test, TotalLevelOfCarrierSetsVolume) {
  Write(0, 0x4C, 127);
  EXPECT_EQ(Record(0).Volume, 0);
  Write(0, 0x4C, 0xFF);  // bit 7 is not part of the level
  EXPECT_EQ(Record(0).Op[3].Tl, 127);
  Write(0, 0x4C, 0);
  EXPECT_EQ(Record(0).Volume, 127);
  Write(0, 0x4C, 16);
  EXPECT_EQ(Record(0).Volume, 80);
  // A carrier's level is expressed through Volume alone, so changing it neither rebuilds the voice
  // nor restrikes the note.
  EXPECT_FALSE(Record(0).VoiceDirty);
  EXPECT_FALSE(Record(0).Retrigger);
}

TEST_F(YM2612Test, ModulatorLevelUnderAlgorithmZeroRestrikes) {
  // Planted straight into the record, so Volume does not know of it yet. The modulator write below
  // then takes level 8 from here and turns it into 100.
  Record(0).Op[3].Tl = 8;  // operator 4, the carrier, not yet turned into a volume
  Write(0, 0x40, 90);
  EXPECT_EQ(Record(0).Volume, 100);
  EXPECT_TRUE(Record(0).VoiceDirty);
  EXPECT_TRUE(Record(0).Retrigger);
}

TEST_F(YM2612Test, AlgorithmSevenHasNoModulators) {
  Write(0, 0xB0, 0x07);
  // The algorithm write has just raised both flags; they are cleared so the checks see the total
  // level write alone.
  Record(0).VoiceDirty = Record(0).Retrigger = false;
  Write(0, 0x40, 2);
  EXPECT_EQ(Record(0).Volume, 127);  // (2 + 0 + 0 + 0 + 1) / 4 = 0
  EXPECT_FALSE(Record(0).VoiceDirty);
  EXPECT_FALSE(Record(0).Retrigger);
}

TEST_F(YM2612Test, ModulatorRuleForEveryAlgorithmAndOperator) {
  // Row: algorithm; column: operator 1-4; true = modulator.
  constexpr bool kModulator[8][4] = {
      {true, true, true, false}, {true, true, true, false}, {true, true, true, false},
      {true, true, true, false}, {true, false, true, false}, {true, false, false, false},
      {true, false, false, false}, {false, false, false, false}};
  // The middle two are swapped because operator 2 sits in register slot 3 and operator 3 in slot
  // 2.
  constexpr std::uint8_t kTlReg[4] = {0x40, 0x48, 0x44, 0x4C};  // operator k's register
  for (std::uint8_t algorithm = 0; algorithm < 8; ++algorithm) {
    for (int k = 0; k < 4; ++k) {
      Write(0, 0xB0, algorithm);
      // Has to follow the algorithm write, which sets both flags and would hide the result for a
      // carrier.
      Record(0).VoiceDirty = Record(0).Retrigger = false;
      Write(0, kTlReg[k], 10);
      EXPECT_EQ(Record(0).VoiceDirty, kModulator[algorithm][k])
          << "algorithm " << int(algorithm) << " operator " << k + 1;
      EXPECT_EQ(Record(0).Retrigger, kModulator[algorithm][k])
          << "algorithm " << int(algorithm) << " operator " << k + 1;
    }
  }
}

TEST_F(YM2612Test, VolumeReadsLevelsAsTheyStandInTheRecord) {
  Write(0, 0xB0, 0x04);  // carriers operators 2 and 4
  Write(0, 0x4C, 20);
  Record(0).Op[1].Tl = 40;  // changed from outside, as voice normalisation might
  Write(0, 0x4C, 20);
  // The mean of the planted 40 and the written 20 is (40 + 20 + 1) / 2 = 30. A private copy of the
  // levels inside the model would miss the 40.
  EXPECT_EQ(Record(0).Volume, TSndYM2612::LevelToVolume(30));
}

TEST_F(YM2612Test, LevelsAsHeardFollowTheAlgorithmWrittenAfterThem) {
  // A driver's voice: levels first (under the previous voice's algorithm 4), algorithm 2 last.
  // The volume read from the carriers as they stood sounds operators 2 and 4 averaged (32,
  // volume 50) where the chip now sounds operator 4 alone at 16 (volume 80).
  for (const bool heard : {false, true}) {
    ym.AsHeard = heard;
    Write(0, 0xB0, 0x04);
    Write(0, 0x48, 47);  // operator 2
    Write(0, 0x4C, 16);  // operator 4
    Write(0, 0xB0, 0x3A);
    EXPECT_EQ(Record(0).Volume, heard ? 80 : 50) << (heard ? "as heard" : "as the bank's carriers average");
  }
  // One carrier of four at full level, the others silent: the chip plays it 6 dB below all four.
  ym.AsHeard = true;
  Write(0, 0xB0, 0x07);
  for (std::uint8_t reg : {0x40, 0x44, 0x48}) Write(0, reg, 127);
  Write(0, 0x4C, 0);
  EXPECT_EQ(Record(0).Volume, TSndYM2612::LevelToVolume(8));
}

TEST_F(YM2612Test, HeardAsTheChipPlaysItAVoiceEditInsideANoteStrikesNothingAgain) {
  // Only a key-on restarts the chip's envelopes; the records' restrike at a modulator's level
  // or an algorithm (a new voice for a player of fixed samples) is left out for the font.
  ym.AsHeard = true;
  Write(0, 0x28, 0xF0);
  Record(0).Retrigger = Record(0).VoiceDirty = false;
  Write(0, 0x40, 90);  // operator 1, a modulator under algorithm 0
  EXPECT_FALSE(Record(0).Retrigger);
  EXPECT_TRUE(Record(0).VoiceDirty);
  Record(0).VoiceDirty = false;
  Write(0, 0xB0, 0x04);
  EXPECT_FALSE(Record(0).Retrigger);
  EXPECT_TRUE(Record(0).VoiceDirty);
  Write(0, 0x28, 0x00);  // a key-off still strikes the next key-on's note again
  EXPECT_TRUE(Record(0).Retrigger);
}

TEST_F(YM2612Test, LevelsAsHeardIgnoreABanksFourthSlot) {
  // A driver clears registers 0x43 and 0xB3, which no channel has; the records give them to
  // channel 3, whose carrier the chip still plays at its own level 24.
  ym.AsHeard = true;
  Write(0, 0xB2, 0x04);
  for (std::uint8_t reg : {0x42, 0x46}) Write(0, reg, 40);
  for (std::uint8_t reg : {0x4A, 0x4E}) Write(0, reg, 24);
  ASSERT_EQ(Record(2).Volume, TSndYM2612::LevelToVolume(24));
  Write(0, 0xB3, 0xFF);
  Write(0, 0x43, 0x00);
  EXPECT_EQ(Record(2).Algorithm, 7);  // the record as the bank reads it
  EXPECT_EQ(Record(2).Volume, TSndYM2612::LevelToVolume(24));
}

// --- Pitch --------------------------------------------------------------------------------

struct TPitchCase {
  // Multipliers in register slot order, as PlayPitch writes them.
  std::array<std::uint8_t, 4> SlotMuls;
  unsigned FNum;
  unsigned Block;
  // When set, the pitch comes from F-number and block alone and the multipliers are ignored.
  bool WithoutMultipliers;
  int Note;
  int Fine;
};

TEST_F(YM2612Test, PitchFromFNumberBlockAndLowestMultiplier) {
  // The first case works out as 644 * 7670428 / 144 * 2^3 / 2^20 = 261.72 Hz. The lowest
  // multiplier then moves it by whole octaves: 0 down one, 1 none, 2 up one, 4 up two, 8 or more
  // up three.
  const TPitchCase cases[] = {
      {{1, 1, 1, 1}, 644, 4, false, 60, 32},  // 261.72 Hz
      {{2, 3, 2, 4}, 644, 4, false, 72, 32},  // lowest 2: an octave up
      {{1, 0, 5, 1}, 644, 4, false, 48, 32},  // lowest 0: an octave down
      {{8, 9, 15, 8}, 644, 4, false, 96, 32},  // 8 or more: three octaves up
      {{4, 7, 6, 5}, 644, 4, false, 84, 32},
      {{1, 1, 1, 1}, 617, 4, false, 59, 40},  // 250.745 Hz
      {{3, 2, 1, 15}, 617, 4, false, 59, 40},  // the lowest of all four counts
      {{1, 1, 1, 1}, 644, 5, false, 72, 32},
      {{1, 1, 1, 1}, 1288, 3, false, 60, 32},  // F-number bit 10 from 0xA4
      {{0, 0, 0, 0}, 644, 4, true, 60, 32},  // bank voices keep their multipliers
      {{8, 8, 8, 8}, 644, 4, true, 60, 32},
      {{0, 0, 0, 0}, 644, 4, false, 48, 32},  // otherwise multiplier 0 still lowers it
      {{15, 15, 15, 15}, 2047, 7, false, 0, 32},  // above the note range
  };
  for (const TPitchCase& c : cases) {
    ym.PitchWithoutMultipliers = c.WithoutMultipliers;
    // A flag left from an earlier case would fail the check below. Unlike on the PSG, a pitch
    // above the note range gives note 0 here without a restrike.
    Record(0).Retrigger = false;
    PlayPitch(c.SlotMuls, c.FNum, c.Block);
    EXPECT_EQ(Record(0).Note, c.Note) << "fnum " << c.FNum << " block " << c.Block
                                      << " mul " << int(c.SlotMuls[0]);
    EXPECT_EQ(Record(0).Fine, c.Fine) << "fnum " << c.FNum;
    EXPECT_FALSE(Record(0).Retrigger) << "only F-number 0 restrikes";
  }
}

TEST_F(YM2612Test, HighByteAloneWaitsForTheLowByte) {
  PlayPitch({1, 1, 1, 1}, 644, 4);
  Write(0, 0xA4, 5 << 3 | 644 >> 8);
  EXPECT_EQ(Record(0).Note, 60);
  // The block is stored at once although the note has not moved, so the low byte that follows
  // already uses block 5.
  EXPECT_EQ(ym.Block[0], 5);
  Write(0, 0xA0, 644 & 0xFF);
  EXPECT_EQ(Record(0).Note, 72);
}

TEST_F(YM2612Test, MultiplierChangeWaitsForTheNextPitchWrite) {
  PlayPitch({1, 1, 1, 1}, 644, 4);
  for (int slot = 0; slot < 4; ++slot) Write(0, 0x30 + slot * 4, 2);
  EXPECT_EQ(Record(0).Note, 60);
  // Writing the same low byte again is enough to pick up the new multipliers.
  Write(0, 0xA0, 644 & 0xFF);
  EXPECT_EQ(Record(0).Note, 72);
}

TEST_F(YM2612Test, FNumberRegistersAssembleElevenBits) {
  // Of 0xFF, bits 0 to 2 become the high F-number bits and bits 3 to 5 the block; the top two bits
  // are dropped.
  Write(1, 0xA6, 0xFF);  // block 7, high bits 7
  Write(1, 0xA2, 0x12);
  EXPECT_EQ(ym.FNum[5], 0x712);
  EXPECT_EQ(ym.Block[5], 7);
  Write(1, 0xA6, 0x01);  // new high bits keep the low byte
  EXPECT_EQ(ym.FNum[5], 0x112);
  EXPECT_EQ(ym.Block[5], 0);
  Write(1, 0xA2, 0x34);
  EXPECT_EQ(ym.FNum[5], 0x134);
  Write(0, 0xA3, 0x56);  // 0xA3 is the third channel's
  EXPECT_EQ(ym.FNum[2], 0x56);
}

TEST_F(YM2612Test, FNumberZeroLosesPitchAndRestrikes) {
  PlayPitch({1, 1, 1, 1}, 644, 4);
  ASSERT_EQ(Record(0).Note, 60);
  Record(0).Retrigger = false;
  // Keeps block 4 but clears the high bits. Without this write the F-number would still be 0x200
  // after the low byte, not 0.
  Write(0, 0xA4, 4 << 3);
  Write(0, 0xA0, 0);
  EXPECT_EQ(Record(0).Note, 0);
  EXPECT_EQ(Record(0).Fine, 32);
  EXPECT_TRUE(Record(0).Retrigger);
}

TEST_F(YM2612Test, RepeatedPitchWritesRestoreAnEditedRecord) {
  // The session may move Note and Fine between ticks; rewriting the same F-number resets them.
  PlayPitch({1, 1, 1, 1}, 617, 4);
  // Note 60 with Fine 8 is the same pitch as note 59 with Fine 40: 60 * 32 - 24 = 59 * 32 + 8 =
  // 1896. The rewrite must bring back the second form, so an unchanged F-number is no reason to
  // skip the record.
  Record(0).Note = 60;
  Record(0).Fine = 8;
  Write(0, 0xA0, 617 & 0xFF);
  EXPECT_EQ(Record(0).Note, 59);
  EXPECT_EQ(Record(0).Fine, 40);
}

TEST_F(YM2612Test, ChannelsKeepTheirOwnPitch) {
  Write(0, 0xA5, 4 << 3 | 644 >> 8);
  Write(0, 0xA1, 644 & 0xFF);
  Write(1, 0xA5, 4 << 3 | 617 >> 8);
  Write(1, 0xA1, 617 & 0xFF);
  // Returns to the first channel after the other bank's write, to show that its stored high bits
  // and block were not overwritten.
  Write(0, 0xA1, 644 & 0xFF);
  EXPECT_EQ(Record(1).Note, 48);  // operators all 0 in a fresh session: an octave down
  EXPECT_EQ(Record(4).Note, 47);
  EXPECT_EQ(Record(4).Fine, 40);
}

// --- DAC ----------------------------------------------------------------------------------

TEST_F(YM2612Test, DacDataActivatesAndCapturesOnEitherPort) {
  out.Dac.Keep = true;
  Write(0, 0x2A, 0x12);
  EXPECT_TRUE(out.Dac.Active);
  Write(1, 0x2A, 0x34);
  // Both ports feed one sample list, in the order of the writes.
  EXPECT_EQ(out.Dac.Samples, (std::vector<std::uint8_t>{0x12, 0x34}));
}

TEST_F(YM2612Test, DacEnableNeedsBitSevenAndIsNeverCleared) {
  Write(0, 0x2B, 0x7F);
  EXPECT_FALSE(out.Dac.Active);
  Write(1, 0x2B, 0x80);
  EXPECT_TRUE(out.Dac.Active);
  // Active records that the DAC was used at some point, not whether it is on now, so a later
  // disable leaves it set.
  Write(0, 0x2B, 0x00);
  EXPECT_TRUE(out.Dac.Active);
  // Enable writes are not sample data and add nothing to the list.
  EXPECT_TRUE(out.Dac.Samples.empty());
}

}  // namespace
