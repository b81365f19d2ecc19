// PSG noise as drum notes: the note table, attacks, velocities and note ends
#include "drums/NoiseDrumsU.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

TEST(NoiseDrums, EachModeAndRateGivesItsNote) {
  struct TCase {
    std::uint8_t Control;  // the noise control bits
    std::uint16_t Tone2;   // tone 2's value, for rate code 3
    std::uint8_t Note;
  };
  const TCase cases[] = {
      {0x4, 0, 42},     // white, N/512: closed hi-hat
      {0x5, 0, 38},     // white, N/1024: snare
      {0x6, 0, 40},     // white, N/2048: electric snare
      {0x7, 20, 42},    // white, tone 2 faster than N/512
      {0x7, 47, 42},    //   last value of the fastest band
      {0x7, 48, 38},    //   first of the next
      {0x7, 100, 40},
      {0x7, 191, 40},
      {0x7, 192, 36},   //   slower than N/2048: bass drum 1
      {0x7, 0, 36},     //   value 0 counts as 1024
      {0x0, 0, 35},     // periodic, every rate: acoustic bass drum
      {0x1, 0, 35},
      {0x2, 0, 35},
      {0x3, 30, 35},
      {0x3, 900, 35},
  };
  for (const TCase& c : cases) {
    TNoiseDrums d;
    d.Write(static_cast<std::uint8_t>(0xC0 | (c.Tone2 & 0x0F)));  // tone 2 low bits
    d.Write(static_cast<std::uint8_t>((c.Tone2 >> 4) & 0x3F));    // and high bits
    d.Write(static_cast<std::uint8_t>(0xE0 | c.Control));
    d.Write(0xF0);  // attenuation 0: the noise sounds
    d.EndFrame(10);
    ASSERT_EQ(d.Notes.size(), 1u) << int(c.Control) << " " << c.Tone2;
    EXPECT_EQ(d.Notes[0].Note, c.Note) << "control " << int(c.Control) << " tone 2 " << c.Tone2;
    EXPECT_EQ(d.Notes[0].Start, 10u);
    EXPECT_EQ(TNoiseDrums::NoteFor((c.Control & 4) != 0, (c.Control & 3) == 3 ? (c.Tone2 ? c.Tone2 : 1024u)
                                                                              : 32u << (c.Control & 3)),
              c.Note);
  }
}

TEST(NoiseDrums, VelocityFollowsTheAttenuation) {
  EXPECT_EQ(TNoiseDrums::VelocityFor(0), 127);
  EXPECT_EQ(TNoiseDrums::VelocityFor(6), 64);   // 6 dB down: half
  EXPECT_EQ(TNoiseDrums::VelocityFor(14), 25);
  for (unsigned a = 1; a < 15; ++a) EXPECT_LT(TNoiseDrums::VelocityFor(a), TNoiseDrums::VelocityFor(a - 1));
}

TEST(NoiseDrums, SilenceEndsTheNoteAndARestartStrikesAgain) {
  TNoiseDrums d;
  d.Write(0xE5);        // white, N/1024
  d.EndFrame(1);        // still silent: nothing
  EXPECT_TRUE(d.Notes.empty());
  d.Write(0xF3);        // attenuation 3: attack
  d.EndFrame(2);
  d.Write(0xF8);        // quieter, same hit
  d.EndFrame(3);
  d.Write(0xE4);        // control written while sounding: a new hit, now a hi-hat
  d.EndFrame(5);
  d.Write(0xFF);        // silent
  d.EndFrame(6);
  d.Write(0xFF);
  d.EndFrame(8);
  d.Finish(20);
  ASSERT_EQ(d.Notes.size(), 2u);
  EXPECT_EQ(d.Notes[0].Note, 38);
  EXPECT_EQ(d.Notes[0].Velocity, TNoiseDrums::VelocityFor(3));
  EXPECT_EQ(d.Notes[0].Start, 2u);
  EXPECT_EQ(d.Notes[0].End, 5u);  // the new attack ends it
  EXPECT_EQ(d.Notes[1].Note, 42);
  EXPECT_EQ(d.Notes[1].Velocity, TNoiseDrums::VelocityFor(8));
  EXPECT_EQ(d.Notes[1].Start, 5u);
  EXPECT_EQ(d.Notes[1].End, 6u);  // silence ends it
}

TEST(NoiseDrums, AHitThatDiesWithinAFrameStillLastsATick) {
  TNoiseDrums d;
  d.Write(0xE6);
  d.Write(0xF0);
  d.Write(0xFF);
  d.EndFrame(4);
  d.Finish(9);
  ASSERT_EQ(d.Notes.size(), 1u);
  EXPECT_EQ(d.Notes[0].Start, 4u);
  EXPECT_EQ(d.Notes[0].End, 5u);
  EXPECT_EQ(d.Notes[0].Velocity, 127);
}

TEST(NoiseDrums, ToneChannelsDoNotStrike) {
  TNoiseDrums d;
  for (std::uint8_t b : {0x80, 0x10, 0x90, 0xA5, 0x3F, 0xB0, 0xC1, 0x01, 0xD0}) d.Write(b);
  d.EndFrame(1);
  d.Finish(3);
  EXPECT_TRUE(d.Notes.empty());
}

TEST(NoiseDrums, NoiseWrittenEveryFrameGivesOneNoteAFrameThatNeverOverlap) {
  TNoiseDrums d;
  d.Write(0xF2);
  for (std::uint32_t f = 1; f <= 5000; ++f) {
    d.Write(static_cast<std::uint8_t>(0xE0 | (f & 7)));
    d.EndFrame(f * 2);
  }
  d.Finish(10002);
  ASSERT_EQ(d.Notes.size(), 5000u);
  for (std::size_t i = 0; i < d.Notes.size(); ++i) {
    EXPECT_GT(d.Notes[i].End, d.Notes[i].Start);
    if (i + 1 < d.Notes.size()) {
      EXPECT_LE(d.Notes[i].End, d.Notes[i + 1].Start);
    }
  }
}

TEST(NoiseDrums, FramesThatShareATickKeepOneNote) {
  TNoiseDrums d;
  d.Write(0xF0);
  d.Write(0xE4);
  d.EndFrame(7);
  d.Write(0xE5);
  d.EndFrame(7);  // a long bar: the tick did not move
  d.Finish(9);
  ASSERT_EQ(d.Notes.size(), 1u);
  EXPECT_EQ(d.Notes[0].Note, 38);
  EXPECT_EQ(d.Notes[0].End, 9u);
}

}  // namespace

TEST(NoiseDrums, EachNoteKeepsItsSettingAndItsLaterLevels) {
  // A white hit at attenuation 3 that a driver fades 2 steps a frame and silences, then a
  // periodic one clocked by tone 2 that grows louder: the kit renders each key's setting,
  // and a note's later levels are steps below its attack's (none above it).
  TNoiseDrums d;
  d.Write(0xE5);
  d.Write(0xF3);
  d.EndFrame(10);
  for (std::uint8_t a : {5, 7, 9}) {
    d.Write(static_cast<std::uint8_t>(0xF0 | a));
    d.EndFrame(d.Notes.back().Start + 10 * (a - 3) / 2);
  }
  d.EndFrame(50);  // unchanged: nothing new
  d.Write(0xFF);
  d.EndFrame(60);
  d.Write(0xC0 | 0x4);
  d.Write(0x03);  // tone 2 = 0x34
  d.Write(0xE3);
  d.Write(0xF6);
  d.EndFrame(70);
  d.Write(0xF4);
  d.EndFrame(80);
  d.Finish(100);
  ASSERT_EQ(d.Notes.size(), 2u);
  ASSERT_EQ(d.Settings.size(), 2u);
  EXPECT_EQ(d.Settings[0].Control, 0x5);
  EXPECT_EQ(d.Settings[1].Control, 0x3);
  EXPECT_EQ(d.Settings[1].Tone2, 0x34);
  struct TExpected {
    std::uint32_t Tick;
    std::size_t Note;
    std::uint8_t StepsDown;
  };
  const TExpected expected[] = {{20, 0, 2}, {30, 0, 4}, {40, 0, 6}, {80, 1, 0}};
  ASSERT_EQ(d.Levels.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(d.Levels[i].Tick, expected[i].Tick) << i;
    EXPECT_EQ(d.Levels[i].Note, expected[i].Note) << i;
    EXPECT_EQ(d.Levels[i].StepsDown, expected[i].StepsDown) << i;
  }
}
