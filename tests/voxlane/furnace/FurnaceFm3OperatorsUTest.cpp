#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "furnace/FurnaceFm3OperatorsU.h"
#include "furnace/FurnaceSongU.h"

namespace {

using TWrites = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// Channel 3's voice: algorithm 7 (every operator heard), multiplier 1, the fastest attack,
// every operator at full level.
const TWrites kVoice = {{0x32, 0x01}, {0x36, 0x01}, {0x3A, 0x01}, {0x3E, 0x01}, {0x52, 0x1F}, {0x56, 0x1F},
                        {0x5A, 0x1F}, {0x5E, 0x1F}, {0x42, 0x00}, {0x46, 0x00}, {0x4A, 0x00}, {0x4E, 0x00},
                        {0xB2, 0x07}};
// F-numbers of block 4: C-4 (key 60) and G-4 (key 67).
constexpr std::uint8_t kCHigh = 0x22, kCLow = 0x84, kGHigh = 0x23, kGLow = 0xC5;
constexpr int kC4 = 108, kG4 = 115;  // Furnace's notes

struct TPlayed {
  std::vector<std::vector<int>> Notes;  // each operator's notes, TFurCell::kNoteOff for a key-off
  std::vector<std::vector<int>> Volumes;
  bool Used = false;
};

// Plays frames of port-0 writes (each a frame) through the operators and collects their columns.
TPlayed Play(const std::vector<TWrites>& frames) {
  TFm3OperatorVoices ops(7670428.0);
  std::uint8_t regs[256]{};
  for (const TWrites& frame : frames) {
    for (auto [reg, data] : frame) {
      ops.Write(reg, data);
      if (reg != 0x27 && reg != 0x28) regs[reg] = data;
    }
    ops.Frame(regs);
  }
  TPlayed out;
  out.Used = ops.Used();
  for (int op = 0; op < 4; ++op) {
    out.Notes.emplace_back();
    out.Volumes.emplace_back();
    for (const TFurCell& cell : ops.Column(op, 0)) {
      if (cell.Note >= 0) out.Notes.back().push_back(cell.Note);
      if (cell.Volume >= 0) out.Volumes.back().push_back(cell.Volume);
    }
  }
  return out;
}

TWrites With(TWrites a, const TWrites& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Fm3OperatorVoices, EachOperatorPlaysItsOwnKeyAndPitch) {
  constexpr int kOff = TFurCell::kNoteOff;
  const struct {
    const char* Name;
    std::vector<TWrites> Frames;
    bool Used;
    std::vector<std::vector<int>> Notes;  // operators 1-4
  } cases[] = {
      {"special mode: operators 1 and 2 at their own pitches, keyed apart",
       {With(kVoice, {{0x27, 0x40}, {0xAD, kCHigh}, {0xA9, kCLow}, {0xAE, kGHigh}, {0xAA, kGLow}, {0x28, 0x12}}),
        {{0x28, 0x32}},
        {},
        {{0x28, 0x22}},
        {{0x28, 0x02}}},
       true,
       {{kC4, kOff}, {kG4, kOff}, {}, {}}},
      {"normal mode: every operator keyed at the channel's pitch, the operators' registers unheard",
       {With(kVoice, {{0xAD, kGHigh}, {0xA9, kGLow}, {0xA6, kCHigh}, {0xA2, kCLow}, {0x28, 0xF2}}), {{0x28, 0x02}}},
       false,
       {{kC4, kOff}, {kC4, kOff}, {kC4, kOff}, {kC4, kOff}}},
      {"CSM mode takes the operators' pitches too",
       {With(kVoice, {{0x27, 0x80}, {0xAC, kGHigh}, {0xA8, kGLow}, {0xA6, kCHigh}, {0xA2, kCLow}, {0x28, 0xC2}})},
       true,
       {{}, {}, {kG4}, {kC4}}},
      {"a key let go and struck again within a frame is a new note",
       {With(kVoice, {{0x27, 0x40}, {0xAD, kCHigh}, {0xA9, kCLow}, {0x28, 0x12}}), {{0x28, 0x02}, {0x28, 0x12}}},
       true,
       {{kC4, kC4}, {}, {}, {}}},
      {"another channel's key-on leaves the operators alone",
       {With(kVoice, {{0x27, 0x40}, {0xAD, kCHigh}, {0xA9, kCLow}, {0x28, 0xF0}, {0x28, 0xF1}})},
       true,
       {{}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    const TPlayed played = Play(c.Frames);
    EXPECT_EQ(played.Used, c.Used) << c.Name;
    EXPECT_EQ(played.Notes, c.Notes) << c.Name;
  }
}

TEST(Fm3OperatorVoices, AnOperatorsLevelIsItsVolume) {
  // The instrument carries the operator at full level: a modulator's level too is the volume
  // column's, as Furnace applies an operator channel's volume to its operator alone.
  const TPlayed played = Play({With(kVoice, {{0x27, 0x40}, {0x42, 0x10}, {0xAD, kCHigh}, {0xA9, kCLow}, {0x28, 0x12}}),
                               {{0x42, 0x30}}});
  EXPECT_EQ(played.Volumes[0], (std::vector<int>{127 - 0x10, 127 - 0x30}));
}

TEST(Fm3OperatorVoices, TheSongTakesTheOperatorsOnlyWhenTheModeIsOn) {
  for (const bool special : {false, true}) {
    TFurnaceSong song;
    for (auto [reg, data] : With(kVoice, {{0x27, static_cast<std::uint8_t>(special ? 0x40 : 0x00)},
                                          {0xAC, kGHigh}, {0xA8, kGLow}, {0xAD, kGHigh}, {0xA9, kGLow},
                                          {0xAE, kGHigh}, {0xAA, kGLow}, {0xA6, kCHigh}, {0xA2, kCLow},
                                          {0x28, 0xF2}}))
      song.Ym(0, reg, data);
    song.FrameEnd();
    song.FrameEnd();
    const TFurSong module = song.Song("Test");
    EXPECT_EQ(module.Fm3Operators, special);
    EXPECT_EQ(module.Channels(), special ? 13 : 10);
    // Each operator's channel loads an instrument of its own; without the mode the module is
    // the plain chip's, whose FM 3 has no MIDI note here and so no instrument at all.
    EXPECT_EQ(module.Instruments.size(), special ? 4u : 0u);
    if (!special) continue;
    for (int op = 0; op < 4; ++op) {
      ASSERT_FALSE(module.Patterns[2 + op].empty());
      ASSERT_FALSE(module.Patterns[2 + op][0].Rows.empty());
      EXPECT_EQ(module.Patterns[2 + op][0].Rows[0].Note, op < 3 ? kG4 : kC4) << "operator " << op + 1;
    }
  }
}

}  // namespace
