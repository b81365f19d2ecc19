// pakturn on damaged, hostile and unreachable input: a clear reason, and nothing written
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "../BadInputSupport.h"
#include "PakturnCli.h"

namespace {

namespace fs = std::filesystem;
using badinput::Bytes;
using badinput::PutLe32;
using badinput::WriteBytes;

constexpr std::size_t kEofField = 0x04;
constexpr std::size_t kGd3Field = 0x14;
constexpr std::size_t kDataField = 0x34;

// A version 1.50 header, commands from 0x40, the end-of-file field set to the real end.
Bytes Vgm(const Bytes& commands) {
  Bytes v(0x40, 0);
  v[0] = 'V';
  v[1] = 'g';
  v[2] = 'm';
  v[3] = ' ';
  PutLe32(v, 0x08, 0x150);
  PutLe32(v, kDataField, 0x40 - kDataField);
  v.insert(v.end(), commands.begin(), commands.end());
  PutLe32(v, kEofField, static_cast<std::uint32_t>(v.size() - kEofField));
  return v;
}

Bytes WithField(Bytes v, std::size_t offset, std::uint32_t value) {
  PutLe32(v, offset, value);
  return v;
}

// Key off, a PSG tone, a frame, another write, the end.
const Bytes kSmallSong = {0x52, 0x28, 0x00, 0x50, 0x8E, 0x50, 0x0F, 0x62, 0x53, 0xB4, 0xC0, 0x66};
// What it becomes.
const Bytes kSmallSongGym = {0x01, 0x28, 0x00, 0x03, 0x8E, 0x03, 0x0F, 0x00, 0x02, 0xB4, 0xC0};

// Many PSG writes: a GYM log of a few KB.
Bytes ManyWrites(int count) {
  Bytes c;
  for (int i = 0; i < count; ++i) c.insert(c.end(), {0x50, static_cast<std::uint8_t>(i), 0x62});
  return c;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

using badinput::TBadInputRow;
using badinput::WriteInput;

// The small song with a tag block after its commands: "Gd3 ", version, the length field
// given, then the UTF-16LE units given.
Bytes WithTag(std::uint32_t length, const std::vector<std::uint16_t>& units) {
  Bytes v = Vgm(kSmallSong);
  PutLe32(v, kGd3Field, static_cast<std::uint32_t>(v.size() - kGd3Field));
  v.insert(v.end(), {'G', 'd', '3', ' ', 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0});
  PutLe32(v, v.size() - 4, length);
  for (const std::uint16_t u : units) v.insert(v.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)});
  PutLe32(v, kEofField, static_cast<std::uint32_t>(v.size() - kEofField));
  return v;
}

// What --gymx writes for the small song when the tag gives nothing: a header with only the
// emulator's name, then the same commands.
Bytes EmptyGymxSmallSong() {
  Bytes g(428, 0);
  const std::string magic = "GYMX", emulator = "pakturn";
  std::copy(magic.begin(), magic.end(), g.begin());
  std::copy(emulator.begin(), emulator.end(), g.begin() + 100);
  g.insert(g.end(), kSmallSongGym.begin(), kSmallSongGym.end());
  return g;
}

// ManyWrites(count) as a GYM log: a frame between writes.
Bytes ManyWritesGym(int count) {
  Bytes g;
  for (int i = 0; i < count; ++i) {
    if (i > 0) g.push_back(0x00);
    g.insert(g.end(), {0x03, static_cast<std::uint8_t>(i)});
  }
  return g;
}

// Enough writes that the log goes out in several pieces before its end.
constexpr int kLongLogWrites = 40000;

// The long log with its loop point at write loopWrite, and what --gymx makes of it.
Bytes LongLoopingVgm(int loopWrite) {
  return WithField(Vgm(ManyWrites(kLongLogWrites)), 0x1C, static_cast<std::uint32_t>(0x40 + 3 * loopWrite - 0x1C));
}
Bytes LongLoopingGymx(int loopWrite) {
  Bytes g = EmptyGymxSmallSong();
  g.resize(428);
  PutLe32(g, 420, static_cast<std::uint32_t>(loopWrite));  // a frame before each write
  const Bytes log = ManyWritesGym(kLongLogWrites);
  g.insert(g.end(), log.begin(), log.end());
  return g;
}

// Eleven empty texts but the fourth, which holds a high surrogate followed by 'A'.
const std::vector<std::uint16_t> kUnpairedSurrogateTexts = {0, 0, 0, 0xD834, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const badinput::TChildSetup kPlain{.FileSizeLimit = std::nullopt, .AsNobody = false};
const badinput::TChildSetup kAsNobody{.FileSizeLimit = std::nullopt, .AsNobody = true};
const char* const kNoEvent = "Error! no YM2612 or SN76489 write was found";

const std::vector<TBadInputRow>& Rows() {
  static const std::vector<TBadInputRow> rows = {
      {"EmptyFile", [](const fs::path& d) { return WriteInput(d, "empty.vgm", {}); }, 1,
       std::string("empty.vgm: ") + kNoEvent, {}, kPlain, {}},
      {"EofOffsetPastTheEnd",
       [](const fs::path& d) { return WriteInput(d, "eof.vgm", WithField(Vgm(kSmallSong), kEofField, 0x7FFFFFF0)); },
       0, "eof.vgm: Done", {"eof.gym"}, kPlain, kSmallSongGym},
      {"EofOffsetIntoTheHeader",
       [](const fs::path& d) { return WriteInput(d, "eof.vgm", WithField(Vgm(kSmallSong), kEofField, 0x08)); }, 0,
       "eof.vgm: Done", {"eof.gym"}, kPlain, kSmallSongGym},
      {"Gd3OffsetPastTheEnd",
       [](const fs::path& d) { return WriteInput(d, "gd3.vgm", WithField(Vgm(kSmallSong), kGd3Field, 0xFFFFFF00)); },
       0, "gd3.vgm: Done", {"gd3.gym"}, kPlain, kSmallSongGym},
      // The tag area then covers every command, which all read as nothing.
      {"Gd3OffsetIntoTheHeader",
       [](const fs::path& d) { return WriteInput(d, "gd3.vgm", WithField(Vgm(kSmallSong), kGd3Field, 0x04)); }, 1,
       std::string("gd3.vgm: ") + kNoEvent, {}, kPlain, {}},
      {"DataOffsetPastTheEnd",
       [](const fs::path& d) { return WriteInput(d, "data.vgm", WithField(Vgm(kSmallSong), kDataField, 0x10000)); },
       1, std::string("data.vgm: ") + kNoEvent, {}, kPlain, {}},
      // The header's zero bytes then read as commands, and 0x00 is none that a log may hold.
      {"DataOffsetIntoTheHeader",
       [](const fs::path& d) { return WriteInput(d, "data.vgm", WithField(Vgm(kSmallSong), kDataField, 0x04)); }, 1,
       "data.vgm: 未知のイベントが存在します.", {}, kPlain, {}},
      {"DataBlockLongerThanTheFile",
       [](const fs::path& d) {
         return WriteInput(d, "block.vgm", Vgm({0x52, 0x28, 0x00, 0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}));
       },
       1, "block.vgm: Error! data block at offset 67 claims 4294967295 bytes, but only", {}, kPlain, {}},
      {"PcmSeekToTheLastOffsetThenDacCommands",
       [](const fs::path& d) {
         Bytes c = {0x67, 0x66, 0x00, 4, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
         for (int i = 0; i < 200; ++i) c.push_back(0x8F);
         c.insert(c.end(), {0x52, 0x2B, 0x80, 0x66});
         return WriteInput(d, "seek.vgm", Vgm(c));
       },
       // 200 DAC waits of 15 samples pass before the one write, which is the log's first.
       0, "seek.vgm: Done", {"seek.gym"}, kPlain, {0x01, 0x2B, 0x80}},
      {"WriteCutOffAtTheEnd",
       [](const fs::path& d) { return WriteInput(d, "cut.vgm", Vgm({0x50, 0x9F, 0x52, 0x2A})); },
       // The missing data byte reads as the 0x66 that ends a log.
       0, "cut.vgm: Done", {"cut.gym"}, kPlain, {0x03, 0x9F, 0x01, 0x2A, 0x66}},
      {"WritesMoreThan2To31SamplesApart",
       [](const fs::path& d) {
         Bytes c = {0x50, 0x01};
         for (int i = 0; i < 32769; ++i) c.insert(c.end(), {0x61, 0xFF, 0xFF});
         c.insert(c.end(), {0x50, 0x02});
         return WriteInput(d, "days.vgm", Vgm(c));
       },
       // 13.5 hours read as time going back in the GYM writer's 32-bit clock: no waits.
       0, "days.vgm: Done", {"days.gym"}, kPlain, {0x03, 0x01, 0x03, 0x02}},
      {"GzipBomb",
       [](const fs::path& d) {
         return WriteInput(d, "bomb.vgz", badinput::DeflateZeros(std::uint64_t{300} << 20, true));
       },
       1, "bomb.vgz: Error! gzip data inflates to more than 268435456", {}, kPlain, {}},
      // The last member's trailer gives only its own length: the buffer sized by it grows.
      {"GzipMembersLongerThanTheTrailerSays",
       [](const fs::path& d) {
         const Bytes vgm = Vgm(ManyWrites(kLongLogWrites));
         const std::size_t cut = vgm.size() - 20000;
         Bytes z = badinput::Deflate(Bytes(vgm.begin(), vgm.begin() + static_cast<std::ptrdiff_t>(cut)), true);
         const Bytes tail = badinput::Deflate(Bytes(vgm.begin() + static_cast<std::ptrdiff_t>(cut), vgm.end()), true);
         z.insert(z.end(), tail.begin(), tail.end());
         return WriteInput(d, "members.vgz", z);
       },
       0, "members.vgz: Done", {"members.gym"}, kPlain, ManyWritesGym(kLongLogWrites)},
      {"GzipTrailerClaimsFourGiB",
       [](const fs::path& d) {
         Bytes z = badinput::Deflate(Vgm(kSmallSong), true);
         PutLe32(z, z.size() - 4, 0xFFFFFFFF);
         return WriteInput(d, "claims.vgz", z);
       },
       1, "claims.vgz: Error! gzip data is damaged", {}, kPlain, {}},
      {"DamagedGzip",
       [](const fs::path& d) {
         Bytes z = badinput::Deflate(Vgm(kSmallSong), true);
         z[z.size() - 8] ^= 0xFF;  // the CRC-32
         return WriteInput(d, "damaged.vgz", z);
       },
       1, "damaged.vgz: Error! gzip data is damaged", {}, kPlain, {}},
      {"DirectoryAsInput",
       [](const fs::path& d) {
         fs::create_directory(d / "folder.vgm");
         return std::vector<std::string>{"folder.vgm"};
       },
       1, "folder.vgm: Error! cannot read \"folder.vgm\": Is a directory", {}, kPlain, {}},
      {"DeviceThatNeverEnds", [](const fs::path&) { return std::vector<std::string>{"/dev/zero"}; }, 1,
       "/dev/zero: Error! cannot read \"/dev/zero\": not a regular file", {}, kPlain, {}},
      {"MissingFile", [](const fs::path&) { return std::vector<std::string>{"missing.vgm"}; }, 1,
       "missing.vgm: Error! cannot open \"missing.vgm\": No such file or directory", {}, kPlain, {}},
      {"UnreadableFile",
       [](const fs::path& d) {
         auto args = WriteInput(d, "locked.vgm", Vgm(kSmallSong));
         fs::permissions(d / "locked.vgm", fs::perms::none);
         return args;
       },
       1, "locked.vgm: Error! cannot open \"locked.vgm\": Permission denied", {}, kAsNobody, {}},
      {"ReadOnlyOutputFolder",
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return WriteInput(d, "song.vgm", Vgm(kSmallSong), {"-o", "ro"});
       },
       1, "song.vgm: Error! cannot create a temporary file beside \"ro/song.gym\": Permission denied", {},
       kAsNobody, {}},
      {"OutputFolderBelowARegularFile",
       [](const fs::path& d) {
         WriteBytes(d / "plain", {1, 2, 3});
         return WriteInput(d, "song.vgm", Vgm(kSmallSong), {"-o", "plain/out"});
       },
       2, "output folder \"plain/out\" is not an existing folder", {}, kPlain, {}},
      {"WriteFailsPartWayOverAnOlderOutput",
       [](const fs::path& d) {
         WriteBytes(d / "long.gym", {'o', 'l', 'd'});
         return WriteInput(d, "long.vgm", Vgm(ManyWrites(1000)));
       },
       1, "long.vgm: Error! cannot write \"long.gym\": File too large", {},
       {.FileSizeLimit = 1024, .AsNobody = false}, {}},
      // The log's first pieces were already on their way to the disk: none of them shows.
      {"UnknownCommandAfterSeveralPieces",
       [](const fs::path& d) {
         Bytes c = ManyWrites(kLongLogWrites);
         c.push_back(0x00);
         return WriteInput(d, "late.vgm", Vgm(c));
       },
       1, "late.vgm: 未知のイベントが存在します.", {}, kPlain, {}},
      // A failed write says nothing until the input has had its say.
      {"WriteFailsPartWayThenAnUnknownCommand",
       [](const fs::path& d) {
         Bytes c = ManyWrites(kLongLogWrites);
         c.push_back(0x00);
         return WriteInput(d, "late.vgm", Vgm(c));
       },
       1, "late.vgm: 未知のイベントが存在します.", {}, {.FileSizeLimit = 1024, .AsNobody = false}, {}},
      {"WriteFailsPartWayThroughALongLog",
       [](const fs::path& d) { return WriteInput(d, "long.vgm", Vgm(ManyWrites(kLongLogWrites))); }, 1,
       "long.vgm: Error! cannot write \"long.gym\": File too large", {}, {.FileSizeLimit = 1024, .AsNobody = false},
       {}},
      {"ReadOnlyOutputFolderAndALongLog",
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return WriteInput(d, "long.vgm", Vgm(ManyWrites(kLongLogWrites)), {"-o", "ro"});
       },
       1, "long.vgm: Error! cannot create a temporary file beside \"ro/long.gym\": Permission denied", {},
       kAsNobody, {}},
      // The header's loop start is known only after the first pieces have gone out.
      {"GymxLoopStartOfALongLog",
       [](const fs::path& d) { return WriteInput(d, "loop.vgm", LongLoopingVgm(30000), {"--gymx"}); }, 0,
       "loop.vgm: ", {"loop.gym"}, kPlain, LongLoopingGymx(30000)},
      {"InputNamedLikeItsOutput",
       [](const fs::path& d) { return WriteInput(d, "song.gym", Vgm(kSmallSong)); }, 1,
       "song.gym: Error! the GYM log would be written to \"song.gym\", which is the input itself", {}, kPlain, {}},
      // A damaged tag never stops --gymx: the header's texts are empty, the commands the same.
      {"GymxWithoutATag",
       [](const fs::path& d) { return WriteInput(d, "tag.vgm", Vgm(kSmallSong), {"--gymx"}); }, 0, "tag.vgm: ",
       {"tag.gym"}, kPlain, EmptyGymxSmallSong()},
      {"GymxTagOffsetPastTheEnd",
       [](const fs::path& d) {
         return WriteInput(d, "tag.vgm", WithField(Vgm(kSmallSong), kGd3Field, 0xFFFFFF00), {"--gymx"});
       },
       0, "tag.vgm: ", {"tag.gym"}, kPlain, EmptyGymxSmallSong()},
      {"GymxTagLengthPastTheEnd",
       [](const fs::path& d) {
         return WriteInput(d, "tag.vgm", WithTag(0xFFFFFFF0, std::vector<std::uint16_t>(11, 0)), {"--gymx"});
       },
       0, "tag.vgm: ", {"tag.gym"}, kPlain, EmptyGymxSmallSong()},
      {"GymxTagWithAnUnpairedSurrogate",
       [](const fs::path& d) {
         return WriteInput(d, "tag.vgm", WithTag(28, kUnpairedSurrogateTexts), {"--gymx"});
       },
       0, "tag.vgm: ", {"tag.gym"}, kPlain, EmptyGymxSmallSong()},
      {"GymxTagTextWithoutItsEnd",
       [](const fs::path& d) {
         return WriteInput(d, "tag.vgm", WithTag(20, {'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 'd'}), {"--gymx"});
       },
       0, "tag.vgm: ", {"tag.gym"}, kPlain, EmptyGymxSmallSong()},
      {"GymxLoopOffsetPastTheEnd",
       [](const fs::path& d) { return WriteInput(d, "loop.vgm", WithField(Vgm(kSmallSong), 0x1C, 0x7FFFFFFF), {"--gymx"}); },
       0, "loop.vgm: ", {"loop.gym"}, kPlain, EmptyGymxSmallSong()},
      // With --stdout a failure sends nothing on and says why on standard error.
      {"StdoutOfAnUnknownCommand",
       [](const fs::path& d) {
         Bytes c = ManyWrites(kLongLogWrites);
         c.push_back(0x00);
         return WriteInput(d, "late.vgm", Vgm(c), {"-c"});
       },
       1, "late.vgm: 未知のイベントが存在します.", {}, kPlain, {}},
      {"StdoutOfAnEmptyFile", [](const fs::path& d) { return WriteInput(d, "empty.vgm", {}, {"--stdout"}); }, 1,
       std::string("empty.vgm: ") + kNoEvent, {}, kPlain, {}},
      {"StdoutOfAMissingFile", [](const fs::path&) { return std::vector<std::string>{"-c", "missing.vgm"}; }, 1,
       "missing.vgm: Error! cannot open", {}, kPlain, {}},
      {"StdoutOfTwoFiles",
       [](const fs::path& d) {
         WriteBytes(d / "a.vgm", Vgm(kSmallSong));
         return WriteInput(d, "b.vgm", Vgm(kSmallSong), {"-c", "a.vgm"});
       },
       2, "--stdout takes one FILE, not 2", {}, kPlain, {}},
      {"StdoutWithAnOutputFolder",
       [](const fs::path& d) {
         fs::create_directory(d / "out");
         return WriteInput(d, "a.vgm", Vgm(kSmallSong), {"-c", "-o", "out"});
       },
       2, "--stdout writes no file", {}, kPlain, {}},
      {"BatchGoesOnAfterAFailedFile",
       [](const fs::path& d) {
         WriteBytes(d / "bad.vgm", Vgm({0x52, 0x28, 0x00, 0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
         return WriteInput(d, "good.vgm", Vgm(kSmallSong), {"bad.vgm"});
       },
       1, "good.vgm: Done\n", {"good.gym"}, kPlain, kSmallSongGym},
  };
  return rows;
}

class PakturnBadInputTest : public testing::TestWithParam<TBadInputRow> {};

TEST_P(PakturnBadInputTest, ReportsTheReasonAndWritesNothingElse) { badinput::CheckRow(PAKTURN_EXE, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Catalogue, PakturnBadInputTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<TBadInputRow>& info) { return info.param.Name; });

struct TInProcessRun {
  int Status;
  std::string Output;
};
TInProcessRun RunCli(const fs::path& file) {
  std::string program = "pakturn", quiet = "-q", name = file.string();
  char* argv[] = {program.data(), quiet.data(), name.data()};
  std::ostringstream out, err;
  const int status = RunPakturnCommandLine(3, argv, out, err);
  return {status, out.str() + err.str()};
}

// Every prefix of a small log: until the first command byte there is nothing to write;
// from then on a cut command reads its missing operands as 0x66 and the rest converts.
TEST(PakturnBadInputTruncation, EveryPrefixOfAVgmIsRefusedOrConverted) {
  const Bytes whole = Vgm(kSmallSong);
  badinput::TScratchDir dir;
  const fs::path input = dir.Path() / "cut.vgm";
  const fs::path output = dir.Path() / "cut.gym";
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes cut = Prefix(whole, length);
    WriteBytes(input, cut);
    const TInProcessRun run = RunCli(input);
    if (length <= 0x40) {
      EXPECT_EQ(run.Status, 1) << run.Output;
      EXPECT_NE(run.Output.find(kNoEvent), std::string::npos) << run.Output;
      EXPECT_FALSE(fs::exists(output));
    } else {
      EXPECT_EQ(run.Status, 0) << run.Output;
      EXPECT_TRUE(fs::exists(output));
    }
    EXPECT_EQ(badinput::ReadBytes(input), cut);
    fs::remove(output);
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
  }
}

// Every prefix of a VGZ is refused: the gzip stream is cut off, or too short to be one.
TEST(PakturnBadInputTruncation, EveryPrefixOfAVgzIsRefused) {
  const Bytes whole = badinput::Deflate(Vgm(kSmallSong), true);
  badinput::TScratchDir dir;
  const fs::path input = dir.Path() / "cut.vgz";
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    WriteBytes(input, Prefix(whole, length));
    const TInProcessRun run = RunCli(input);
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("cut.vgz: Error! "), std::string::npos) << run.Output;
    if (length >= 2) {
      EXPECT_NE(run.Output.find("gzip data is cut off"), std::string::npos) << run.Output;
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "something was written";
  }
}

}  // namespace
