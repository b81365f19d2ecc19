// Tests of the VGM translation: commands, header, PCM bank, DAC streams, whole runs on files
#include "PakturnU.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace paktest;
namespace fs = std::filesystem;

namespace {

// The default bank: the value at position i is 0x10 + i, so an expected byte tells which position
// was read.
const TBytes kEight = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};

// The values wrap after 0xFF: Ramp(0, 300) holds 0 again at index 256.
TBytes Ramp(std::uint8_t first, std::size_t n) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// ----- single commands -------------------------------------------------------------------------

struct TCommandCase {
  // Becomes part of the gtest test name, so it must be unique within its group and made of
  // letters, digits and underscores.
  const char* Name;
  TVgmBuilder Log;
  // An event is sample time, target, register and value. Target 1 is YM2612 port 0, 2 is port 1
  // and 3 is the PSG, whose register is given as 0.
  std::vector<TEv> Expected;
};

class CommandTest : public ::testing::TestWithParam<TCommandCase> {};

// Runs for both the Examples and the Bank groups. A run that finishes on a log with the right
// signature must also leave the message empty.
TEST_P(CommandTest, GivesTheseEvents) {
  TRunResult r;
  EXPECT_EQ(EventsOf(GetParam().Log.Build(), &r), GetParam().Expected);
  EXPECT_TRUE(r.Finished);
  EXPECT_EQ(r.Message, "");
}

// Each skipped command is followed by a PSG marker; its operands are 0x50 so that a skip one
// byte short shows up as an extra PSG write, and one byte long swallows a marker.
TVgmBuilder SkippedCommands() {
  TVgmBuilder b;
  // Pairs of command and operand count, mostly the two ends of a range with equal length, so a
  // range bound that is off by one shows. The 15 entries must match the Markers(15) expected
  // below.
  const std::pair<std::uint8_t, int> skipped[] = {
      {0x30, 1}, {0x3F, 1}, {0x40, 1}, {0x4E, 1}, {0x4F, 1}, {0x51, 2}, {0x54, 2}, {0x5F, 2},
      {0xA0, 2}, {0xBF, 2}, {0xC0, 3}, {0xDF, 3}, {0xE1, 4}, {0xFF, 4}, {0x68, 11}};
  std::uint8_t marker = 1;
  for (const auto& [cmd, operands] : skipped) {
    b.Raw({cmd}).Raw(TBytes(operands, 0x50)).Psg(marker++);
  }
  return b;
}

// What SkippedCommands leaves behind if every skip has the right length: PSG writes 1 to n, all at
// time 0 because no skipped command waits.
std::vector<TEv> Markers(int n) {
  std::vector<TEv> out;
  for (int i = 1; i <= n; ++i) out.push_back({0, 3, 0, static_cast<std::uint8_t>(i)});
  return out;
}

// The times follow from the wait commands: 0x61 with 44 AC is 0xAC44 = 44100 samples, 0x7n waits n
// + 1, so 0x70 and 0x7F put the next writes at 1 and 17, and 0x62 and 0x63 wait 735 and 882,
// together 1617. A 0x8n command writes its byte before it waits. The end mark 0x66 does not stop
// the reading: commands after it still count.
INSTANTIATE_TEST_SUITE_P(
    Examples, CommandTest,
    ::testing::Values(
        TCommandCase{"Wait61IsOneSecond", TVgmBuilder().Ym0(0x22, 1).Raw({0x61, 0x44, 0xAC}).Ym0(0x22, 2),
                     {{0, 1, 0x22, 1}, {44100, 1, 0x22, 2}}},
        TCommandCase{"YmPorts", TVgmBuilder().Raw({0x52, 0x2B, 0x80, 0x53, 0xB4, 0xC0}),
                     {{0, 1, 0x2B, 0x80}, {0, 2, 0xB4, 0xC0}}},
        TCommandCase{"Psg", TVgmBuilder().Raw({0x50, 0x9F}), {{0, 3, 0, 0x9F}}},
        TCommandCase{"DacWriteThenWait",
                     TVgmBuilder().Block(0, {0x10, 0x20}).Seek(0).Dac(5).Dac(0).Ym0(0x28, 0),
                     {DacEv(0, 0x10), DacEv(5, 0x20), {5, 1, 0x28, 0}}},
        TCommandCase{"ShortWaits", TVgmBuilder().Psg(1).Raw({0x70}).Psg(2).Raw({0x7F}).Psg(3),
                     {{0, 3, 0, 1}, {1, 3, 0, 2}, {17, 3, 0, 3}}},
        TCommandCase{"FrameWaits", TVgmBuilder().Psg(1).Raw({0x62}).Psg(2).Raw({0x63}).Psg(3),
                     {{0, 3, 0, 1}, {735, 3, 0, 2}, {1617, 3, 0, 3}}},
        TCommandCase{"SkippedCommandsGiveNothing", SkippedCommands(), Markers(15)},
        TCommandCase{"EndMarkInTheMiddleReadsOn", TVgmBuilder().Psg(1).Raw({0x66}).Wait(3).Psg(2),
                     {{0, 3, 0, 1}, {3, 3, 0, 2}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ----- PCM bank ---------------------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Bank, CommandTest,
    ::testing::Values(
        TCommandCase{"SeekThenRead", TVgmBuilder().Block(0, {0x10, 0x20, 0x30, 0x40}).Seek(2).Dac(0),
                     {DacEv(0, 0x30)}},
        // Two blocks of 3 and 2 bytes leave the position at 5, the bank's end.
        TCommandCase{"BlocksFollowEachOther",
                     TVgmBuilder().Block(0, {1, 2, 3}).Block(0, {4, 5}).Dac(0).Seek(0)
                         .Dac(0).Dac(0).Dac(0).Dac(0).Dac(0),
                     {DacEv(0, 1), DacEv(0, 2), DacEv(0, 3), DacEv(0, 4), DacEv(0, 5)}},
        TCommandCase{"BlockOverwritesAtPosition",
                     TVgmBuilder().Block(0, {0x10, 0x20, 0x30, 0x40}).Seek(1).Block(0, {0x50, 0x60})
                         .Dac(0).Seek(0).Dac(0).Dac(0).Dac(0).Dac(0),
                     {DacEv(0, 0x40), DacEv(0, 0x10), DacEv(0, 0x50), DacEv(0, 0x60), DacEv(0, 0x40)}},
        TCommandCase{"ZeroLengthBlockChangesNothing",
                     TVgmBuilder().Block(0, {0x10, 0x20}).Seek(1).Block(0, {}).Dac(0),
                     {DacEv(0, 0x20)}},
        TCommandCase{"OtherBlockTypesAreSkipped",
                     TVgmBuilder().Block(0, {0x10, 0x20}).Seek(0).Block(0x01, {0xAA, 0xBB})
                         .Block(0xC0, {0xCC}).Block(0x40, {0xDD}).Dac(0).Dac(0).Dac(0),
                     {DacEv(0, 0x10), DacEv(0, 0x20)}},
        // No byte at the position: no write, the wait still counts.
        TCommandCase{"DacPastTheBankWritesNothing",
                     TVgmBuilder().Block(0, {0x10}).Seek(0).Dac(0).Dac(3).Psg(1),
                     {DacEv(0, 0x10), {3, 3, 0, 1}}},
        TCommandCase{"FarSeekAllocatesNothingAndBlockAppends",
                     TVgmBuilder().Block(0, {0x10}).Seek(0x7FFFFFFF).Dac(3).Block(0, {0x20, 0x30})
                         .Dac(0).Seek(1).Dac(0).Dac(0),
                     {DacEv(3, 0x20), DacEv(3, 0x30)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ----- header, start and end of the stream ------------------------------------------------------

struct TStartCase {
  const char* Name;
  std::uint32_t Version;
  // Counted from 0x34 itself: 0x80 - 0x34 = 0x4C starts the commands at 0x80, and 0x0C starts them
  // at 0x40.
  std::uint32_t DataOffsetField;
  std::vector<TEv> Expected;
};

class StartTest : public ::testing::TestWithParam<TStartCase> {};

// PSG 1 at 0x40 and PSG 2 at 0x80, 0x66 between them.
TEST_P(StartTest, StartsWhereTheHeaderSays) {
  TVgmBuilder b;
  b.Field(0x08, GetParam().Version).Field(0x34, GetParam().DataOffsetField);
  // PSG 1 takes 0x40 and 0x41, so 0x80 - 0x42 = 62 filler bytes put PSG 2 at exactly 0x80. The
  // filler is the end mark, which is read over, so a start at 0x40 gives both writes and a start
  // at 0x80 just the second.
  b.Psg(1).Raw(TBytes(0x80 - 0x42, 0x66)).Psg(2);
  EXPECT_EQ(EventsOf(b.Build()), GetParam().Expected);
}

// The field counts from version 1.50 on and when it is not zero; otherwise the commands start at
// 0x40. Seeing both writes therefore means a start at 0x40, seeing PSG 2 alone means that the
// field was followed.
INSTANTIATE_TEST_SUITE_P(
    Header, StartTest,
    ::testing::Values(TStartCase{"V150With0x80", 0x150, 0x80 - 0x34, {{0, 3, 0, 2}}},
                      TStartCase{"V171With0x80", 0x171, 0x80 - 0x34, {{0, 3, 0, 2}}},
                      TStartCase{"V150WithZeroField", 0x150, 0, {{0, 3, 0, 1}, {0, 3, 0, 2}}},
                      TStartCase{"V110IgnoresTheField", 0x110, 0x80 - 0x34, {{0, 3, 0, 1}, {0, 3, 0, 2}}},
                      TStartCase{"V150ExactlyAt0x40", 0x150, 0x0C, {{0, 3, 0, 1}, {0, 3, 0, 2}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Translate, LongHeaderIsNotReadAsCommands) {
  // Zero bytes between 0x40 and 0x80 would stop the run as unknown commands.
  TVgmBuilder b;
  b.Field(0x08, 0x160).Field(0x34, 0x80 - 0x34).Raw(TBytes(0x40, 0x00)).Psg(7);
  TRunResult r;
  EXPECT_EQ(EventsOf(b.Build(), &r), (std::vector<TEv>{{0, 3, 0, 7}}));
  EXPECT_TRUE(r.Finished);
}

// The offset is followed even when it leads below 0x40. From 0x38 the header's own bytes are read
// as one PSG write of 0x4A and six end marks, which lead on to the ordinary commands at 0x40.
TEST(Translate, DataOffsetMayPointIntoTheHeader) {
  TVgmBuilder b;
  b.Field(0x34, 0x04);                   // commands from 0x38
  b.Field(0x38, 0x66664A50).Field(0x3C, 0x66666666);  // 50 4A 66 66 66 66 66 66
  b.Psg(1);
  EXPECT_EQ(EventsOf(b.Build()), (std::vector<TEv>{{0, 3, 0, 0x4A}, {0, 3, 0, 1}}));
}

TEST(Translate, StartPastTheEndReadsNothing) {
  TVgmBuilder b;
  // 0x34 + 0x1000 = 0x1034 lies behind the end of the file. The PSG write at 0x40 must not be
  // picked up instead, and the result is an error, not an empty log.
  b.Field(0x34, 0x1000).Psg(1);
  EXPECT_THROW(TranslateVgmBytes(b.Build()), TPakturnError);
}

struct TEndCase {
  const char* Name;
  // Counted from 0x04, like the header field. The type is wider than the field and signed so that
  // -1 can stand beside the full range of real values.
  std::int64_t EofField;  // -1: point at the end of the commands
  std::vector<TEv> Expected;
};

class EndTest : public ::testing::TestWithParam<TEndCase> {};

// PSG 1, then 52 2A cut off by the declared end, then junk 07 00 that is not a command.
TEST_P(EndTest, EndsAtTheDeclaredEndWhenItIsSane) {
  TVgmBuilder b;
  // The layout is 50 01 at 0x40, 52 2A at 0x42 and the junk from 0x44. The declared end falls at
  // 0x44, between a register number and its missing value.
  b.Psg(1).Raw({0x52, 0x2A});
  const auto commandsEnd = static_cast<std::uint32_t>(b.Size());
  b.Raw({0x07, 0x00});
  b.Field(0x04, GetParam().EofField < 0 ? commandsEnd - 4 : static_cast<std::uint32_t>(GetParam().EofField));
  TRunResult r;
  EXPECT_EQ(EventsOf(b.Build(), &r), GetParam().Expected);
}

// The value 0x66 is not in the commands: the cut-off 52 2A takes its second operand from the
// padding that stands behind the declared end.
const std::vector<TEv> kCutAtEnd = {{0, 3, 0, 1}, {0, 1, 0x2A, 0x66}};

// A usable end lies behind the start of the commands and within the file. The fields 0 and 0x10
// point into the header, 0x3C gives exactly 0x40, and 0x10000 lies past the file; these four read
// on into the junk, and the run that fails there gives no events.
INSTANTIATE_TEST_SUITE_P(
    Header, EndTest,
    ::testing::Values(TEndCase{"CutOffCommandReadsPadNotJunk", -1, kCutAtEnd},
                      // Without a usable end the junk is read: 07 becomes the operand, 00 stops.
                      TEndCase{"ZeroFieldReadsToTheFileEnd", 0, {}},
                      TEndCase{"FieldPastTheFileReadsToTheFileEnd", 0x10000, {}},
                      TEndCase{"FieldAtTheStartReadsToTheFileEnd", 0x3C, {}},
                      TEndCase{"FieldInTheHeaderReadsToTheFileEnd", 0x10, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Shows why the four cases above come out empty: 07 completes the YM2612 write at 0x42, and the 00
// at 0x45 is then read as a command and refused.
TEST(Translate, FieldReadingToTheFileEndMeetsTheJunk) {
  TVgmBuilder b;
  b.Psg(1).Raw({0x52, 0x2A, 0x07, 0x00}).Field(0x04, 0);
  TRunResult r;
  EventsOf(b.Build(), &r);
  EXPECT_FALSE(r.Finished);
  EXPECT_EQ(r.UnknownCommand, 0x00);
  EXPECT_EQ(r.UnknownOffset, 0x45u);
}

// The tag must end the commands even when the declared end is unusable, as in the second pass.
// Read as commands, "Gd" and "3 " would be skipped as two commands with one operand each, and the
// 00 after them would stop the run.
TEST(Translate, Gd3TagIsReadAsNothing) {
  for (const bool eofPastFile : {false, true}) {
    TVgmBuilder b;
    b.Psg(1).Raw({0x66});
    b.Field(0x14, static_cast<std::uint32_t>(b.Size() - 0x14));
    b.Raw({'G', 'd', '3', ' ', 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 'A', 0x00, 0x00, 0x00});
    if (eofPastFile) b.Field(0x04, 0xFFFFF);
    TRunResult r;
    EXPECT_EQ(EventsOf(b.Build(), &r), (std::vector<TEv>{{0, 3, 0, 1}})) << eofPastFile;
    EXPECT_TRUE(r.Finished) << eofPastFile;
  }
}

// The loop start counts the frames of the GYM log before the first write made from a command
// at or after the loop point.
struct TLoopCase {
  const char* Name;
  int LoopAtCommand;  // index into the commands below; -1: no loop field
  std::uint32_t Expected;
};

class LoopStartTest : public ::testing::TestWithParam<TLoopCase> {};

TEST_P(LoopStartTest, CountsTheFramesBeforeTheLoopPoint) {
  // Time before the first write is not in the log, so 100 samples go unseen. The writes
  // then fall at frames 0, 0, 2 (1570 samples on), 3 (2300) and 3 (2300).
  TVgmBuilder b;
  b.Wait(100);
  std::vector<std::size_t> at;
  // Notes the file offset of the command that is added next, so at[i] is where command i of the
  // numbered list begins.
  const auto mark = [&] { at.push_back(b.Size()); };
  mark(); b.Psg(1);         // 0
  mark(); b.Wait(700);      // 1
  mark(); b.Psg(2);         // 2
  mark(); b.Wait(870);      // 3
  mark(); b.Psg(3);         // 4
  mark(); b.Wait(730);      // 5
  mark(); b.Ym0(0x28, 0);   // 6
  mark(); b.Psg(4);         // 7
  mark(); b.Raw({0x66});    // 8
  const TLoopCase& c = GetParam();
  // The loop field counts from 0x1C, so the noted file offset is reduced by that much. Without a
  // loop the field is left as the builder made it.
  if (c.LoopAtCommand >= 0) b.Field(0x1C, static_cast<std::uint32_t>(at[static_cast<std::size_t>(c.LoopAtCommand)] - 0x1C));
  TgymWriter writer;
  const TRunResult r = TPakturn().Translate(b.Build(), writer);
  ASSERT_TRUE(r.Finished);
  EXPECT_EQ(r.LoopStartFrames, c.Expected);
}

// A loop point on a wait takes the frame of the write that follows it: command 3 leads to PSG 3 in
// frame 2, command 5 to the key write in frame 3. With no write behind the loop point, as at
// command 8, the result is 0, the same as without a loop.
INSTANTIATE_TEST_SUITE_P(Cases, LoopStartTest,
                         ::testing::Values(TLoopCase{"NoLoop", -1, 0}, TLoopCase{"AtTheFirstWrite", 0, 0},
                                           TLoopCase{"AtTheSecondWrite", 2, 0}, TLoopCase{"AtAWait", 3, 2},
                                           TLoopCase{"AtTheThirdWrite", 4, 2}, TLoopCase{"AtTheLastWait", 5, 3},
                                           TLoopCase{"AfterEveryWrite", 8, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A wrong signature sets the message but does not stop the run, so a caller must look at Finished,
// not at the message, to know whether there is output.
TEST(Translate, NotVgmIsSaidButStillTranslated) {
  TVgmBuilder b;
  b.Raw({0x50, 0x01});
  TBytes bytes = b.Build();
  bytes[0] = 'X';
  const TGymTranslation t = TranslateVgmBytes(bytes);
  EXPECT_EQ(t.Run.Message, kMsgNotVgm);
  // Compared with the literal as well, so that a change of the constant's text does not pass
  // unnoticed.
  EXPECT_EQ(t.Run.Message, "Vgm ファイルではありません.");
  EXPECT_TRUE(t.Run.Finished);
  EXPECT_EQ(t.Gym, (TBytes{0x03, 0x01}));
}

class UnknownTest : public ::testing::TestWithParam<std::uint8_t> {};

// The PSG write before the bad command was already translated, yet the writer must be left with
// nothing: a failed run gives no partial log. The reported offset is a file offset, 0x42, just
// behind the two bytes of that write.
TEST_P(UnknownTest, EndsTheRunWithoutOutput) {
  TVgmBuilder b;
  b.Psg(1).Raw({GetParam()}).Psg(2);
  TgymWriter writer;
  const TRunResult r = TPakturn().Translate(b.Build(), writer);
  EXPECT_FALSE(r.Finished);
  EXPECT_EQ(r.Message, "未知のイベントが存在します.");
  EXPECT_EQ(r.UnknownCommand, GetParam());
  EXPECT_EQ(r.UnknownOffset, 0x42u);
  EXPECT_EQ(writer.Count(), 0u);
  EXPECT_TRUE(TranslateVgmBytes(b.Build()).Gym.empty());
}

// The values sit in the gaps of the command table and mostly at their edges, such as 0x2F below
// the skipped 0x30, 0x64 after the waits and 0x96 after the stream commands.
INSTANTIATE_TEST_SUITE_P(Commands, UnknownTest,
                         ::testing::Values(0x00, 0x2F, 0x60, 0x64, 0x65, 0x69, 0x6F, 0x96, 0x9F));

// Both conditions hold here, and the later message wins. The lower-case v also shows that the
// signature is compared by exact bytes.
TEST(Translate, UnknownCommandReplacesTheNotVgmMessage) {
  TBytes bytes = TVgmBuilder().Psg(1).Raw({0x00}).Build();
  bytes[0] = 'v';
  EXPECT_EQ(TranslateVgmBytes(bytes).Run.Message, kMsgUnknownCommand);
}

TEST(Translate, NoChipWriteIsAnError) {
  // In order: a log without commands, one with just a wait and a skipped command, an empty file,
  // and a file that ends within the header. The short ones must come out as the same kind of
  // error, without reading past their end.
  const TBytes inputs[] = {TVgmBuilder().Build(), TVgmBuilder().Wait(100).Raw({0x4F, 0x00}).Build(),
                           TBytes{}, TBytes{'V', 'g', 'm', ' ', 0x50, 0x01}};
  for (const TBytes& in : inputs) EXPECT_THROW(TranslateVgmBytes(in), TPakturnError) << in.size();
}

TEST(Translate, DataBlockMayRunIntoThePadButNotPast) {
  // One payload byte is in the file; the eight pad bytes after the end may complete the block.
  for (const std::uint32_t claimed : {9u, 10u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // One byte in the file plus eight of padding make 9 the largest length that can be read, and
    // 10 the first that cannot. The two huge lengths check the bounds arithmetic, since a 32-bit
    // sum of position and 0xFFFFFFFF would wrap round to a small number.
    TVgmBuilder b;
    b.Psg(1).Raw({0x67, 0x66, 0x00}).Le32(claimed).Raw({0xAB});
    if (claimed == 9)
      EXPECT_NO_THROW(TranslateVgmBytes(b.Build()));
    else
      EXPECT_THROW(TranslateVgmBytes(b.Build()), TPakturnError) << claimed;
  }
}

TEST(Translate, OutputLimitStopsTheRun) {
  TVgmBuilder b;
  b.Psg(1).Psg(2).Psg(3).Psg(4);
  // A PSG write takes two bytes in the GYM log, so four of them fill the limit of 8 exactly and
  // are allowed. The fifth would make 10 and must throw.
  EXPECT_EQ(TranslateVgmBytes(b.Build(), 8).Gym.size(), 8u);
  b.Psg(5);
  EXPECT_THROW(TranslateVgmBytes(b.Build(), 8), TPakturnError);
}

TEST(Translate, GzipImageIsInflatedFirst) {
  // The wait of 735 samples is one frame and shows as the single 00 between the two PSG writes.
  const TBytes vgm = TVgmBuilder().Psg(1).Wait(735).Psg(2).Build();
  const TBytes packed = Gzip(vgm);
  EXPECT_EQ(TranslateVgmBytes(packed).Gym, TranslateVgmBytes(vgm).Gym);
  EXPECT_EQ(TranslateVgmBytes(packed).Gym, (TBytes{0x03, 0x01, 0x00, 0x03, 0x02}));
}

// ----- DAC streams ------------------------------------------------------------------------------

struct TStreamCase {
  const char* Name;
  TVgmBuilder Log;
  std::vector<TEv> Expected;
};

class StreamTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(StreamTest, WritesTheseBytes) {
  // A lone stream takes a shortcut past the scheduler; both ways must write the same.
  for (const bool general : {false, true}) {
    SCOPED_TRACE(general ? "scheduler only" : "lone-stream shortcut");
    TRunResult r;
    // The last argument forces the scheduler. The expected events are written out by hand, so this
    // also catches an error that both ways share.
    EXPECT_EQ(EventsOf(GetParam().Log.Build(), &r, general), GetParam().Expected);
    EXPECT_TRUE(r.Finished);
  }
}

// A PSG write at 0 keeps a run with no stream byte from failing for lack of events.
TVgmBuilder WithBank(const TBytes& bank = kEight) {
  TVgmBuilder b;
  b.Psg(0x9F).Block(0, bank);
  return b;
}
// The event of the PSG write that WithBank puts at time 0. It heads each expected list, and it
// stands alone where the stream must stay silent.
const TEv kPsg = {0, 3, 0, 0x9F};

// DacStream takes id, rate, step and base; Start takes id, offset, mode and length, where mode
// 0x01 counts bytes and 0x80 adds a loop. A byte is read from base plus offset and moves on by the
// step, so step 3 and base 1 read positions 1, 4 and 7. At equal times the log's commands come
// before the stream's byte, which is why a stop at 12 drops the byte due at 12. The offset
// 0xFFFFFFFF goes on from where the last pass stopped.
INSTANTIATE_TEST_SUITE_P(
    Basics, StreamTest,
    ::testing::Values(
        // 11025 Hz: one byte every 4 samples. The stop at 12 drops the byte due at 12.
        TStreamCase{"StartAndStop",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 8).Wait(12).Stop(0).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(8, 0x12)}},
        TStreamCase{"CommandsAtADueTimeComeFirst",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 2).Ym0(0x2B, 0x80).Wait(4).Ym0(0x28, 1).Wait(10),
                    {kPsg, {0, 1, 0x2B, 0x80}, DacEv(0, 0x10), {4, 1, 0x28, 1}, DacEv(4, 0x11)}},
        TStreamCase{"NothingAfterTheLastCommand", WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 8).Wait(5),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11)}},
        TStreamCase{"PassEndsWithItsCount", WithBank().DacStream(0, 11025).Start(0, 2, 0x01, 3).Wait(100),
                    {kPsg, DacEv(0, 0x12), DacEv(4, 0x13), DacEv(8, 0x14)}},
        TStreamCase{"PassEndsAtTheBankEnd", WithBank().DacStream(0, 11025).Start(0, 6, 0x01, 5).Wait(100),
                    {kPsg, DacEv(0, 0x16), DacEv(4, 0x17)}},
        TStreamCase{"LoopRestartsOnTime", WithBank({0xA, 0xB, 0xC}).DacStream(0, 11025).Start(0, 0, 0x81, 3).Wait(24),
                    {kPsg, DacEv(0, 0xA), DacEv(4, 0xB), DacEv(8, 0xC), DacEv(12, 0xA), DacEv(16, 0xB), DacEv(20, 0xC)}},
        // The bank ends after 2 bytes of a 5-byte pass: the loop restarts there.
        TStreamCase{"LoopRestartsAtTheBankEnd", WithBank().DacStream(0, 11025).Start(0, 6, 0x81, 5).Wait(16),
                    {kPsg, DacEv(0, 0x16), DacEv(4, 0x17), DacEv(8, 0x16), DacEv(12, 0x17)}},
        // Stopped at its first due time, a later block does not bring it back.
        TStreamCase{"EmptyLoopStops",
                    WithBank().DacStream(0, 11025).Start(0, 8, 0x81, 5).Wait(4).Block(0, {0x99}).Wait(16),
                    {kPsg}},
        TStreamCase{"StepAndBase", WithBank().DacStream(0, 11025, 3, 1).Start(0, 0, 0x01, 3).Wait(100),
                    {kPsg, DacEv(0, 0x11), DacEv(4, 0x14), DacEv(8, 0x17)}},
        TStreamCase{"StepZeroRepeatsAByte", WithBank().DacStream(0, 11025, 0).Start(0, 5, 0x01, 3).Wait(100),
                    {kPsg, DacEv(0, 0x15), DacEv(4, 0x15), DacEv(8, 0x15)}},
        TStreamCase{"RateAbove44100IsOnePerSample", WithBank().DacStream(0, 96000).Start(0, 0, 0x01, 3).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(1, 0x11), DacEv(2, 0x12)}},
        // The bank is read when the byte is due, after the commands read at that time.
        TStreamCase{"BankIsReadWhenTheByteIsDue",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 1).Seek(0).Block(0, {0x99}).Wait(4),
                    {kPsg, DacEv(0, 0x99)}},
        TStreamCase{"Port1AndOtherRegister",
                    WithBank().Setup(0, 0x02, 0x01, 0xB6).StreamData(0, 0, 1, 0).Freq(0, 11025)
                        .Start(0, 0, 0x01, 1).Wait(4),
                    {kPsg, {0, 2, 0xB6, 0x10}}},
        TStreamCase{"OffsetFFFFFFFFGoesOn",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 2).Wait(100)
                        .Start(0, 0xFFFFFFFF, 0x01, 2).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(100, 0x12), DacEv(104, 0x13)}},
        TStreamCase{"OffsetFFFFFFFFOfANewStreamIsItsBase",
                    WithBank().DacStream(0, 11025, 1, 3).Start(0, 0xFFFFFFFF, 0x01, 1).Wait(4),
                    {kPsg, DacEv(0, 0x13)}},
        TStreamCase{"NewStartReplacesThePass",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 8).Wait(6).Start(0, 5, 0x01, 2).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(6, 0x15), DacEv(10, 0x16)}},
        TStreamCase{"StepChangeAppliesFromTheNextByte",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 3).Wait(2).StreamData(0, 0, 2, 0).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(8, 0x13)}},
        TStreamCase{"OtherBankTypeEndsTheStream",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 3).Wait(2).StreamData(0, 0x01, 1, 0).Wait(100),
                    {kPsg, DacEv(0, 0x10)}},
        TStreamCase{"StopAll",
                    WithBank().DacStream(0, 11025).DacStream(7, 11025).Start(0, 0, 0x01, 8)
                        .Start(7, 4, 0x01, 4).Wait(1).Stop(0xFF).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(0, 0x14)}},
        TStreamCase{"StopOfAnUnknownIdDoesNothing",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 2).Stop(9).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The low bits of the mode choose how the length is read: 1 bytes, 2 milliseconds, 3 up to the
// bank's end, 0 the count of the start before. A fast start leaves such a count too: 8 bytes from
// base 1 with step 2 are ceil(7 / 2) = 4. Modes 0x05 and 0x8F are ignored whole, so the running
// pass keeps its position.
INSTANTIATE_TEST_SUITE_P(
    LengthModes, StreamTest,
    ::testing::Values(
        TStreamCase{"Mode1Bytes", WithBank().DacStream(0, 44100).Start(0, 1, 0x01, 2).Wait(100),
                    {kPsg, DacEv(0, 0x11), DacEv(1, 0x12)}},
        // 1 ms at 11025 Hz is floor(11.025) = 11 bytes.
        TStreamCase{"Mode2Milliseconds", WithBank(Ramp(0x20, 16)).DacStream(0, 11025).Start(0, 0, 0x02, 1).Wait(100),
                    {kPsg, DacEv(0, 0x20), DacEv(4, 0x21), DacEv(8, 0x22), DacEv(12, 0x23), DacEv(16, 0x24),
                     DacEv(20, 0x25), DacEv(24, 0x26), DacEv(28, 0x27), DacEv(32, 0x28), DacEv(36, 0x29),
                     DacEv(40, 0x2A)}},
        TStreamCase{"Mode3ToTheBankEnd", WithBank().DacStream(0, 44100, 2).Start(0, 3, 0x03, 0).Wait(100),
                    {kPsg, DacEv(0, 0x13), DacEv(1, 0x15), DacEv(2, 0x17)}},
        TStreamCase{"Mode0RepeatsThePreviousCount",
                    WithBank().DacStream(0, 44100).Start(0, 0, 0x01, 2).Wait(10).Start(0, 5, 0x00, 99).Wait(10),
                    {kPsg, DacEv(0, 0x10), DacEv(1, 0x11), DacEv(10, 0x15), DacEv(11, 0x16)}},
        TStreamCase{"Mode0WithoutAPreviousStartIsEmpty",
                    WithBank().DacStream(0, 44100).Start(0, 0, 0x00, 5).Wait(10), {kPsg}},
        TStreamCase{"Mode0AfterAFastStart",
                    WithBank().DacStream(0, 44100, 2, 1).Fast(0, 0, 0).Wait(10).Start(0, 0, 0x00, 0).Wait(10),
                    {kPsg, DacEv(0, 0x11), DacEv(1, 0x13), DacEv(2, 0x15), DacEv(3, 0x17),
                     DacEv(10, 0x11), DacEv(11, 0x13), DacEv(12, 0x15), DacEv(13, 0x17)}},
        TStreamCase{"ModesAbove3ChangeNothing",
                    WithBank().DacStream(0, 44100).Start(0, 0, 0x01, 3).Wait(1).Start(0, 6, 0x05, 1)
                        .Start(0, 6, 0x8F, 1).Wait(10),
                    {kPsg, DacEv(0, 0x10), DacEv(1, 0x11), DacEv(2, 0x12)}},
        TStreamCase{"ReverseBitPlaysForward", WithBank().DacStream(0, 44100).Start(0, 4, 0x11, 2).Wait(10),
                    {kPsg, DacEv(0, 0x14), DacEv(1, 0x15)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Blocks: #0 = 10..13, a type-0x01 block (not numbered), #1 = 20..24.
TVgmBuilder TwoBlocks() {
  // The type-0x01 block stands in the middle to show that it takes neither a number nor room in
  // the bank: block #1 starts at position 4, directly behind #0.
  TVgmBuilder b;
  b.Psg(0x9F).Block(0, Ramp(0x10, 4)).Block(0x01, {0xEE, 0xEE}).Block(0, Ramp(0x20, 5));
  return b;
}

// A fast start plays one numbered block instead of an offset and length. A number that does not
// exist stops the pass already running, so the byte due at 8 is dropped. An empty block still
// takes a number, which makes 0x77 block #3. With step 0 the count is worked out as for step 1, (4
// - 2) / 1 = 2, but the position stays, so 0x12 comes twice.
INSTANTIATE_TEST_SUITE_P(
    FastStart, StreamTest,
    ::testing::Values(
        // From block #1's offset + base 1, ceil((5 - 1) / 2) = 2 bytes.
        TStreamCase{"BlockNumberStepAndBase", TwoBlocks().DacStream(0, 11025, 2, 1).Fast(0, 1, 0x00).Wait(100),
                    {kPsg, DacEv(0, 0x21), DacEv(4, 0x23)}},
        TStreamCase{"Loops", TwoBlocks().DacStream(0, 11025).Fast(0, 0, 0x01).Wait(24),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(8, 0x12), DacEv(12, 0x13), DacEv(16, 0x10),
                     DacEv(20, 0x11)}},
        TStreamCase{"MissingBlockStops", TwoBlocks().DacStream(0, 11025).Fast(0, 0, 0x01).Wait(6).Fast(0, 2, 0x00).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11)}},
        TStreamCase{"ZeroLengthBlocksAreNumbered",
                    TwoBlocks().Block(0, {}).Block(0, {0x77}).DacStream(0, 11025).Fast(0, 3, 0x00).Wait(100),
                    {kPsg, DacEv(0, 0x77)}},
        TStreamCase{"StepZeroCountsAsOne", TwoBlocks().DacStream(0, 44100, 0, 2).Fast(0, 0, 0x00).Wait(100),
                    {kPsg, DacEv(0, 0x12), DacEv(1, 0x12)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A stream without a usable target still runs: it uses up its bytes in time and just writes
// nothing. After the new target at 10 it therefore goes on with position 3 at time 12. In the long
// case 65536 = 3 * 21845 + 1, so the next byte is the second of the loop. The wait is split
// because one 0x61 command holds at most 65535 samples.
INSTANTIATE_TEST_SUITE_P(
    Targets, StreamTest,
    ::testing::Values(
        TStreamCase{"SecondChipIsIgnored",
                    WithBank().Setup(0, 0x82, 0, 0x2A).StreamData(0, 0, 1, 0).Freq(0, 11025).Start(0, 0, 0x01, 8).Wait(100),
                    {kPsg}},
        TStreamCase{"OtherChipIsIgnored",
                    WithBank().Setup(0, 0x03, 0, 0x2A).StreamData(0, 0, 1, 0).Freq(0, 11025).Start(0, 0, 0x01, 8).Wait(100),
                    {kPsg}},
        TStreamCase{"PortAbove1IsIgnored",
                    WithBank().Setup(0, 0x02, 2, 0x2A).StreamData(0, 0, 1, 0).Freq(0, 11025).Start(0, 0, 0x01, 8).Wait(100),
                    {kPsg}},
        TStreamCase{"NoTargetWritesNothing",
                    WithBank().StreamData(0, 0, 1, 0).Freq(0, 11025).Start(0, 0, 0x01, 8).Wait(100), {kPsg}},
        // Silent on the second chip for the bytes due at 0, 4, 8, then retargeted at 10.
        TStreamCase{"SilentStreamKeepsItsClock",
                    WithBank().Setup(0, 0x82, 0, 0x2A).StreamData(0, 0, 1, 0).Freq(0, 11025).Start(0, 0, 0x01, 8)
                        .Wait(10).Setup(0, 0x02, 0, 0x2A).Wait(100),
                    {kPsg, DacEv(12, 0x13), DacEv(16, 0x14), DacEv(20, 0x15), DacEv(24, 0x16), DacEv(28, 0x17)}},
        // 65536 silent bytes of a looping 3-byte pass leave it one byte in.
        TStreamCase{"SilentLoopOverALongWait",
                    WithBank({0xA, 0xB, 0xC}).Setup(0, 0x82, 0, 0x2A).StreamData(0, 0, 1, 0).Freq(0, 44100)
                        .Start(0, 0, 0x81, 3).Wait(65535).Wait(1).Setup(0, 0x02, 0, 0x2A).Wait(3),
                    {kPsg, DacEv(65536, 0xB), DacEv(65537, 0xC), DacEv(65538, 0xA)}},
        // Stream 1 is started first, yet on equal times stream 0 writes first.
        TStreamCase{"TwoStreamsMergeInTimeOrder",
                    WithBank().Setup(1, 0x02, 0x01, 0x2A).StreamData(1, 0, 1, 4).Freq(1, 22050).DacStream(0, 11025)
                        .Start(1, 0, 0x01, 3).Start(0, 0, 0x01, 3).Wait(100),
                    {kPsg, DacEv(0, 0x10), {0, 2, 0x2A, 0x14}, {2, 2, 0x2A, 0x15}, DacEv(4, 0x11),
                     {4, 2, 0x2A, 0x16}, DacEv(8, 0x12)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A byte that already has its time keeps it, and the new rate counts from there. Zero Hz is a
// pause: the position is kept, and the next byte is due at the moment a rate returns, at 105 in
// PauseAndResume. A length in milliseconds is turned into bytes at the start, so 2 ms at 2000 Hz
// stay 4 bytes although they then play at 44100 Hz.
INSTANTIATE_TEST_SUITE_P(
    Frequency, StreamTest,
    ::testing::Values(
        // At 5 the byte due at 8 keeps its time; the rest follow 22050 Hz from there.
        TStreamCase{"ChangeKeepsTheNextByteTime",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 5).Wait(5).Freq(0, 22050).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(8, 0x12), DacEv(10, 0x13), DacEv(12, 0x14)}},
        // 13000 Hz: due at floor(k * 3.392) = 0 3 6 10 13; a rebase at 4 would give 6 9 12.
        TStreamCase{"SameFrequencyChangesNothing",
                    WithBank().DacStream(0, 13000).Start(0, 0, 0x01, 5).Wait(4).Freq(0, 13000).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(3, 0x11), DacEv(6, 0x12), DacEv(10, 0x13), DacEv(13, 0x14)}},
        TStreamCase{"ZeroHzWritesNothing", WithBank().DacStream(0, 0).Start(0, 0, 0x01, 8).Wait(100), {kPsg}},
        TStreamCase{"StartedAtZeroHzBeginsWithTheFrequency",
                    WithBank().DacStream(0, 0).Start(0, 0, 0x01, 2).Wait(10).Freq(0, 11025).Wait(100),
                    {kPsg, DacEv(10, 0x10), DacEv(14, 0x11)}},
        TStreamCase{"PauseAndResume",
                    WithBank().DacStream(0, 11025).Start(0, 0, 0x01, 4).Wait(5).Freq(0, 0).Wait(100)
                        .Freq(0, 44100).Wait(100),
                    {kPsg, DacEv(0, 0x10), DacEv(4, 0x11), DacEv(105, 0x12), DacEv(106, 0x13)}},
        TStreamCase{"Mode2UsesTheRateAtTheStart",
                    WithBank(Ramp(0x20, 100)).DacStream(0, 2000).Start(0, 0, 0x02, 2).Freq(0, 44100).Wait(100),
                    {kPsg, DacEv(0, 0x20), DacEv(1, 0x21), DacEv(2, 0x22), DacEv(3, 0x23)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Streams, GiveTheSameLogAsTheSameBytesWrittenByDacCommands) {
  const TGymTranslation byCommands = TranslateVgmBytes(DacHitsByCommands());
  const TGymTranslation byStream = TranslateVgmBytes(DacHitsByStream());
  ASSERT_TRUE(byStream.Run.Finished);
  EXPECT_EQ(byStream.Gym.size(), byCommands.Gym.size());
  EXPECT_TRUE(byStream.Gym == byCommands.Gym);
  // Two logs that both lost their DAC bytes would be equal as well. This asks for more than 8 *
  // 2000 writes of three bytes.
  EXPECT_GT(byStream.Gym.size(), 8u * 2000 * 3);
}

// ----- whole runs on files ----------------------------------------------------------------------

const TBytes kSmallLog = TVgmBuilder().Psg(1).Wait(735).Ym0(0x28, 0xF0).Build();
// PSG write 01, one frame mark for the 735 samples, then port 0 register 0x28 = 0xF0.
const TBytes kSmallGym = {0x03, 0x01, 0x00, 0x01, 0x28, 0xF0};

TEST(Convert, WritesTheGymBesideTheInput) {
  TTempDir dir;
  WriteBytes(dir / "song.vgm", kSmallLog);
  // A message left from an earlier run must be cleared on success, so it starts out filled.
  std::string message = "old";
  EXPECT_TRUE(TPakturn().Convert(dir / "song.vgm", message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(ReadBytes(dir / "song.gym"), kSmallGym);
  EXPECT_EQ(ReadBytes(dir / "song.vgm"), kSmallLog);
  // The input and the output, and no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 2);
}

TEST(Convert, VgzAndOutputFolder) {
  TTempDir dir;
  fs::create_directory(dir / "out");
  WriteBytes(dir / "song.vgz", Gzip(kSmallLog));
  // Much longer than the 6 bytes that replace it, so an overwrite that does not cut the old file
  // shorter would show.
  WriteBytes(dir / "out" / "song.gym", TBytes(100, 0xEE));  // replaced
  std::string message;
  EXPECT_TRUE(TPakturn().Convert(dir / "song.vgz", message, dir / "out"));
  EXPECT_EQ(ReadBytes(dir / "out" / "song.gym"), kSmallGym);
  EXPECT_FALSE(fs::exists(dir / "song.gym"));
}

TEST(Convert, RefusesToReplaceItsInput) {
  TTempDir dir;
  // The input already ends in .gym, so the output path worked out from it is the input itself.
  // Such a run must be refused before anything is written, however the path is spelt, so files
  // have to be compared and not path texts.
  WriteBytes(dir / "song.gym", kSmallLog);
  fs::create_directory(dir / "sub");
  std::string message;
  EXPECT_THROW(TPakturn().Convert(dir / "song.gym", message), TPakturnError);
  // The same file reached through ".." and as the output folder itself.
  EXPECT_THROW(TPakturn().Convert(dir / "sub" / ".." / "song.gym", message), TPakturnError);
  EXPECT_THROW(TPakturn().Convert(dir / "song.gym", message, dir / "sub" / ".."), TPakturnError);
  EXPECT_EQ(ReadBytes(dir / "song.gym"), kSmallLog);
  // The log and the folder sub: the refused runs left nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 2);
  // Into another folder it is fine.
  EXPECT_TRUE(TPakturn().Convert(dir / "song.gym", message, dir / "sub"));
  EXPECT_EQ(ReadBytes(dir / "sub" / "song.gym"), kSmallGym);
}

TEST(Convert, SymbolicLinksAreResolved) {
  TTempDir dir;
  WriteBytes(dir / "song.gym", kSmallLog);
  fs::create_directory(dir / "sub");
  // The output path is a different name that leads to the input. Writing through the link would
  // destroy the log, and replacing the link would lose the link, so both are checked after the
  // refusal.
  fs::create_symlink(dir / "song.gym", dir / "sub" / "song.gym");
  std::string message;
  EXPECT_THROW(TPakturn().Convert(dir / "song.gym", message, dir / "sub"), TPakturnError);
  EXPECT_TRUE(fs::is_symlink(dir / "sub" / "song.gym"));
  EXPECT_EQ(ReadBytes(dir / "song.gym"), kSmallLog);
  // A link named .vgm to the log gives a new link.gym.
  fs::create_symlink(dir / "song.gym", dir / "link.vgm");
  // The output takes the name and folder of the link, not of the file it leads to, so link.gym
  // does not collide with song.gym.
  EXPECT_TRUE(TPakturn().Convert(dir / "link.vgm", message));
  EXPECT_EQ(ReadBytes(dir / "link.gym"), kSmallGym);
}

TEST(Convert, UnknownCommandWritesNothing) {
  TTempDir dir;
  WriteBytes(dir / "bad.vgm", TVgmBuilder().Psg(1).Raw({0x96}).Build());
  std::string message;
  // An unknown command is reported by false and a message, while unreadable or empty input throws
  // as in the next test. A caller has to handle both.
  EXPECT_FALSE(TPakturn().Convert(dir / "bad.vgm", message));
  EXPECT_EQ(message, kMsgUnknownCommand);
  EXPECT_FALSE(fs::exists(dir / "bad.gym"));
}

TEST(Convert, ErrorsWriteNothingAndKeepAnOldOutput) {
  TTempDir dir;
  std::string message;
  EXPECT_THROW(TPakturn().Convert(dir / "missing.vgm", message), TPakturnError);
  WriteBytes(dir / "empty.vgm", TVgmBuilder().Build());
  WriteBytes(dir / "empty.gym", {0x03, 0x42});
  EXPECT_THROW(TPakturn().Convert(dir / "empty.vgm", message), TPakturnError);
  EXPECT_EQ(ReadBytes(dir / "empty.gym"), (TBytes{0x03, 0x42}));
  TBytes cut = Gzip(kSmallLog);
  // A gzip file ends with an 8-byte trailer of checksum and length. Cutting 5 bytes leaves the
  // compressed data whole and just the trailer incomplete, which must still count as an error.
  cut.resize(cut.size() - 5);
  WriteBytes(dir / "cut.vgz", cut);
  EXPECT_THROW(TPakturn().Convert(dir / "cut.vgz", message), TPakturnError);
  // empty.vgm, the old empty.gym and cut.vgz: none of the three failures added a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 3);
}

TEST(Convert, OutputPathReplacesTheExtension) {
  // Just the last extension is replaced, so song.x.vgz keeps its .x, and a name without one gets
  // .gym added. A given folder replaces the input's folder but not the name.
  EXPECT_EQ(TPakturn::OutputPathFor("/a/b/song.vgm"), fs::path("/a/b/song.gym"));
  EXPECT_EQ(TPakturn::OutputPathFor("/a/b/song.x.vgz"), fs::path("/a/b/song.x.gym"));
  EXPECT_EQ(TPakturn::OutputPathFor("/a/b/song"), fs::path("/a/b/song.gym"));
  EXPECT_EQ(TPakturn::OutputPathFor("/a/b/song.vgm", "/out"), fs::path("/out/song.gym"));
}

// ----- the lone-stream shortcut against the scheduler -------------------------------------------

// What a run gives: the log's bytes, or the error's text, and the loop start.
struct TRunBytes {
  TBytes Gym;
  std::string Error;
  bool Finished = false;
  std::uint32_t LoopStartFrames = 0;
  // Compares the members one by one, error text and loop start included, so a member added later
  // is compared without further work.
  bool operator==(const TRunBytes&) const = default;
};

// The two switches turn off one shortcut each; with both false the run may take either. Errors are
// caught and kept as text, because the two ways must also fail alike.
TRunBytes RunBytes(const TBytes& vgm, bool generalStreamsOnly, std::uint64_t maxGymBytes = kMaxGymBytes,
                   bool generalCommandsOnly = false) {
  TRunBytes out;
  try {
    TgymWriter writer(false);
    TPakturn pakturn;
    pakturn.GeneralStreamsOnly = generalStreamsOnly;
    pakturn.GeneralCommandsOnly = generalCommandsOnly;
    const TRunResult r = pakturn.Translate(vgm, writer, maxGymBytes);
    out.Finished = r.Finished;
    out.LoopStartFrames = r.LoopStartFrames;
    // The image is taken from finished runs alone. For a run stopped by an unknown command Gym
    // stays empty, and Finished carries the result.
    if (r.Finished) out.Gym = writer.TakeImage();
  } catch (const TPakturnError& e) {
    out.Error = e.what();
  }
  return out;
}

// A log run through a shortcut (general = false) or through the general path it stands in for.
using TRunWay = TRunBytes (*)(const TBytes& vgm, bool general, std::uint64_t maxGymBytes);

// The two functions differ in which switch they pass on. StreamsWay keeps the command shortcut on
// in both runs, and CommandsWay does so for the stream shortcut, so a difference points to a
// single shortcut.
TRunBytes StreamsWay(const TBytes& vgm, bool general, std::uint64_t maxGymBytes) {
  return RunBytes(vgm, general, maxGymBytes);
}
TRunBytes CommandsWay(const TBytes& vgm, bool general, std::uint64_t maxGymBytes) {
  return RunBytes(vgm, false, maxGymBytes, general);
}

// Both ways on the log, with its loop point at each command offset in turn, and with the size
// limit at a few places, down to the first write's bytes.
void ExpectSameBothWays(const TBytes& vgm, TRunWay run = StreamsWay) {
  // The general run is the reference. It must also have finished, or two equal failures would
  // count as agreement.
  const TRunBytes whole = run(vgm, true, kMaxGymBytes);
  ASSERT_EQ(run(vgm, false, kMaxGymBytes), whole);
  ASSERT_TRUE(whole.Finished) << whole.Error;
  // The stride grows with the offset: 0x40, 0x45, 0x4A and later about a sixteenth of the
  // position. Long logs thus need few runs, and a loop point may also fall on an operand.
  for (std::size_t at = 0x40; at < vgm.size(); at += 1 + at / 16) {
    TBytes looped = vgm;
    for (int i = 0; i < 4; ++i) looped[0x1C + i] = static_cast<std::uint8_t>((at - 0x1C) >> (8 * i));
    ASSERT_EQ(run(looped, false, kMaxGymBytes), run(looped, true, kMaxGymBytes)) << "loop at " << at;
  }
  const std::uint64_t size = whole.Gym.size();
  // The small limits stop the run in its first writes, and those near the size stop it within the
  // last one. For a log of fewer than 3 bytes size - 3 wraps to a huge number, which the check in
  // the loop skips along with the limits that would not cut.
  for (const std::uint64_t limit : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{5}, std::uint64_t{10}, std::uint64_t{64},
                                    std::uint64_t{3001}, size / 3, size / 2, size - 3, size - 2, size - 1}) {
    if (limit >= size) continue;
    const TRunBytes cut = run(vgm, false, limit);
    // A limit below the full size must end in an error, not in a quietly shortened log.
    EXPECT_NE(cut.Error, "");
    ASSERT_EQ(cut, run(vgm, true, limit)) << "limit " << limit;
  }
}

struct TShortcutCase {
  const char* Name;
  TVgmBuilder Log;
};

// gtest calls this to show the parameter; without it the raw bytes of the struct would be printed.
void PrintTo(const TShortcutCase& c, std::ostream* os) { *os << c.Name; }

class LoneStreamShortcutTest : public ::testing::TestWithParam<TShortcutCase> {};

TEST_P(LoneStreamShortcutTest, GivesTheSchedulersBytes) { ExpectSameBothWays(GetParam().Log.Build()); }

// Puts a chip write before each wait, so the stream is broken into spans with a command between
// them. The counter as value makes a lost or swapped write visible.
TVgmBuilder Waits(TVgmBuilder b, int count, std::uint16_t samples) {
  for (int i = 0; i < count; ++i) b.Ym0(0x28, static_cast<std::uint8_t>(i)).Wait(samples);
  return b;
}

// Each case brings the shortcut to a point where its state could drift from the scheduler's. Three
// waits of 65535 samples at one byte per sample play 196605 bytes of a 3-byte loop. A pass of 120
// from position 150 of a 200-byte bank has to restart after 50. Other cases change the rate,
// target, bank or number of streams between waits, where a value kept from the previous span would
// be out of date.
INSTANTIATE_TEST_SUITE_P(
    TrickyCases, LoneStreamShortcutTest,
    ::testing::Values(
        // Thousands of bytes in one wait: many batches, restarts at every third byte.
        TShortcutCase{"LoopsAcrossBatches",
                      Waits(WithBank({0xA, 0xB, 0xC}).DacStream(0, 44100).Start(0, 0, 0x81, 3), 3, 65535)},
        TShortcutCase{"LoopRestartsAtTheBankEnd",
                      Waits(WithBank(Ramp(0, 200)).DacStream(0, 32000).Start(0, 150, 0x81, 120), 20, 1000)},
        TShortcutCase{"PassEndsAtTheBankEnd",
                      Waits(WithBank(Ramp(0, 200)).DacStream(0, 22050).Start(0, 20, 0x01, 1000), 10, 100)},
        TShortcutCase{"Mode0RepeatsTheCount",
                      Waits(Waits(WithBank(Ramp(0, 90)).DacStream(0, 8000).Start(0, 5, 0x01, 40), 4, 400)
                                .Start(0, 30, 0x80, 0), 30, 300)},
        TShortcutCase{"Mode2Milliseconds", Waits(WithBank(Ramp(0, 250)).DacStream(0, 17000).Start(0, 0, 0x82, 7), 40, 211)},
        TShortcutCase{"Mode3ToTheBankEndWithAStep",
                      Waits(WithBank(Ramp(0, 251)).DacStream(0, 44100, 3, 2).Start(0, 1, 0x83, 0), 10, 500)},
        TShortcutCase{"StepZero", Waits(WithBank(Ramp(0, 9)).DacStream(0, 12345, 0).Start(0, 4, 0x01, 5000), 10, 900)},
        // 13000 Hz carries a fraction of a sample from byte to byte.
        TShortcutCase{"RateChangesMidPass",
                      Waits(Waits(WithBank(Ramp(0, 255)).DacStream(0, 13000).Start(0, 0, 0x81, 255), 5, 333)
                                .Freq(0, 7919), 5, 777)
                          .Freq(0, 0).Wait(500).Freq(0, 44100).Wait(3000)},
        // A restart leaves the old pass's schedule behind until its time passes.
        TShortcutCase{"RestartsLeaveStaleTimes",
                      Waits(Waits(WithBank(Ramp(0, 255)).DacStream(0, 8000).Start(0, 0, 0x01, 200), 3, 50)
                                .Start(0, 100, 0x81, 50), 3, 7)
                          .Wait(2000)},
        TShortcutCase{"SecondStreamStopsThenOneIsLeft",
                      Waits(Waits(WithBank(Ramp(0, 255)).DacStream(0, 11025).DacStream(1, 16000, 2)
                                      .Start(0, 0, 0x81, 100).Start(1, 1, 0x81, 60), 4, 300)
                                .Stop(1), 10, 300)},
        TShortcutCase{"BankGrowsAndIsSeekedBetweenWaits",
                      Waits(WithBank(Ramp(0, 20)).DacStream(0, 44100).Start(0, 0, 0x81, 40), 3, 20)
                          .Block(0, Ramp(100, 20)).Seek(5).Block(0, Ramp(200, 3)).Wait(400)},
        TShortcutCase{"TargetChangesBetweenWaits",
                      Waits(WithBank(Ramp(0, 100)).DacStream(0, 22050).Start(0, 0, 0x81, 100), 3, 100)
                          .Setup(0, 0x82, 0, 0x2A).Wait(500).Setup(0, 0x02, 1, 0xB6).Wait(500)},
        TShortcutCase{"FastStartsOfNumberedBlocks",
                      Waits(TwoBlocks().DacStream(0, 11025).Fast(0, 1, 0x01), 5, 100).Fast(0, 0, 0x00).Wait(1000)}),
    [](const auto& info) { return std::string(info.param.Name); });

// Random logs of stream commands, chip writes and waits of every length.
TEST(LoneStreamShortcut, RandomLogsGiveTheSchedulersBytes) {
  // A fixed start value, so a failing log can be made again from its number in the trace.
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  for (int log = 0; log < 300; ++log) {
    SCOPED_TRACE("log " + std::to_string(log));
    TVgmBuilder b = WithBank(Ramp(static_cast<std::uint8_t>(log), 1 + next(300)));
    // About one log in four gets a second stream, so the runs also switch between the shortcut and
    // the scheduler as streams stop and start.
    const std::uint8_t streams = next(4) == 0 ? 2 : 1;
    for (std::uint8_t id = 0; id < streams; ++id)
      b.DacStream(id, next(3) == 0 ? next(50000) : 1000 + next(44100), static_cast<std::uint8_t>(next(4)),
                  static_cast<std::uint8_t>(next(8)));
    for (int step = 0; step < 40; ++step) {
      const std::uint8_t id = static_cast<std::uint8_t>(next(streams));
      switch (next(10)) {
        // The ranges reach past what is valid on purpose: offsets up to 319 and lengths up to 599
        // against banks that begin with 1 to 300 bytes, and one start in five goes on from the
        // last position. The modes are 0 to 3, with and without the loop bit.
        case 0: b.Start(id, next(5) == 0 ? 0xFFFFFFFF : next(320), static_cast<std::uint8_t>(next(4) | (next(2) << 7)), next(600)); break;
        case 1: b.Freq(id, next(6) == 0 ? 0 : next(50000)); break;
        case 2: b.StreamData(id, next(8) == 0 ? 1 : 0, static_cast<std::uint8_t>(next(4)), static_cast<std::uint8_t>(next(8))); break;
        case 3: b.Stop(next(8) == 0 ? 0xFF : id); break;
        case 4: b.Block(0, Ramp(static_cast<std::uint8_t>(step), next(40))); break;
        case 5: b.Seek(next(400)); break;
        case 6: b.Fast(id, static_cast<std::uint16_t>(next(4)), static_cast<std::uint8_t>(next(2))); break;
        // Picks 7 to 9 land here, so about three steps in ten let time pass. The other commands
        // take no time and pile up at one moment, where their order counts.
        default: b.Ym0(0x28, static_cast<std::uint8_t>(step)).Wait(static_cast<std::uint16_t>(next(5) == 0 ? next(65536) : next(800))); break;
      }
    }
    const TBytes vgm = b.Build();
    const TRunBytes general = RunBytes(vgm, true);
    ASSERT_EQ(RunBytes(vgm, false), general);
    if (general.Finished && general.Gym.size() > 16) {
      // The limit falls in the upper half of the log and below its size: for 1000 bytes it lies
      // between 500 and 999. The check for more than 16 bytes also keeps the range passed to next
      // above zero.
      const std::uint64_t limit = general.Gym.size() - 1 - next(static_cast<std::uint32_t>(general.Gym.size() / 2));
      ASSERT_EQ(RunBytes(vgm, false, limit), RunBytes(vgm, true, limit));
    }
  }
}

// ----- the plain loop against the general loop ---------------------------------------------------

TRunBytes PlainOrGeneral(const TBytes& vgm, bool general, std::uint64_t maxGymBytes = kMaxGymBytes) {
  return CommandsWay(vgm, general, maxGymBytes);
}

struct TPlainCase {
  const char* Name;
  TVgmBuilder Log;
};

void PrintTo(const TPlainCase& c, std::ostream* os) { *os << c.Name; }

class PlainLoopTest : public ::testing::TestWithParam<TPlainCase> {};

// CommandsWay switches the plain loop off for the reference run and leaves the stream shortcut on
// in both.
TEST_P(PlainLoopTest, GivesTheGeneralLoopsBytes) { ExpectSameBothWays(GetParam().Log.Build(), CommandsWay); }

// count writes of every kind, each after a wait of its own: waits short and long, of every
// command that waits, a whole number of frames and not.
TVgmBuilder EveryWrite(TVgmBuilder b, int count, std::uint16_t samples) {
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    switch (i % 7) {
      case 0: b.Ym0(0x28, v).Wait(samples); break;
      case 1: b.Ym1(0xB4, v).Raw({0x62}); break;
      case 2: b.Psg(v).Raw({0x63}); break;
      // 7 and 16 have no common factor, so over 112 writes this case goes through all sixteen 0x7n
      // waits, and the 0x8n case below does the same.
      case 3: b.Psg(v).Raw({static_cast<std::uint8_t>(0x70 | (i & 0x0F))}); break;
      // The product is cut to 16 bits: 735 gives 2205, while 65535 gives 196605 - 2 * 65536 =
      // 65533.
      case 4: b.Ym0(0x2B, v).Wait(static_cast<std::uint16_t>(samples * 3)); break;
      case 5: b.Dac(static_cast<std::uint8_t>(i & 0x0F)); break;
      default: b.Ym1(0x30, v).Wait(static_cast<std::uint16_t>(samples / 2)); break;
    }
  }
  return b;
}

// Waits of 65535 samples (89 frames and a fraction) between writes, n times: 2^31 samples are
// 32769 of them.
TVgmBuilder LongWaits(TVgmBuilder b, int n) {
  for (int i = 0; i < n; ++i) b.Wait(65535);
  return b;
}

// These cases mix writes, waits and commands that the plain loop has to skip or hand over. In
// DacWritesPastTheBankEndAndSeeks the block leaves the position at the bank's end, so just the two
// 0x8n commands right after Seek(3) find a byte; the others give their wait and no write. The case
// without a bank does this for the whole log.
INSTANTIATE_TEST_SUITE_P(
    TrickyCases, PlainLoopTest,
    ::testing::Values(
        TPlainCase{"EveryWriteAfterShortWaits", EveryWrite(WithBank(Ramp(0, 30)), 140, 100)},
        TPlainCase{"EveryWriteAfterWholeFrames", EveryWrite(WithBank(Ramp(0, 30)), 140, 735)},
        // Far more wait bytes than the log has bytes: the writer's room runs out again and again.
        TPlainCase{"ManyFramesBetweenWrites", EveryWrite(WithBank(Ramp(0, 9)), 60, 65535)},
        TPlainCase{"DacWritesPastTheBankEndAndSeeks",
                   WithBank(Ramp(0, 5)).Dac(1).Dac(2).Dac(3).Dac(0).Dac(4).Dac(5).Dac(6).Dac(7).Seek(3).Dac(1).Dac(1)
                       .Dac(1).Seek(500).Dac(9).Psg(1).Block(0, Ramp(50, 4)).Dac(2).Dac(2).Dac(2).Dac(2).Dac(2)},
        TPlainCase{"DacWritesWithoutABank", TVgmBuilder().Psg(1).Dac(5).Dac(15).Ym0(0x28, 1).Dac(0).Seek(2).Dac(3).Psg(2)},
        // Every skipped command and the 0x66 padding between writes, as in the command table.
        TPlainCase{"SkippedCommandsBetweenWrites", TVgmBuilder().Psg(0).Raw({0x66, 0x66}).Ym0(0x22, 8).Raw({0x66}).Psg(3)
                       .Raw({0x30, 1, 0x3F, 2, 0x4F, 3, 0x51, 1, 2, 0xA0, 1, 2, 0xC0, 1, 2, 3, 0xE1, 1, 2, 3, 4}).Wait(800)
                       .Raw({0x68, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}).Ym1(0x22, 9).Raw({0xFF, 9, 9, 9, 9}).Psg(4)},
        // A stream plays through the waits; the writes between them stay plain.
        TPlainCase{"StreamPlaysBetweenWrites",
                   EveryWrite(WithBank(Ramp(0, 200)).DacStream(0, 8000).Start(0, 0, 0x81, 150), 50, 300).Stop(0)},
        TPlainCase{"TwoStreamsThenNone",
                   EveryWrite(EveryWrite(WithBank(Ramp(0, 200)).DacStream(0, 8000).DacStream(1, 11025, 2)
                                  .Start(0, 0, 0x81, 150).Start(1, 3, 0x01, 40), 30, 500).Stop(0xFF), 30, 500)},
        TPlainCase{"DataBlocksAmongWrites",
                   EveryWrite(EveryWrite(WithBank(Ramp(0, 3)), 20, 200).Block(0, Ramp(9, 7)).Block(1, Ramp(0, 5)), 20, 90)}),
    [](const auto& info) { return std::string(info.param.Name); });

// The writer keeps the time between writes in 32 bits: a gap near 2^31 samples reads as time
// going back, and the fraction of a frame it leaves is negative until a gap takes it back.
TEST(PlainLoop, GapsNearTheWritersClockRangeGiveTheGeneralLoopsBytes) {
  // The counts stand on both sides of the limits: 16384 waits are just under 2^30 samples and
  // 16385 just over, 32768 are just under 2^31 and 32769 just over. 65537 waits are exactly 2^32 -
  // 1, so the 882 samples that follow the last write before them take the gap past 32 bits.
  for (const int waits : {16384, 16385, 32767, 32768, 32769, 65537}) {
    SCOPED_TRACE("waits of 65535 samples: " + std::to_string(waits));
    TVgmBuilder b = EveryWrite(WithBank(Ramp(0, 9)), 10, 300);
    b = EveryWrite(LongWaits(b, waits), 20, 300);
    b = EveryWrite(LongWaits(b, waits), 20, 40000);
    const TBytes vgm = b.Build();
    const TRunBytes general = PlainOrGeneral(vgm, true);
    ASSERT_TRUE(general.Finished) << general.Error;
    ASSERT_EQ(PlainOrGeneral(vgm, false), general);
    for (const std::uint64_t limit : {general.Gym.size() / 2, general.Gym.size() - 40})
      ASSERT_EQ(PlainOrGeneral(vgm, false, limit), PlainOrGeneral(vgm, true, limit)) << "limit " << limit;
  }
}

// Random logs of every command the plain loop runs, among data blocks, seeks and streams.
TEST(PlainLoop, RandomLogsGiveTheGeneralLoopsBytes) {
  std::uint32_t state = 777;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  // Writes, waits, end marks and skipped commands with one to four operands. A command added here
  // needs its operand count in the chain below.
  const std::uint8_t plain[] = {0x50, 0x52, 0x53, 0x61, 0x62, 0x63, 0x66, 0x70, 0x7F, 0x80, 0x81, 0x8F, 0x30, 0x4F, 0x5A, 0xB0, 0xD0, 0xF0};
  for (int log = 0; log < 300; ++log) {
    SCOPED_TRACE("log " + std::to_string(log));
    TVgmBuilder b;
    // About one log in four begins without a bank, so its 0x8n commands have nothing to write
    // until a block comes.
    if (next(4) != 0) b.Block(0, Ramp(static_cast<std::uint8_t>(log), next(200)));
    for (int step = 0; step < 400; ++step) {
      // Nine steps in ten are raw commands from the table, which gives the plain loop long runs to
      // itself; the rest break in with seeks, blocks, streams and longer waits.
      const std::uint32_t pick = next(100);
      if (pick == 0) {
        b.Seek(next(300));
      } else if (pick == 1) {
        b.Block(next(2) == 0 ? 0 : 1, Ramp(static_cast<std::uint8_t>(step), next(30)));
      } else if (pick == 2) {
        b.DacStream(0, 1000 + next(30000)).Start(0, next(100), 0x01, next(50));
      } else if (pick == 3) {
        b.Stop(0);
      } else if (pick < 10) {
        b.Wait(static_cast<std::uint16_t>(next(6) == 0 ? next(65536) : next(2000)));
      } else {
        const std::uint8_t cmd = plain[next(sizeof plain)];
        b.Raw({cmd});
        // The tests run from the highest range down, so 0xF0 gets 4, 0xD0 gets 3 and 0xB0 gets 2,
        // and what is left over, the short waits, end mark and 0x8n, gets none. One operand too
        // many would be read as a command and could stop the run.
        const std::uint8_t operands = cmd == 0x50 || cmd < 0x50 ? 1 : cmd >= 0x51 && cmd <= 0x61 ? 2 : cmd >= 0xF0 ? 4
                                      : cmd >= 0xD0 ? 3 : cmd >= 0xB0 ? 2 : 0;
        for (std::uint8_t k = 0; k < operands; ++k) b.Raw({static_cast<std::uint8_t>(next(256))});
      }
    }
    TBytes vgm = b.Build();
    if (next(2) == 0) {
      // Half of the logs get a loop point anywhere from 0x40 to the last byte, so it can also fall
      // between a command and its operands.
      const std::uint32_t at = 0x40 + next(static_cast<std::uint32_t>(vgm.size() - 0x40));
      for (int i = 0; i < 4; ++i) vgm[0x1C + i] = static_cast<std::uint8_t>((at - 0x1C) >> (8 * i));
    }
    const TRunBytes general = PlainOrGeneral(vgm, true);
    ASSERT_EQ(PlainOrGeneral(vgm, false), general);
    if (general.Finished && general.Gym.size() > 16) {
      // As in the stream test, a limit in the upper half of the log, so that the cut falls on
      // writes as well as on runs of frame marks.
      const std::uint64_t limit = general.Gym.size() - 1 - next(static_cast<std::uint32_t>(general.Gym.size() / 2));
      ASSERT_EQ(PlainOrGeneral(vgm, false, limit), PlainOrGeneral(vgm, true, limit));
    }
  }
}

// Streamed to a file, the log goes out in pieces of 64 KiB after the GYMX header's room; the
// plain loop's writes and waits meet the pieces' ends at every offset between them.
TEST(PlainLoop, StreamedFilesAreTheGeneralLoopsBytes) {
  TTempDir dir;
  const TBytes vgm = EveryWrite(EveryWrite(WithBank(Ramp(0, 250)), 60000, 200), 3000, 30000).Build();
  WriteBytes(dir / "song.vgm", vgm);
  for (const bool gymx : {false, true}) {
    SCOPED_TRACE(gymx ? "gymx" : "plain GYM");
    // Convert names its output after the input, so the two ways need a folder each. The second
    // round finds both folders there and replaces the files from the first.
    for (const char* folder : {"plain", "general"}) {
      fs::create_directories(dir / folder);
      TPakturn pakturn;
      pakturn.GeneralCommandsOnly = std::string_view(folder) == "general";
      std::string message;
      ASSERT_TRUE(pakturn.Convert(dir / "song.vgm", message, dir / folder, gymx));
    }
    const TBytes plain = ReadBytes(dir / "plain" / "song.gym");
    // More than 3 * 65536 = 196608 bytes, so that the log really crosses several piece ends. A
    // short log would fit in the first piece and show nothing.
    EXPECT_GT(plain.size(), std::size_t{3} << 16);
    EXPECT_EQ(plain, ReadBytes(dir / "general" / "song.gym"));
  }
}

}  // namespace
