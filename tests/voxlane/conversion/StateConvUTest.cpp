// Conversion session: set-up events, per-tick events, voices and the files it finishes with
#include "conversion/StateConvU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "chips/SndSN76489U.h"
#include "chips/SndYM2612U.h"
#include "common/FileIoU.h"

namespace {

using testsupport::Bytes;

// "tick hex-bytes" for every event added after the set-up events of Start.
std::vector<std::string> EventsSince(TStateConv& s, std::size_t first) {
  s.Smf.Sort();
  std::vector<std::string> out;
  for (std::size_t i = first; i < s.Smf.Count(); ++i) {
    const TSmfEvent& e = s.Smf.Event(i);
    TArrayOfByte bytes;
    e.WriteToStream(bytes);
    std::string line = std::to_string(e.Time);
    for (std::uint8_t b : bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b);
      line += hex;
    }
    out.push_back(line);
  }
  return out;
}

constexpr std::size_t kSetupEvents = 2 + 16 * 8;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.OptPanpot = true;
    s.OptPitchBend = true;
    s.Start(120);
  }
  // Advances as the reader does after a frame whose clock value is tick.
  void AdvanceAt(std::uint32_t tick) {
    s.Tick = tick;
    s.AdvanceTick();
  }
  std::vector<std::string> Events() { return EventsSince(s, kSetupEvents); }
  void Sound(int c, std::uint8_t note, std::uint8_t fine, std::uint8_t volume) {
    s.CurState.Edit(c).Note = note;
    s.CurState.Edit(c).Fine = fine;
    s.CurState.Edit(c).Volume = volume;
  }
  TStateConv s;
};

Bytes SetupTrackBytes() {
  Bytes t = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                          // 120 bpm
             0x00, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x76, 0xF7};        // master volume
  for (std::uint8_t c = 0; c < 16; ++c) {
    const std::uint8_t cc = 0xB0 | c;
    const Bytes ch = {0x00, cc, 101, 0,   0x00, cc, 100, 0,  0x00, cc, 6,  2,
                      0x00, cc, 38,  0,   0x00, static_cast<std::uint8_t>(0xE0 | c), 0x00, 64,
                      0x00, cc, 7,   127, 0x00, cc, 11,  0,  0x00, cc, 10, 64};
    t.insert(t.end(), ch.begin(), ch.end());
  }
  return t;
}

TEST(StateConvStart, EmptyConversionIsTempoMasterVolumeSetupAndEndAtTickTwo) {
  for (bool pitchBend : {true, false}) {
    TStateConv s;
    s.OptPitchBend = pitchBend;  // the set-up bend is centred either way
    s.Start(120);
    const TConversionImages images = s.FinishImages();
    Bytes track = SetupTrackBytes();
    const Bytes end = {0x02, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), end.begin(), end.end());
    Bytes expected = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x30, 'M', 'T', 'r', 'k'};
    const auto len = static_cast<std::uint32_t>(track.size());
    expected.insert(expected.end(), {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                     static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    expected.insert(expected.end(), track.begin(), track.end());
    EXPECT_EQ(images.Mid, expected) << "pitch bend option " << pitchBend;
    EXPECT_TRUE(images.Wav.empty());
    EXPECT_TRUE(images.Vm3.empty());
  }
}

TEST(StateConvStart, ResetsRecordsAndMirrorsThemIntoEmittedState) {
  TStateConv s;
  s.CurState.Edit(3).Algorithm = 5;
  s.CurState.Edit(3).Op[1].Tl = 33;
  s.CurState.Edit(3).Note = 70;
  s.Start(120);
  for (int c = 0; c < kChannelCount; ++c) {
    EXPECT_EQ(s.CurState[c].Program, 255);
    EXPECT_EQ(s.CurState[c].Pan, 64);
    EXPECT_EQ(s.CurState[c].Fine, 32);
    EXPECT_EQ(s.CurState[c].Note, 0);
    EXPECT_EQ(s.EmittedState[c], s.CurState[c]);
  }
  // The voice parameters survive the reset.
  EXPECT_EQ(s.CurState[3].Algorithm, 5);
  EXPECT_EQ(s.CurState[3].Op[1].Tl, 33);
}

TEST_F(SessionTest, TitleFollowsTheSetupEventsAndAnEmptyOneLeavesNoTrace) {
  const Bytes title = {'S', 'o', 'n', 'g'};
  s.SetTitle(title);
  EXPECT_EQ(Events(), (std::vector<std::string>{"0 FF 01 04 53 6F 6E 67"}));

  TStateConv quiet;
  quiet.Start(120);
  quiet.SetTitle({});
  Bytes plain;
  {
    TStateConv reference;
    reference.Start(120);
    plain = reference.FinishImages().Mid;
  }
  EXPECT_EQ(quiet.FinishImages().Mid, plain);
}

TEST_F(SessionTest, FirstSoundingTickSendsProgramPanExpressionBendThenNote) {
  Sound(0, 60, 40, 100);
  s.CurState.Edit(0).Pan = 127;
  Sound(7, 69, 32, 114);  // a PSG tone channel takes program 80
  AdvanceAt(5);
  EXPECT_EQ(Events(), (std::vector<std::string>{"6 C0 57", "6 B0 0A 7F", "6 B0 0B 64", "6 E0 00 48",
                                                "6 90 3C 7F", "6 C7 50", "6 B7 0B 72", "6 97 45 7F"}));
}

TEST_F(SessionTest, NoteChangesRetriggersAndSilence) {
  Sound(0, 60, 32, 100);
  AdvanceAt(1);
  const std::size_t before = s.Smf.Count();
  s.CurState.Edit(0).Note = 62;  // new note: off then on
  AdvanceAt(2);
  s.CurState.Edit(0).Retrigger = true;  // same note struck again
  AdvanceAt(3);
  s.CurState.Edit(0).KeyOff = true;  // silence ends the note
  s.CurState.Edit(0).Retrigger = true;
  AdvanceAt(4);
  s.CurState.Edit(0).Retrigger = true;  // a silent retrigger is dropped
  AdvanceAt(5);
  EXPECT_FALSE(s.CurState[0].Retrigger);
  EXPECT_EQ(EventsSince(s, before), (std::vector<std::string>{"3 80 3C 00", "3 90 3E 7F", "4 80 3E 00",
                                                              "4 90 3E 7F", "5 80 3E 00"}));
}

TEST(StateConvLegato, SlidesStartTheNewNoteUnderTheOldOneAndKeyOnsStrikeAgain) {
  TStateConv s;
  s.OptLegato = true;
  s.Start(120);
  // The legato switch follows each channel's set-up, on the FM and PSG tone channels only:
  // the noise channel and the unused ones keep their notes apart.
  std::vector<std::string> legatoSwitches;
  for (const std::string& e : EventsSince(s, 0))
    if (e.size() == 10 && e.starts_with("0 B") && e.ends_with(" 44 7F")) legatoSwitches.push_back(e);
  EXPECT_EQ(legatoSwitches, (std::vector<std::string>{"0 B0 44 7F", "0 B1 44 7F", "0 B2 44 7F", "0 B3 44 7F",
                                                      "0 B4 44 7F", "0 B5 44 7F", "0 B6 44 7F", "0 B7 44 7F",
                                                      "0 B8 44 7F"}));
  const std::size_t setup = s.Smf.Count();
  EXPECT_EQ(setup, kSetupEvents + 9);

  s.CurState.Edit(0).Note = 60;
  s.CurState.Edit(0).Volume = 100;
  s.Tick = 1;
  s.AdvanceTick();
  const std::size_t before = s.Smf.Count();
  s.CurState.Edit(0).Note = 61;  // the tone slid: on, then off
  s.Tick = 2;
  s.AdvanceTick();
  s.CurState.Edit(0).Note = 63;  // a key-on on a new pitch: off, then on
  s.CurState.Edit(0).Retrigger = true;
  s.Tick = 3;
  s.AdvanceTick();
  s.CurState.Edit(0).Retrigger = true;  // the same pitch struck again
  s.Tick = 4;
  s.AdvanceTick();
  EXPECT_EQ(EventsSince(s, before), (std::vector<std::string>{"3 90 3D 7F", "3 80 3C 00", "4 80 3D 00",
                                                              "4 90 3F 7F", "5 80 3F 00", "5 90 3F 7F"}));
}

TEST_F(SessionTest, VolumeChangesWhileSilentAreNeitherSentNorRemembered) {
  Sound(1, 60, 32, 100);
  AdvanceAt(1);
  const std::size_t before = s.Smf.Count();
  s.CurState.Edit(1).KeyOff = true;
  AdvanceAt(2);
  s.CurState.Edit(1).Volume = 50;
  AdvanceAt(3);
  EXPECT_EQ(s.EmittedState[1].Volume, 100);
  s.CurState.Edit(1).Volume = 100;  // back to the last value sent before it sounds again
  s.CurState.Edit(1).KeyOff = false;
  AdvanceAt(4);
  EXPECT_EQ(EventsSince(s, before), (std::vector<std::string>{"3 81 3C 00", "5 91 3C 7F"}));
  s.CurState.Edit(1).Volume = 80;
  AdvanceAt(5);
  EXPECT_EQ(EventsSince(s, before).back(), "6 B1 0B 50");
}

TEST(StateConvOptions, PanAndBendFollowTheirOptionsWhetherOrNotTheChannelSounds) {
  for (bool on : {true, false}) {
    TStateConv s;
    s.OptPanpot = on;
    s.OptPitchBend = on;
    s.Start(120);
    s.CurState.Edit(4).Pan = 0;  // silent channel
    s.CurState.Edit(4).Fine = 20;
    s.Tick = 1;
    s.AdvanceTick();
    const std::vector<std::string> expected =
        on ? std::vector<std::string>{"2 B4 0A 00", "2 E4 00 34"} : std::vector<std::string>{};
    EXPECT_EQ(EventsSince(s, kSetupEvents), expected) << "options " << on;
  }
}

TEST(StateConvBendPriority, RewritesOnlySemitoneStepsWhoseFinesLieOnOppositeSides) {
  struct Case {
    std::uint8_t note, fine, emittedNote, emittedFine, wantNote, wantFine;
  };
  const Case cases[] = {
      {61, 20, 60, 40, 60, 52},  // up a semitone: stays on 60, bent up
      {59, 40, 60, 20, 60, 8},   // down a semitone: stays on 60, bent down
      {61, 20, 60, 32, 61, 20},  // emitted fine on the note: a new note
      {62, 20, 60, 40, 62, 20},  // two semitones: a new note
      {61, 40, 60, 40, 61, 40},  // both sharp: a new note
  };
  for (const Case& c : cases) {
    std::uint8_t note = c.note, fine = c.fine;
    TStateConv::BendPriority(note, fine, c.emittedNote, 32, c.emittedFine);
    EXPECT_EQ(note, c.wantNote) << int(c.note) << "/" << int(c.fine);
    EXPECT_EQ(fine, c.wantFine) << int(c.note) << "/" << int(c.fine);
  }
}

TEST_F(SessionTest, BendPriorityKeepsTheSoundingNoteAndSendsTheBend) {
  s.OptBendPriority = true;
  Sound(0, 60, 40, 100);
  AdvanceAt(1);
  const std::size_t before = s.Smf.Count();
  s.CurState.Edit(0).Note = 61;
  s.CurState.Edit(0).Fine = 20;
  AdvanceAt(2);
  EXPECT_EQ(EventsSince(s, before), (std::vector<std::string>{"3 E0 00 54"}));
  EXPECT_EQ(s.CurState[0].Note, 60);
  EXPECT_EQ(s.CurState[0].Fine, 52);
}

// Gives channel c an FM voice under algorithm 0 whose modulator 1 has total level tl.
void SetVoice(TStateConv& s, int c, std::uint8_t tl) {
  TChannelState& r = s.CurState.Edit(c);
  r.Algorithm = 0;
  r.Op[0].Tl = tl;
  r.Op[0].Mul = 1;
  r.VoiceDirty = true;
}

TEST_F(SessionTest, ProgramsComeFromTheVoiceBankWithBankSelectInExtraMode) {
  s.OptProgramChange = true;
  s.ExtraMode = true;
  SetVoice(s, 0, 20);
  SetVoice(s, 1, 24);
  SetVoice(s, 2, 20);  // same voice as channel 0
  for (int c = 0; c < 3; ++c) Sound(c, 60, 32, 100);
  AdvanceAt(1);
  EXPECT_EQ(s.CurState[0].Program, 0);
  EXPECT_EQ(s.CurState[1].Program, 1);
  EXPECT_EQ(s.CurState[2].Program, 0);
  EXPECT_EQ(s.VoiceCount, 2);
  const std::vector<std::string> events = Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "2 B0 00 7C");
  EXPECT_EQ(events[1], "2 B0 20 01");
  EXPECT_EQ(events[2], "2 C0 00");
  // Byte 3 of operator 0 holds the modulator's total level 20 and 24.
  EXPECT_EQ(s.VoiceBank.Voice(0).Bytes[27 + 3], 0x50);
  EXPECT_EQ(s.VoiceBank.Voice(1).Bytes[27 + 3], 0x60);

  const TConversionImages images = s.FinishImages();
  ASSERT_EQ(images.Vm3.size(), 8u + 3 * 55);  // two voices and the closing record
  EXPECT_EQ(std::string(images.Vm3.begin() + 8 + 2 * 55 + 8, images.Vm3.begin() + 8 + 2 * 55 + 24),
            "Voxlane-End     ");
}

TEST_F(SessionTest, WithoutExtraModeVoicesDriveProgramsButNoBankSelectAndNoBankFile) {
  s.OptProgramChange = true;
  SetVoice(s, 0, 20);
  Sound(0, 60, 32, 100);
  AdvanceAt(1);
  EXPECT_EQ(Events().front(), "2 C0 00");
  EXPECT_TRUE(s.FinishImages().Vm3.empty());
}

TEST_F(SessionTest, AFullBankLeavesTheChannelWithoutProgramAndLooksAgainNextTick) {
  s.OptProgramChange = true;
  for (int v = 0; v < TStateConv::kMaxVoices; ++v) {
    SetVoice(s, 0, static_cast<std::uint8_t>(v % 64));
    s.CurState.Edit(0).Op[0].Ar = static_cast<std::uint8_t>(2 * (v / 64));
    Sound(0, 60, 32, 100);
    AdvanceAt(static_cast<std::uint32_t>(2 * v + 1));
  }
  ASSERT_EQ(s.VoiceCount, TStateConv::kMaxVoices);
  const std::size_t before = s.Smf.Count();
  SetVoice(s, 0, 7);
  s.CurState.Edit(0).Op[0].Ar = 30;  // a voice the bank does not hold
  AdvanceAt(1000);
  EXPECT_EQ(s.CurState[0].Program, 255);
  for (const std::string& e : EventsSince(s, before)) EXPECT_EQ(e.find(" C0 "), std::string::npos) << e;
  AdvanceAt(1001);
  EXPECT_EQ(s.CurState[0].Program, 255);
  SetVoice(s, 0, 3);  // back to a voice the bank holds
  s.CurState.Edit(0).Op[0].Ar = 0;
  AdvanceAt(1002);
  EXPECT_EQ(s.CurState[0].Program, 3);
  EXPECT_EQ(s.VoiceCount, TStateConv::kMaxVoices);
}

TEST_F(SessionTest, KeptFmVoicesHoldTheChipsValuesWithTheBanksNormalisation) {
  s.OptProgramChange = true;
  s.KeepFmVoices = true;
  TSndSN76489 psg;
  psg.InitPsgVoices(s);
  // Algorithm 1, whose carrier is operator 4: values the bank record would halve or clamp.
  TChannelState& r = s.CurState.Edit(0);
  r.Algorithm = 1;
  r.Feedback = 6;
  r.Op[0] = {31, 29, 27, 3, 9, 100, 3, 13, 5, 1, 0, 0};
  r.Op[1] = {25, 1, 2, 4, 5, 70, 2, 3, 4, 0, 0, 0};
  r.Op[2] = {17, 7, 9, 11, 12, 33, 1, 7, 2, 1, 0, 0};
  r.Op[3] = {11, 5, 3, 2, 8, 45, 3, 2, 7, 0, 0, 0};
  r.VoiceDirty = true;
  Sound(0, 60, 32, 100);
  Sound(6, 60, 32, 100);  // a PSG tone channel takes a program but is no FM voice
  SetVoice(s, 1, 20);
  s.CurState.Edit(1).Algorithm = 7;
  Sound(1, 64, 32, 100);
  // What the chip plays beyond the record goes with each voice as it was when the voice joined.
  s.FmExtras[0] = {{0, 0, 9, 0}, 0x31, 0};
  s.FmExtras[1].AmsFms = 0x07;
  s.FmLfo = 0x0B;
  AdvanceAt(1);
  ASSERT_EQ(s.VoiceCount, 3);
  s.FmExtras[0].AmsFms = 0;

  TFmVoice first;
  first.Program = 0;
  first.Algorithm = 1;
  first.Feedback = 6;
  // Key scales all cleared under algorithms 0-3; operator 4's level cleared, its release raised.
  first.Op[0] = {31, 29, 27, 3, 9, 100, 0, 13, 5, 1};
  first.Op[1] = {25, 1, 2, 4, 5, 70, 0, 3, 4, 0};
  first.Op[2] = {17, 7, 9, 11, 12, 33, 0, 7, 2, 1};
  first.Op[3] = {11, 5, 3, 7, 8, 0, 0, 2, 7, 0};
  TFmVoice second;
  second.Program = s.CurState[1].Program;
  second.Algorithm = 7;
  for (TFmOperator& op : second.Op) op.Rr = 7;
  second.Op[0].Mul = 1;  // level 20 cleared: every operator is a carrier under algorithm 7

  const TConversionImages images = s.FinishImages();
  EXPECT_EQ(images.FmVoices, (std::vector<TFmVoice>{first, second}));
  EXPECT_EQ(s.CurState[0].Op[3].Tl, 45);  // the channel record keeps the chip's values
  ASSERT_EQ(s.FmVoices.size(), 2u);
  EXPECT_EQ(s.FmVoices[0].Extras.SsgEg[2], 9);
  EXPECT_EQ(s.FmVoices[0].Extras.AmsFms, 0x31);
  EXPECT_EQ(s.FmVoices[1].Extras.AmsFms, 0x07);
  for (const TKeptFmVoice& kept : s.FmVoices) EXPECT_EQ(kept.Extras.Lfo, 0x0B);
}

TEST_F(SessionTest, VoicesAreKeptOnlyWhenAsked) {
  s.OptProgramChange = true;
  SetVoice(s, 0, 20);
  Sound(0, 60, 32, 100);
  AdvanceAt(1);
  EXPECT_EQ(s.VoiceCount, 1);
  EXPECT_TRUE(s.FinishImages().FmVoices.empty());
}

TEST(StateConvExtractVoice, PsgPseudoVoiceGivesItsFixedRecord) {
  TStateConv s;
  s.Start(120);
  TSndSN76489 psg;
  psg.InitPsgVoices(s);
  s.ExtractVoice(6);
  const auto& b = s.VoiceScratch.Bytes;
  EXPECT_EQ(b[26], 0);
  EXPECT_EQ(Bytes(b.begin() + 27, b.begin() + 34), (Bytes{0x00, 0x00, 0xF0, 0xFC, 0x01, 0x10, 0x48}));
  EXPECT_EQ(Bytes(b.begin() + 34, b.begin() + 41), (Bytes{0x00, 0xF2, 0xF0, 0x20, 0x01, 0x10, 0x30}));
  EXPECT_EQ(Bytes(b.begin() + 41, b.end()), Bytes(14, 0));
}

TEST(StateConvExtractVoice, NormalisesCarriersInTheRecordButNotInTheChannel) {
  TStateConv s;
  s.Start(120);
  TChannelState& r = s.CurState.Edit(15);  // the noise channel: algorithm 0, all operators zero
  s.ExtractVoice(15);
  EXPECT_EQ(s.VoiceScratch.Bytes[26], 4);
  EXPECT_EQ(s.VoiceScratch.Bytes[27 + 3 * 7 + 1], 0x70);  // carrier release raised to 7
  EXPECT_EQ(r.Op[3].Rr, 0);                               // the live record keeps the chip's value

  r.Algorithm = 0;
  r.Op[0].Tl = 100;  // modulator: clamped to 63
  r.Op[0].Ks = 3;    // key scale cleared on every operator under algorithms 0-3
  r.Op[3].Tl = 90;   // carrier: level dropped
  r.Op[3].Rr = 12;
  s.ExtractVoice(15);
  EXPECT_EQ(s.VoiceScratch.Bytes[27 + 3], 63 << 2);
  EXPECT_EQ(s.VoiceScratch.Bytes[27 + 3 * 7 + 3], 0);
  EXPECT_EQ(s.VoiceScratch.Bytes[27 + 3 * 7 + 1], 0xC0);
  EXPECT_EQ(r.Op[0].Tl, 100);
  EXPECT_EQ(r.Op[0].Ks, 3);
  EXPECT_EQ(r.Op[3].Tl, 90);
}

TEST(StateConvExtractVoice, CarrierLevelsDoNotSplitVoices) {
  TStateConv s;
  s.Start(120);
  for (int c : {0, 1}) {
    s.CurState.Edit(c).Algorithm = 7;
    s.CurState.Edit(c).Op[2].Mul = 3;
  }
  s.CurState.Edit(0).Op[0].Tl = 10;
  s.CurState.Edit(1).Op[0].Tl = 40;
  s.CurState.Edit(1).Op[3].Tl = 127;
  s.ExtractVoice(0);
  const TVm3Voice first = s.VoiceScratch;
  s.ExtractVoice(1);
  EXPECT_EQ(s.VoiceScratch, first);
}

TEST(StateConvExtractVoice, AlgorithmFiveMergesOperatorOneIntoOperatorThree) {
  TStateConv s;
  s.Start(120);
  TChannelState& r = s.CurState.Edit(2);
  r.Algorithm = 5;
  r.Op[0].Mul = 1;
  r.Op[0].Tl = 40;
  r.Op[2].Mul = 2;
  r.Op[2].Tl = 70;  // a carrier: its own level is dropped
  s.ExtractVoice(2);
  const std::size_t op2 = 27 + 2 * 7;
  EXPECT_EQ(s.VoiceScratch.Bytes[op2 + 5] >> 4, 3);  // multiple 1 | 2
  EXPECT_EQ(s.VoiceScratch.Bytes[op2 + 3] >> 2, 20);  // total level 40 halved
  EXPECT_EQ(s.VoiceScratch.Bytes[26], 5);
}

TEST_F(SessionTest, FinishEndsSoundingNotesTwoTicksOnAndWritesTheFiles) {
  Sound(0, 60, 32, 100);
  AdvanceAt(10);  // events at 11
  testsupport::TempDir dir;
  s.Finish(dir / "song.mid");
  EXPECT_EQ(s.Smf.EndTime, 13);
  EXPECT_EQ(Events().back(), "13 80 3C 00");
  EXPECT_TRUE(std::filesystem::exists(dir / "song.mid"));
  EXPECT_FALSE(std::filesystem::exists(dir / "song.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "song.vm3"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(StateConvFinish, AFileThatCannotBeWrittenLeavesNothingBehind) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "song.wav");  // the WAVE cannot replace a folder
  TStateConv s;
  s.OptDacToWave = true;
  s.Start(120);
  s.Dac.Active = true;
  s.Tick = 1;
  s.AdvanceTick();
  try {
    s.Finish(dir / "song.mid");
    FAIL() << "no error";
  } catch (const EVoxlaneError& e) {
    EXPECT_STREQ(e.what(), kWaveCreateError);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "song.mid"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST_F(SessionTest, IndependentReaderSeesTheEventsTheSessionDrove) {
  if (!testsupport::HaveMido()) GTEST_SKIP() << "python3-mido is not installed";
  Sound(0, 60, 40, 100);
  AdvanceAt(1);
  s.CurState.Edit(0).Note = 64;
  AdvanceAt(3);
  testsupport::TempDir dir;
  s.Finish(dir / "drive.mid");
  const testsupport::CommandResult r = testsupport::MidiEvents(dir / "drive.mid");
  ASSERT_EQ(r.Status, 0) << r.Output;
  const std::vector<std::string> lines = testsupport::Lines(r.Output);
  ASSERT_EQ(lines.size(), 1u + 130 + 8);
  EXPECT_EQ(lines[0], "type=0 tracks=1 ticks_per_beat=48");
  EXPECT_EQ(lines[1], "0 set_tempo tempo=500000");
  const std::vector<std::string> tail(lines.end() - 8, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "2 program_change channel=0 program=87", "2 control_change channel=0 control=11 value=100",
                      "2 pitchwheel channel=0 pitch=1024", "2 note_on channel=0 note=60 velocity=127",
                      "4 note_off channel=0 note=60 velocity=0", "4 note_on channel=0 note=64 velocity=127",
                      "6 note_off channel=0 note=64 velocity=0", "6 end_of_track"}));
}

// A session looks only at the records changed since its last tick; it must give the very bytes
// of one that looks at all sixteen at every tick: a change that is not marked, or a full
// bank's retry that is not kept, shows here as a difference.
struct TTouchCase {
  const char* Name;
  bool ProgramChange;
  bool ExtraMode;
  bool BendPriority;
  bool Panpot;
};

TConversionImages ReplayRandomWrites(const TTouchCase& c, bool lookAtAll, std::uint32_t seed) {
  TStateConv s;
  s.OptPanpot = c.Panpot;
  s.OptPitchBend = true;
  s.OptBendPriority = c.BendPriority;
  s.OptProgramChange = c.ProgramChange;
  s.ExtraMode = c.ExtraMode;
  s.Start(120);
  TSndYM2612 ym;
  TSndSN76489 psg;
  ym.SetClock(7670428.0);
  psg.SetClock(3579545.0);
  ym.PitchWithoutMultipliers = c.ProgramChange && c.ExtraMode;
  psg.InitPsgVoices(s);
  std::mt19937 random(seed);
  const auto below = [&](unsigned n) { return static_cast<std::uint8_t>(random() % n); };
  for (std::uint32_t tick = 1; tick <= 600; ++tick) {
    // Few writes a tick, so that most channels stay untouched from one tick to the next.
    for (int w = below(6); w > 0; --w) {
      switch (below(4)) {
        case 0: ym.Write(s, below(2), 0x28, static_cast<std::uint8_t>(below(2) * 0xF0 | below(8))); break;
        case 1: ym.Write(s, below(2), static_cast<std::uint8_t>(0x30 + below(0x88)), below(256)); break;
        case 2: ym.Write(s, below(2), static_cast<std::uint8_t>(0xA0 + below(0x18)), below(256)); break;
        default: psg.Write(s, 0, 0, below(256)); break;
      }
    }
    if (lookAtAll) s.CurState.SetTouched(TChannelRecords::kAll);
    s.Tick = tick;
    s.AdvanceTick();
  }
  return s.FinishImages();
}

TEST(StateConvTouched, LookingOnlyAtChangedRecordsGivesTheSameFiles) {
  const TTouchCase cases[] = {
      {"default", false, false, false, true},
      {"programs, bank fills", true, true, false, true},
      {"programs without extra mode", true, false, false, false},
      {"bend priority", false, false, true, true},
  };
  for (const TTouchCase& c : cases) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
      const TConversionImages all = ReplayRandomWrites(c, true, seed);
      const TConversionImages touched = ReplayRandomWrites(c, false, seed);
      EXPECT_EQ(touched.Mid, all.Mid);
      EXPECT_EQ(touched.Vm3, all.Vm3);
    }
  }
}

}  // namespace
