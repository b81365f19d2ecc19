#include "furnace/FurnaceRowsU.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr int kCh = TFurSong::kChannels;
using TColumns = std::array<std::vector<TFurCell>, kCh>;

TFurCell NoteCell(int note) {
  TFurCell c;
  c.Note = static_cast<std::int16_t>(note);
  return c;
}

TFurTempoRows RowsOf(const TColumns& columns, std::uint32_t frames, std::uint32_t loopFrame, TFurRowGrid grid) {
  std::array<const std::vector<TFurCell>*, TFurSong::kMostChannels> pointers{};
  for (int ch = 0; ch < kCh; ++ch) pointers[ch] = &columns[ch];
  return FurnaceTempoRows(pointers, frames, loopFrame, grid);
}

// The clock tick at which row r starts, as Furnace plays the rows.
std::uint64_t RowFrame(const TFurTempoRows& t, std::uint64_t r) {
  const std::uint64_t v = t.FirstSpeed == 0 ? r * t.Speed : (r == 0 ? 0 : t.FirstSpeed + (r - 1) * t.Speed);
  return t.Tempo.FrameOf(v);
}

std::uint32_t EffectValue(const TFurCell& c, std::uint8_t code) {
  for (const TFurEffect& e : c.Effects)
    if (e.Code == code) return e.Value;
  return 0;
}

// Furnace's own counting, tick by tick, as measured against its VGM export: the row ticks
// of each clock tick and the clock tick of each row tick.
TEST(FurnaceTempo, RowTicksFollowFurnacesCount) {
  for (const TFurTempo tempo : {TFurTempo{16, 15}, TFurTempo{582, 545}, TFurTempo{150, 150}, TFurTempo{1023, 512}}) {
    std::uint64_t count = 0, v = 0;
    for (std::uint64_t frame = 0; frame < 3000; ++frame) {
      ASSERT_EQ(tempo.RowTickOf(frame), v) << tempo.Numerator << "/" << tempo.Denominator << " frame " << frame;
      count += tempo.Numerator;
      for (; count >= tempo.Denominator; count -= tempo.Denominator, ++v)
        ASSERT_EQ(tempo.FrameOf(v), frame) << tempo.Numerator << "/" << tempo.Denominator << " row tick " << v;
    }
  }
}

// Every note of a busy channel, on grids whose sixteenth is a whole number of ticks and ones
// whose is not, with and without a pickup and a loop: each kept note is heard at the tick of
// the first note-on of its row, and every row that held a note-on keeps one.
TEST(FurnaceTempoRows, EveryKeptNoteIsHeardAtItsOwnTick) {
  struct TGridCase {
    const char* Name;
    TFurRowGrid Grid;
    std::uint32_t LoopFrame;
  };
  const TGridCase cases[] = {
      {"120 BPM", {30.0, 0.0}, 0},         {"120 BPM, beat at 3", {30.0, 3.0}, 0},
      {"137.3 BPM", {3600 / 137.3, 5.4}, 0}, {"6 ticks a row", {24.0, 0.0}, 0},
      {"400 BPM", {9.0, 0.0}, 0},           {"found beat", {27.83, 11.2}, 0},
      {"120 BPM, loop", {30.0, 0.0}, 301},  {"137.3 BPM, loop", {3600 / 137.3, 5.4}, 997},
  };
  constexpr std::uint32_t kFrames = 4000;
  TColumns columns;
  for (auto& c : columns) c.resize(kFrames);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    if (f % 7 == 2 || f % 11 == 5) columns[0][f] = NoteCell(100 + static_cast<int>(f % 12));
    if (f % 13 == 0) columns[7][f] = NoteCell(90);
  }
  for (const TGridCase& c : cases) {
    const TFurTempoRows t = RowsOf(columns, kFrames, c.LoopFrame, c.Grid);
    ASSERT_GE(t.Tempo.Numerator, t.Tempo.Denominator) << c.Name;
    ASSERT_LE(t.Tempo.Numerator, TFurTempoRows::kMostTempoTerm) << c.Name;
    for (int ch : {0, 7}) {
      ASSERT_EQ(t.Columns[ch].size(), t.Rows) << c.Name;
      std::vector<int> firstNote(t.Rows, -1);
      std::uint32_t r = 0;
      for (std::uint32_t f = 0; f < kFrames; ++f) {
        while (r + 1 < t.Rows && RowFrame(t, r + 1) <= f) ++r;
        if (columns[ch][f].Note >= 0 && firstNote[r] < 0) firstNote[r] = static_cast<int>(f);
      }
      for (std::uint32_t row = 0; row < t.Rows; ++row) {
        const TFurCell& cell = t.Columns[ch][row];
        ASSERT_EQ(cell.Note >= 0, firstNote[row] >= 0) << c.Name << " channel " << ch << " row " << row;
        if (cell.Note < 0) continue;
        const std::uint32_t delay = EffectValue(cell, 0xED);
        ASSERT_LT(delay, row == 0 && t.FirstSpeed ? t.FirstSpeed : t.Speed) << c.Name << " row " << row;
        EXPECT_EQ(RowFrame(t, row) + delay, static_cast<std::uint64_t>(firstNote[row]))
            << c.Name << " channel " << ch << " row " << row;
        EXPECT_EQ(cell.Note, columns[ch][static_cast<std::size_t>(firstNote[row])].Note) << c.Name << " row " << row;
      }
    }
  }
}

// The loop starts a row at the loop's own tick, and its rows last exactly the loop's ticks,
// so that every pass lands where the first did.
TEST(FurnaceTempoRows, TheLoopStartsARowAndLastsItsOwnLength) {
  struct TLoopCase {
    TFurRowGrid Grid;
    std::uint32_t LoopFrame, PassEnd;
  };
  for (const TLoopCase& c : {TLoopCase{{30.0, 0.0}, 301, 3301}, TLoopCase{{3600 / 137.3, 5.4}, 997, 4021},
                             TLoopCase{{27.83, 11.2}, 64, 1800}, TLoopCase{{24.0, 0.0}, 1, 2}}) {
    TColumns columns;
    for (auto& col : columns) col.resize(c.PassEnd);
    const TFurTempoRows t = RowsOf(columns, c.PassEnd, c.LoopFrame, c.Grid);
    const std::string name = std::to_string(c.LoopFrame) + "-" + std::to_string(c.PassEnd);
    ASSERT_GT(t.LoopRow, 0u) << name;
    EXPECT_EQ(RowFrame(t, t.LoopRow), c.LoopFrame) << name;
    const std::uint64_t loopTicks = std::uint64_t{t.Rows - t.LoopRow} * t.Speed;
    EXPECT_EQ(loopTicks * t.Tempo.Denominator, std::uint64_t{c.PassEnd - c.LoopFrame} * t.Tempo.Numerator) << name;
  }
}

// Two events of one channel in one row: what the row keeps.
TEST(FurnaceTempoRows, EventsSharingARowKeepTheNoteOnAndItsEnd) {
  constexpr int kOff = TFurCell::kNoteOff;
  struct TMergeCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, TFurCell>> Cells;  // frame, cell; rows of 8 ticks
    TFurCell Want;                                          // the row's cell
    std::optional<TFurCell> Next;                           // the next row's cell, when checked
  };
  const auto cell = [](int note, std::vector<TFurEffect> effects, int volume = -1) {
    TFurCell c;
    c.Note = static_cast<std::int16_t>(note);
    c.Volume = static_cast<std::int16_t>(volume);
    c.Effects = std::move(effects);
    return c;
  };
  const TMergeCase cases[] = {
      {"a note between rows", {{11, cell(108, {})}}, cell(-1, {}), cell(108, {{0xED, 3}})},
      {"off, then the next note", {{9, cell(kOff, {})}, {13, cell(110, {})}}, cell(-1, {}), cell(110, {{0xED, 5}})},
      {"a note and its off", {{10, cell(108, {})}, {14, cell(kOff, {})}}, cell(-1, {}),
       cell(108, {{0xED, 2}, {0xEC, 4}})},
      {"two notes: the first", {{8, cell(108, {})}, {12, cell(110, {})}}, cell(-1, {}), cell(108, {})},
      {"note, off, note: no cut", {{8, cell(108, {})}, {10, cell(kOff, {})}, {12, cell(110, {})}}, cell(-1, {}),
       cell(108, {})},
      {"volume and pitch: the last", {{9, cell(-1, {{0xE5, 0x70}}, 50)}, {12, cell(-1, {{0xE5, 0x90}}, 60)}},
       cell(-1, {}), cell(-1, {{0xED, 1}, {0xE5, 0x90}}, 60)},
      {"note slides add up", {{9, cell(-1, {{0xE2, 0xF3}})}, {12, cell(-1, {{0xE1, 0xF1}})}}, cell(-1, {}),
       cell(-1, {{0xED, 1}, {0xE2, 0xF2}})},
      {"a slide before the row's note is left out",
       {{9, cell(-1, {{0xE1, 0xF2}})}, {12, cell(110, {})}, {14, cell(-1, {{0xE2, 0xF1}})}}, cell(-1, {}),
       cell(110, {{0xED, 4}, {0xE2, 0xF1}})},
      {"a later legato switch waits for the next row",
       {{8, cell(108, {{0xEA, 1}})}, {12, cell(110, {{0xEA, 0}})}, {17, cell(-1, {}, 40)}}, cell(-1, {}),
       cell(108, {{0xEA, 1}})},
  };
  for (const TMergeCase& c : cases) {
    TColumns columns;
    for (auto& col : columns) col.resize(32);
    for (const auto& [frame, content] : c.Cells) columns[2][frame] = content;
    // 120 BPM: rows of 7.5 ticks; 16/15 puts row 1 at tick 8, row 2 at 15, row 3 at 23.
    const TFurTempoRows t = RowsOf(columns, 32, 0, {30.0, 0.0});
    ASSERT_EQ(t.Speed, 8) << c.Name;
    ASSERT_EQ(RowFrame(t, 1), 8u) << c.Name;
    EXPECT_EQ(t.Columns[2][0], c.Want) << c.Name;
    if (c.Next) {
      EXPECT_EQ(t.Columns[2][1], *c.Next) << c.Name;
    }
  }
  // The legato switch left over goes to the row after.
  TColumns columns;
  for (auto& col : columns) col.resize(32);
  columns[2][8] = cell(108, {{0xEA, 1}});
  columns[2][12] = cell(110, {{0xEA, 0}});
  columns[2][17] = cell(-1, {}, 40);
  const TFurTempoRows t = RowsOf(columns, 32, 0, {30.0, 0.0});
  EXPECT_EQ(t.Columns[2][2], cell(-1, {{0xEA, 0}}, 40));
}

// A first beat that does not fall on a row of the plain grid: the first row runs short
// (09xx with its length, then the speed), and the second row starts on the beat's sixteenth.
TEST(FurnaceTempoRows, APickupRowBringsTheRowsOntoTheBeat) {
  TColumns columns;
  for (auto& col : columns) col.resize(100);
  const TFurTempoRows t = RowsOf(columns, 100, 0, {30.0, 3.0});
  ASSERT_GT(t.FirstSpeed, 0);
  EXPECT_EQ(EffectValue(t.Columns[0][0], 0x09), t.FirstSpeed);
  EXPECT_EQ(EffectValue(t.Columns[0][1], 0x09), t.Speed);
  EXPECT_EQ(RowFrame(t, 1), 3u);
  EXPECT_EQ(RowFrame(t, 5), 33u);  // the next beat, four rows on
  EXPECT_EQ(t.BarPhase, 1u);
  // A first beat a beat and a half in: its row starts the bars.
  EXPECT_EQ(RowsOf(columns, 100, 0, {30.0, 48.0}).BarPhase, 7u);
}

}  // namespace
