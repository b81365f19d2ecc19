// Tests of the GYM log writer: frame pacing, byte format, saving
#include "GymWriterU.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace paktest;

namespace {

TgymEvent Fm(std::uint32_t time, std::uint8_t data = 0x11) { return {time, 0, 1, 0x28, data}; }

// The bytes of a port-0 write of Fm(); W = one wait.
constexpr std::uint8_t W = 0x00;
#define FM(d) 0x01, 0x28, d

struct TPacingCase {
  const char* Name;
  std::vector<TgymEvent> Events;
  TBytes Expected;
};

class PacingTest : public ::testing::TestWithParam<TPacingCase> {};

TEST_P(PacingTest, WaitsCarryTheFractionOfAFrame) {
  // A writer that drops its events must write the same bytes as one that keeps them.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keeping events" : "bytes only");
    TgymWriter w(keep);
    for (const TgymEvent& e : GetParam().Events) w.AddEvent(e);
    EXPECT_EQ(w.Count(), GetParam().Events.size());
    EXPECT_EQ(w.ImageSize(), GetParam().Expected.size());
    EXPECT_EQ(w.BuildImage(), GetParam().Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PacingTest,
    ::testing::Values(
        // Remainder 65 after the third event: 670 more samples make a frame, 669 do not.
        TPacingCase{"T0_100_800", {Fm(0, 1), Fm(100, 2), Fm(800, 3), Fm(1469, 4), Fm(1470, 5)},
                    {FM(1), FM(2), W, FM(3), FM(4), W, FM(5)}},
        TPacingCase{"T0_734", {Fm(0, 1), Fm(734, 2)}, {FM(1), FM(2)}},
        TPacingCase{"T0_735", {Fm(0, 1), Fm(735, 2)}, {FM(1), W, FM(2)}},
        // Remainder 0 after 2470: a further 734 samples add no wait.
        TPacingCase{"T1000_2470", {Fm(1000, 1), Fm(2470, 2), Fm(3204, 3)},
                    {FM(1), W, W, FM(2), FM(3)}},
        TPacingCase{"FirstAt44100", {Fm(44100, 1), Fm(44100, 2)}, {FM(1), FM(2)}},
        // Remainders 65, 130, 195 after the 3rd, 5th and 7th events.
        TPacingCase{"Every400",
                    {Fm(0, 1), Fm(400, 2), Fm(800, 3), Fm(1200, 4), Fm(1600, 5), Fm(2000, 6),
                     Fm(2400, 7), Fm(2940, 8)},
                    {FM(1), FM(2), W, FM(3), FM(4), W, FM(5), FM(6), W, FM(7), W, FM(8)}},
        TPacingCase{"SameTimeKeepsListOrder", {Fm(5, 3), Fm(5, 1), Fm(5, 2)}, {FM(3), FM(1), FM(2)}},
        TPacingCase{"ThreeCommandKinds",
                    {{0, 0, 1, 0x2A, 0x80}, {0, 0, 2, 0xB4, 0xC0}, {0, 0, 3, 0x00, 0x9F}},
                    {0x01, 0x2A, 0x80, 0x02, 0xB4, 0xC0, 0x03, 0x9F}},
        // Times wrap at 2^32 like the translator's clock: the gap is still one frame.
        TPacingCase{"TimeWraps", {Fm(0xFFFFFF00u, 1), Fm(735 - 0x100, 2)}, {FM(1), W, FM(2)}},
        // A gap of 2^31 samples or more reads as negative: no wait, and the deficit carries.
        TPacingCase{"HugeGapReadsAsNegative", {Fm(0, 1), Fm(0x80000000u, 2), Fm(0x80000000u + 735, 3)},
                    {FM(1), FM(2), FM(3)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TgymWriter, DeltasAreComputedBySaving) {
  TgymWriter w;
  w.AddEvent(Fm(300));
  w.AddEvent(Fm(1000));
  w.AddEvent(Fm(1000));
  EXPECT_EQ(w.GetEvent(1).Delta, 0);  // not yet computed
  w.BuildImage();
  ASSERT_EQ(w.Count(), 3u);
  EXPECT_EQ(w.GetEvent(0).Delta, 0);
  EXPECT_EQ(w.GetEvent(1).Delta, 700);
  EXPECT_EQ(w.GetEvent(2).Delta, 0);
}

TEST(TgymWriter, EmptyListCannotBeSavedAndWritesNothing) {
  TTempDir dir;
  TgymWriter w;
  EXPECT_THROW(w.BuildImage(), TPakturnError);
  EXPECT_THROW(w.SaveToFile(dir / "x.gym"), TPakturnError);
  EXPECT_TRUE(std::filesystem::is_empty(*dir));
}

TEST(TgymWriter, SaveReplacesAnExistingFileWhole) {
  TTempDir dir;
  WriteBytes(dir / "x.gym", TBytes(5000, 0xEE));
  TgymWriter w;
  w.AddEvent({0, 0, 3, 0, 0x9F});
  w.AddEvent({735, 0, 3, 0, 0xBF});
  w.SaveToFile(dir / "x.gym");
  EXPECT_EQ(ReadBytes(dir / "x.gym"), (TBytes{0x03, 0x9F, 0x00, 0x03, 0xBF}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*dir), {}), 1);  // no temporary left
}

TEST(TgymWriter, TakeImageHandsOverTheBytesAndEmptiesTheWriter) {
  TgymWriter w(false);
  EXPECT_THROW(w.TakeImage(), TPakturnError);
  w.AddEvent(Fm(0, 1));
  w.AddEvent(Fm(800, 2));
  EXPECT_EQ(w.TakeImage(), (TBytes{FM(1), W, FM(2)}));
  EXPECT_EQ(w.Count(), 0u);
  // The carried remainder goes too: the next log starts afresh.
  w.AddEvent(Fm(5000, 3));
  w.AddEvent(Fm(5700, 4));
  EXPECT_EQ(w.TakeImage(), (TBytes{FM(3), FM(4)}));
}

TEST(TgymWriter, ClearForgetsEventsAndSize) {
  TgymWriter w;
  w.AddEvent(Fm(0));
  w.AddEvent(Fm(5000));
  w.Clear();
  EXPECT_EQ(w.Count(), 0u);
  EXPECT_EQ(w.ImageSize(), 0u);
  w.AddEvent(Fm(9000));
  EXPECT_EQ(w.BuildImage(), (TBytes{FM(0x11)}));
}

// Logs whose bytes cross the writer's pieces in each way: many short events, a wait longer than
// a piece, waits that end exactly at a piece's end.
std::vector<TgymEvent> LongLog(int events, std::uint32_t gap) {
  std::vector<TgymEvent> log;
  for (int i = 0; i < events; ++i)
    log.push_back(i % 2 == 0 ? Fm(static_cast<std::uint32_t>(i) * gap, static_cast<std::uint8_t>(i))
                             : TgymEvent{static_cast<std::uint32_t>(i) * gap, 0, 3, 0, static_cast<std::uint8_t>(i)});
  return log;
}

struct TStreamCase {
  const char* Name;
  std::vector<TgymEvent> Events;
  std::size_t HeadBytes;
};

class StreamedLogTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(StreamedLogTest, FileHoldsTheSameBytesAsTheHeldLog) {
  TgymWriter held(false);
  for (const TgymEvent& e : GetParam().Events) held.AddEvent(e);
  TBytes expected(GetParam().HeadBytes, 0xAB);
  const TBytes& log = held.BuildImage();
  expected.insert(expected.end(), log.begin(), log.end());

  TTempDir dir;
  TAtomicFileWriter file(dir / "x.gym");
  TgymWriter streamed(false);
  streamed.StreamTo(file, GetParam().HeadBytes);
  // Something sent and then cleared away leaves no trace.
  for (int i = 0; i < 30000; ++i) streamed.AddEvent(Fm(static_cast<std::uint32_t>(i) * 800, 0x77));
  streamed.Clear();
  for (const TgymEvent& e : GetParam().Events) streamed.AddEvent(e);
  EXPECT_EQ(streamed.ImageSize(), log.size());
  EXPECT_EQ(streamed.WaitCount(), held.WaitCount());
  streamed.Finish();
  file.WriteAt(0, TBytes(GetParam().HeadBytes, 0xAB));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.gym"));  // not before the commit
  file.Commit();
  EXPECT_EQ(ReadBytes(dir / "x.gym"), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*dir), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, StreamedLogTest,
    ::testing::Values(TStreamCase{"One", {Fm(0, 1)}, 0},
                      TStreamCase{"ManyPiecesOfWrites", LongLog(100000, 400), 0},
                      TStreamCase{"ManyPiecesWithAHead", LongLog(100000, 400), 428},
                      // 200,000 frames: the waits alone fill three pieces.
                      TStreamCase{"WaitLongerThanAPiece", {Fm(0, 1), Fm(735u * 200000, 2), Fm(735u * 200001, 3)}, 428},
                      // 65,533 waits then a write of three bytes: the first piece ends with it.
                      TStreamCase{"WaitsEndingAtAPiecesEnd", {Fm(0, 1), Fm(735u * 65533, 2), Fm(735u * 65534, 3)}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TgymWriter, StreamedLogWithoutEventsWritesNothing) {
  TTempDir dir;
  {
    TAtomicFileWriter file(dir / "x.gym");
    TgymWriter w(false);
    w.StreamTo(file, 428);
    EXPECT_THROW(w.Finish(), TPakturnError);
  }
  EXPECT_TRUE(std::filesystem::is_empty(*dir));
}

}  // namespace
