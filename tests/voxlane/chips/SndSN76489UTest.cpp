// Tests of the SN76489 register model
#include "chips/SndSN76489U.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "chips/ChipOutputsU.h"

namespace {

// Checks that bytes written to the PSG model end up as the right volume, pitch and restrike flag
// in the channel records. Each test starts with a new model and new records, sends latch and data
// bytes through Write, then reads the records back from the shared outputs. Tone channels 0 to 2
// land in records 6 to 8, the noise channel in record 15. The expected notes hold for this clock,
// so the fixture sets it before any byte is written.
constexpr double kPsgClockHz = 3579545.0;

class SN76489Test : public testing::Test {
 protected:
  SN76489Test() {
    // The values a session's reset gives every record.
    for (int c = 0; c < kChannelCount; ++c) {
      TChannelState& state = out.CurState.Edit(c);
      state.Program = 255;
      state.Pan = 64;
      // Fine counts 1/32 semitones around a centre of 32, so a record without a pitch yet already
      // reads as exactly in tune.
      state.Fine = 32;
    }
    psg.SetClock(kPsgClockHz);
  }

  void Write(std::initializer_list<std::uint8_t> bytes) {
    // The PSG has no register numbers: each byte says itself what it is for, so it is passed as
    // both register and data.
    for (std::uint8_t b : bytes) psg.Write(out, 0, b, b);
  }
  // A tone latch with the low four bits, then a data byte with the upper six.
  void PlayTone(int channel, unsigned tone) {
    // Tone 254 on channel 1 goes out as 0xAE, 0x0F: latch bit 0x80, channel 1 << 5, low bits 14,
    // then 254 >> 4 = 15.
    Write({static_cast<std::uint8_t>(0x80 | channel << 5 | (tone & 0x0F)),
           static_cast<std::uint8_t>((tone >> 4) & 0x3F)});
  }
  TChannelState& Record(int index) { return out.CurState.Edit(index); }
  // Returns copies, so later writes to the model cannot change what a test compares against.
  std::array<TChannelState, kChannelCount> Snapshot() const {
    std::array<TChannelState, kChannelCount> copy;
    std::copy(std::begin(out.CurState), std::end(out.CurState), copy.begin());
    return copy;
  }

  TChipOutputs out;
  TSndSN76489 psg;
};

TEST_F(SN76489Test, ClockGivesToneBase) {
  EXPECT_EQ(psg.GetClock(), kPsgClockHz);
  // 3579545 / 32. Dividing this base by a tone value gives Hz, for example 111860.78125 / 254 =
  // 440.40.
  EXPECT_EQ(psg.ToneBase, 111860.78125);
}

// --- Volume -------------------------------------------------------------------------------

TEST(SN76489Level, AttenuationTable) {
  constexpr int kVolume[16] = {114, 102, 91, 81, 72, 64, 57, 51, 45, 40, 36, 32, 28, 25, 22, 0};
  for (unsigned a = 0; a < 16; ++a) EXPECT_EQ(TSndSN76489::AttenuationToVolume(a), kVolume[a]) << a;
}

TEST_F(SN76489Test, AttenuationLatchSetsTheChannelsVolume) {
  const std::pair<std::uint8_t, int> latches[] = {{0x90, 6}, {0xB0, 7}, {0xD0, 8}, {0xF0, 15}};
  for (const auto& [latch, record] : latches) {
    for (int c = 0; c < kChannelCount; ++c) out.CurState.Edit(c).Volume = 0;
    // Attenuation 3 is volume 81. With all volumes zeroed first, a write that reaches a wrong
    // record shows up as well.
    Write({static_cast<std::uint8_t>(latch | 3)});
    for (int r = 0; r < kChannelCount; ++r)
      EXPECT_EQ(Record(r).Volume, r == record ? 81 : 0) << std::hex << int(latch) << " " << r;
  }
}

TEST_F(SN76489Test, SilenceRestrikesAndLoudnessDoesNot) {
  Write({0x90});
  EXPECT_EQ(Record(6).Volume, 114);
  EXPECT_FALSE(Record(6).Retrigger);
  // Attenuation 15 is silence and raises Retrigger, so the next audible level counts as a new
  // strike.
  Write({0x9F});
  EXPECT_EQ(Record(6).Volume, 0);
  EXPECT_TRUE(Record(6).Retrigger);
  Write({0xFF});
  EXPECT_EQ(Record(15).Volume, 0);
  EXPECT_TRUE(Record(15).Retrigger);
}

TEST_F(SN76489Test, AttenuationLatchChangesNothingElse) {
  PlayTone(1, 254);
  const auto before = Snapshot();
  const auto tones = psg.Tone;
  Write({0xB5});
  auto expected = before;
  // 0xB5 is channel 1 with attenuation 5, hence volume 64. All other fields must match the
  // snapshot, pitch included.
  expected[7].Volume = 64;
  for (int r = 0; r < kChannelCount; ++r) EXPECT_EQ(Record(r), expected[r]) << r;
  EXPECT_EQ(psg.Tone, tones);
}

// --- Pitch --------------------------------------------------------------------------------

TEST_F(SN76489Test, PitchFromToneValue) {
  struct TCase {
    unsigned Tone;
    int Note;
    int Fine;
  };
  // Tone 9 gives about 12429 Hz, step 4059 on the 32-per-note scale. That is 126 * 32 + 27, nearer
  // to note 127, so it reads as 127 with Fine 32 - 5 = 27.
  const TCase cases[] = {
      {254, 69, 32},   // 440.40 Hz
      {253, 69, 35},   // 442.14 Hz
      {127, 81, 32},   // 880.79 Hz
      {1023, 45, 29},  // 109.35 Hz, the lowest
      {32, 105, 28},
      {1, 0, 32}, {2, 0, 32}, {3, 0, 32},  // above the note range
      {4, 0, 32},
      {9, 127, 27},  // stepped up to the top note
  };
  for (const TCase& c : cases) {
    // Cleared so that a flag raised by an earlier case cannot pass for this one's.
    Record(6).Retrigger = false;
    PlayTone(0, c.Tone);
    EXPECT_EQ(psg.Tone[0], c.Tone);
    EXPECT_EQ(Record(6).Note, c.Note) << c.Tone;
    EXPECT_EQ(Record(6).Fine, c.Fine) << c.Tone;
    // A tone too high for the note range restrikes just as a lost pitch does.
    EXPECT_EQ(Record(6).Retrigger, c.Note == 0) << c.Tone;
  }
}

TEST_F(SN76489Test, ToneLatchAloneComputesNoPitch) {
  Write({0x8E});
  EXPECT_EQ(psg.Tone[0], 14);
  EXPECT_EQ(Record(6).Note, 0);
  EXPECT_EQ(Record(6).Fine, 32);
  Write({0x0F});
  EXPECT_EQ(psg.Tone[0], 254);
  EXPECT_EQ(Record(6).Note, 69);
  EXPECT_EQ(Record(6).Fine, 32);
}

TEST_F(SN76489Test, ToneLatchReplacesTheWholeValue) {
  PlayTone(0, 1023);
  Write({0x81});
  // The latch clears the upper six bits too: 1023 becomes 1, not 0x3F1.
  EXPECT_EQ(psg.Tone[0], 1);
  EXPECT_EQ(Record(6).Note, 45);  // the pitch waits for a data byte
}

TEST_F(SN76489Test, DataByteReplacesTheUpperSixBits) {
  // The second data byte replaces the first: 0x50, then 0x20, where merging the two would give
  // 0x70.
  Write({0x80, 0x05, 0x02});
  EXPECT_EQ(psg.Tone[0], 0x20);
  EXPECT_EQ(Record(6).Note, 105);
  EXPECT_EQ(Record(6).Fine, 28);

  Write({0x8E, 0x3F, 0x0F});  // the low bits from the latch survive both data bytes
  EXPECT_EQ(psg.Tone[0], 254);
  EXPECT_EQ(Record(6).Note, 69);
  Write({0xC0});
  EXPECT_EQ(psg.Tone[2], 0);
  Write({0x4F});  // bit 6 of a data byte is not a tone bit
  EXPECT_EQ(psg.Tone[2], 0xF0);
}

TEST_F(SN76489Test, DataByteFollowsAnAttenuationLatch) {
  Write({0xAE, 0xB0, 0x0F});
  // The attenuation latch for channel 1 does not stop the data byte from completing that channel's
  // tone: 14 + 15 * 16 = 254.
  EXPECT_EQ(psg.Tone[1], 254);
  EXPECT_EQ(Record(7).Note, 69);
  EXPECT_EQ(Record(7).Volume, 114);
  EXPECT_EQ(Record(6).Note, 0);
}

TEST_F(SN76489Test, DataBeforeAnyLatchGoesToToneChannelZero) {
  Write({0x0F});
  EXPECT_EQ(psg.Tone[0], 0xF0);
  EXPECT_NE(Record(6).Note, 0);
}

TEST_F(SN76489Test, ToneValueZeroLosesPitchAndRestrikes) {
  PlayTone(2, 254);
  ASSERT_EQ(Record(8).Note, 69);
  Record(8).Retrigger = false;
  PlayTone(2, 0);
  EXPECT_EQ(Record(8).Note, 0);
  EXPECT_EQ(Record(8).Fine, 32);
  EXPECT_TRUE(Record(8).Retrigger);
}

TEST_F(SN76489Test, ChannelsKeepTheirOwnPitch) {
  PlayTone(0, 254);
  PlayTone(1, 127);
  PlayTone(2, 1023);
  PlayTone(0, 254);
  EXPECT_EQ(Record(6).Note, 69);
  EXPECT_EQ(Record(7).Note, 81);
  EXPECT_EQ(Record(8).Note, 45);
  EXPECT_EQ(Record(15).Note, 0);
}

TEST_F(SN76489Test, NoiseControlAloneGivesNoPitch) {
  Write({0xE4, 0xF0});
  EXPECT_EQ(psg.Tone[3], 4);
  // The latch keeps the channel number, which is 3 for both the noise control and the noise
  // attenuation byte.
  EXPECT_EQ(psg.Latched, 3);
  EXPECT_EQ(Record(15).Note, 0);
  EXPECT_EQ(Record(15).Volume, 114);
  EXPECT_FALSE(Record(15).KeyOff);
}

// --- Pseudo-voice -------------------------------------------------------------------------

TEST_F(SN76489Test, PseudoVoiceGoesToToneRecordsOnly) {
  // These values let the comparison below catch a voice setup that overwrites what it should keep,
  // including operators 3 and 4.
  for (int c = 0; c < kChannelCount; ++c) {
      TChannelState& state = out.CurState.Edit(c);
    state.Op[0].Am = 1;
    state.Op[2].Tl = 77;
    state.Op[3].Ar = 12;
  }
  const auto before = Snapshot();
  psg.InitPsgVoices(out);

  // Ar, D1r, D2r, Rr, Sl, Tl, Ks, Mul, Dt, Am (kept), Vib, Ws
  const TOperatorState op1{31, 0, 0, 0, 0, 127, 0, 1, 0, 1, 1, 9};
  const TOperatorState op2{31, 5, 0, 31, 0, 8, 0, 1, 0, 0, 1, 6};
  for (int r = 0; r < kChannelCount; ++r) {
    if (r < 6 || r > 8) {
      EXPECT_EQ(Record(r), before[r]) << r;
      continue;
    }
    // Starts from the old record, so a change to any field not listed here fails the test.
    TChannelState expected = before[r];
    expected.Algorithm = 8;
    expected.Feedback = 0;
    expected.Op[0] = op1;
    expected.Op[1] = op2;
    expected.VoiceDirty = true;
    EXPECT_EQ(Record(r), expected) << r;
  }
}

}  // namespace
