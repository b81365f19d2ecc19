/*
 * Checks the module writer from three sides: bytes of the uncompressed module against the format's
 * header and chip list, the finished file as a real Furnace player reads it back, and songs past
 * the limits, which must be refused. Each test starts from the same small song, so an edit there
 * can change what several of them expect. BuildPlain gives the module before compression, Build
 * the compressed file. Where the player is missing, the checks that need it are skipped.
 */
#include "writers/FurnaceModuleU.h"

#include <gtest/gtest.h>

#include "common/FileIoU.h"
#include "FurnaceTestClient.h"

using namespace testsupport;

namespace {

TFurSong SmallSong() {
  TFurSong song;
  song.Name = "Green Hill";
  song.Author = "Someone";
  song.Album = "A Game";
  song.PatternLength = 16;
  // Each order names one pattern for each of the ten channels, FM first and PSG from channel 6.
  // Order 1 picks pattern b on channel 0; channels without patterns still hold 0.
  song.Orders = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  TFurInstrument fm;
  fm.Name = "lead";
  fm.Algorithm = 4;
  fm.Feedback = 5;
  for (auto& op : fm.Op) op.Tl = 20;
  fm.Op[1].Dt = 7;
  TFurInstrument psg;
  psg.Name = "square";
  psg.Kind = TFurInstrument::TKind::kPsg;
  TFurInstrument drum;
  drum.Name = "kick";
  drum.Kind = TFurInstrument::TKind::kSample;
  song.Instruments = {fm, psg, drum};
  TFurSample kick;
  kick.Name = "kick";
  kick.RateHz = 8000;
  for (int i = 0; i < 400; ++i) kick.Data.push_back(static_cast<std::int8_t>((i * 37) % 200 - 100));
  song.Samples = {kick};
  TFurPattern a;
  a.Rows.resize(16);
  // A cell is note, instrument, volume and effects, where -1 leaves a field empty. Note 108 is C-4
  // and 12 notes make an octave, so 110 is D-4 and 84 is C-2; volume 100 reads back as hexadecimal
  // 64.
  a.Rows[0] = {108, 0, 100, {{0xE5, 0x90}}};
  a.Rows[4].Note = TFurCell::kNoteOff;
  a.Rows[5] = {110, -1, -1, {{0x08, 0xF0}, {0xE5, 0x70}, {0x12, 0x30}}};
  TFurPattern b;
  b.Rows.resize(16);
  b.Rows[15] = {111, 0, -1, {}};
  song.Patterns[0] = {a, b};
  TFurPattern tone;
  // A pattern may have fewer rows than PatternLength, here 3 of 16; more rows are refused.
  tone.Rows.resize(3);
  tone.Rows[2] = {96, 1, 15, {}};
  song.Patterns[6] = {tone};
  TFurPattern dac;
  dac.Rows = {{84, 2, -1, {}}};
  song.Patterns[5] = {dac};
  return song;
}

TEST(FurnaceModule, StartsWithZlibAndInflatesToTheFormatHeader) {
  const TFurSong song = SmallSong();
  const std::vector<std::uint8_t> plain = TFurnaceModule::BuildPlain(song);
  ASSERT_GT(plain.size(), 40u);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 16), "-Furnace module-");
  EXPECT_EQ(plain[16] | plain[17] << 8, TFurnaceModule::kVersion);
  EXPECT_EQ(std::string(plain.begin() + 32, plain.begin() + 36), "INF2");
  const std::vector<std::uint8_t> packed = TFurnaceModule::Build(song);
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_LT(packed.size(), plain.size());
}

TEST(FurnaceModule, FurnaceReadsBackInfoInstrumentsAndRows) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  TempDir dir;
  WriteFile(dir / "song.fur", TFurnaceModule::Build(SmallSong()));
  const std::string text = FurnaceText(dir / "song.fur", dir);
  ASSERT_FALSE(text.empty());
  for (const char* want : {"Green Hill", "Someone", "A Game", "lead", "square", "kick", "YM2612", "SN76489",
                           "C-4 00 64 E590", "OFF", "D-4 .. .. 08F0 E570 1230", "D#4 00", "C-3 01 0F",
                           "C-2 02"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// The song info's channel count and chips (id, channels), read from the uncompressed module.
std::vector<unsigned> ChannelsAndChips(const std::vector<std::uint8_t>& plain) {
  std::size_t at = 40;  // the song info's body: after the 32-byte header and "INF2" with its size
  for (int text = 0; text < 8; ++text) {
    while (at < plain.size() && plain[at] != 0) ++at;
    ++at;
  }
  at += 4 + 1 + 4;  // tuning, system name flag, master volume
  // Reads two bytes, low byte first, and gives 0 past the end, so a module cut short yields wrong
  // numbers for the test to catch, not a read out of bounds.
  const auto u16 = [&](std::size_t i) { return i + 2 <= plain.size() ? unsigned(plain[i] | plain[i + 1] << 8) : 0u; };
  std::vector<unsigned> out = {u16(at)};
  const unsigned chips = u16(at + 2);
  // Each chip takes 16 bytes, with its id first and its channel count two bytes later. SmallSong
  // gives 10, 0x83, 6, 0x03, 4, where 6 + 4 makes up the 10.
  for (unsigned c = 0; c < chips; ++c) {
    out.push_back(u16(at + 4 + 16 * c));
    out.push_back(u16(at + 6 + 16 * c));
  }
  return out;
}

TEST(FurnaceModule, ChannelThreesOperatorsMakeTheExtendedChip) {
  TFurSong song = SmallSong();
  EXPECT_EQ(ChannelsAndChips(TFurnaceModule::BuildPlain(song)), (std::vector<unsigned>{10, 0x83, 6, 0x03, 4}));
  // Extended: FM 1, FM 2, FM 3's operators 1-4, FM 4-6, then the PSG from channel 9.
  song.Fm3Operators = true;
  // FM 3's one column becomes four, so the channels after it move up by three: the PSG pattern
  // from 6 to 9, the DAC pattern from 5 to 8.
  std::swap(song.Patterns[6], song.Patterns[9]);
  std::swap(song.Patterns[5], song.Patterns[8]);
  TFurPattern op2;
  op2.Rows = {{}, {115, 0, 0x40, {}}};
  song.Patterns[3] = {op2};
  EXPECT_EQ(ChannelsAndChips(TFurnaceModule::BuildPlain(song)), (std::vector<unsigned>{13, 0xA0, 9, 0x03, 4}));
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  TempDir dir;
  WriteFile(dir / "song.fur", TFurnaceModule::Build(song));
  const std::string text = FurnaceText(dir / "song.fur", dir);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("Extended Channel 3"), std::string::npos);
  // Row 1: FM 3's second operator (the fourth column) plays G-4.
  const std::size_t row = text.find("\n01 |", text.find("----- ORDER 00"));
  ASSERT_NE(row, std::string::npos);
  // The match starts at the newline, so row + 4 is the bar before the first column. Three more
  // bars lead to the fourth column, channel 3.
  std::size_t cell = row + 4;
  for (int c = 0; c < 3; ++c) cell = text.find('|', cell + 1);
  EXPECT_EQ(text.substr(cell + 1, 9), "G-4 00 40");
  for (const char* want : {"C-3 01 0F", "C-2 02"}) EXPECT_NE(text.find(want), std::string::npos) << want;
}

TEST(FurnaceModule, LongRunsOfEmptyRowsKeepTheRowsAfterThem) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  TFurSong song = SmallSong();
  song.PatternLength = 256;
  // 129 empty rows in a row would be the end mark if written as one skip.
  for (int gap : {1, 2, 127, 128, 129, 130, 254}) {
    TFurPattern p;
    p.Rows.resize(static_cast<std::size_t>(gap) + 1);
    p.Rows.back().Note = 110;
    p.Rows.back().Volume = 0x33;
    song.Patterns[1] = {p};
    TempDir dir;
    WriteFile(dir / "song.fur", TFurnaceModule::Build(song));
    const std::string text = FurnaceText(dir / "song.fur", dir);
    char row[32];
    // Row numbers are printed in hexadecimal, so gap 130 is looked up as 82. The filled row is the
    // pattern's last, and its index equals gap.
    std::snprintf(row, sizeof row, "\n%02X |", gap);
    const std::size_t at = text.find(row, text.find("----- ORDER 00"));
    ASSERT_NE(at, std::string::npos) << gap;
    const std::size_t cell = text.find('|', text.find('|', at + 1) + 1);
    EXPECT_EQ(text.substr(cell + 1, 9), "D-4 .. 33") << "gap " << gap;
  }
}

TEST(FurnaceModule, RefusesWhatTheFormatCannotHold) {
  struct TCase {
    const char* Name;
    void (*Spoil)(TFurSong&);
  };
  const TCase cases[] = {
      {"no orders", [](TFurSong& s) { s.Orders.clear(); }},
      {"257 orders", [](TFurSong& s) { s.Orders.resize(257); }},
      {"257 rows", [](TFurSong& s) { s.PatternLength = 257; }},
      {"order past patterns", [](TFurSong& s) { s.Orders[0][0] = 2; }},
      {"instrument past list", [](TFurSong& s) { s.Patterns[0][0].Rows[1].Instrument = 3; }},
      {"nine effects", [](TFurSong& s) { s.Patterns[0][0].Rows[1].Effects.resize(9); }},
      {"pattern too long", [](TFurSong& s) { s.Patterns[0][0].Rows.resize(17); }},
      {"257 instruments", [](TFurSong& s) { s.Instruments.resize(257); }},
  };
  // Each case spoils a fresh song, so one broken limit cannot hide another. The values sit just
  // past the limit where there is one: order value 2 with two patterns, instrument 3 with three in
  // the list, 17 rows for a length of 16.
  for (const TCase& c : cases) {
    TFurSong song = SmallSong();
    c.Spoil(song);
    EXPECT_THROW(TFurnaceModule::Build(song), EVoxlaneError) << c.Name;
  }
}

}  // namespace
