// Real VGM/VGZ logs: each one converts through the command line into a well-formed GYM log
#include "PakturnCli.h"
#include "PakturnU.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace paktest;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = VOXLANE_CORPUS_DIR;

// Walks a GYM log; false when a byte is no command or a command is cut off.
bool WellFormedGym(const TBytes& gym, std::size_t& waits, std::size_t& writes) {
  waits = writes = 0;
  for (std::size_t i = 0; i < gym.size();) {
    const std::uint8_t c = gym[i];
    const std::size_t length = c == 0 ? 1 : c == 1 || c == 2 ? 3 : c == 3 ? 2 : 0;
    if (length == 0 || i + length > gym.size()) return false;
    (c == 0 ? waits : writes) += 1;
    i += length;
  }
  return true;
}

class CorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, ConvertsToAWellFormedGym) {
  const fs::path input = kCorpus / GetParam();
  TTempDir out;
  std::string outArg = (*out).string(), inArg = input.string();
  std::string prog = "pakturn", q = "-o";
  char* argv[] = {prog.data(), q.data(), outArg.data(), inArg.data(), nullptr};
  std::ostringstream stdoutText, stderrText;
  const int status = RunPakturnCommandLine(4, argv, stdoutText, stderrText);

  // The same run in memory tells which command stopped it, if any.
  TgymWriter writer;
  const TRunResult run = TPakturn().Translate(TPakturn::LoadImage(input), writer);
  EXPECT_TRUE(run.Finished) << "unknown command 0x" << std::hex << int(run.UnknownCommand)
                            << " at offset 0x" << run.UnknownOffset;
  EXPECT_EQ(status, 0) << stdoutText.str();
  EXPECT_EQ(stdoutText.str(), inArg + ": Done\n");
  ASSERT_TRUE(run.Finished);

  const TBytes gym = ReadBytes(out / TPakturn::OutputPathFor(input).filename().string());
  EXPECT_EQ(gym, writer.BuildImage());
  std::size_t waits = 0, writes = 0;
  ASSERT_TRUE(WellFormedGym(gym, waits, writes));
  EXPECT_EQ(writes, writer.Count());

  // The log declares its length in samples (0x18); the GYM cannot run much longer than that
  // (some logs put a last write a sample or so past their declared length).
  const TBytes image = TPakturn::LoadImage(input);
  const std::uint32_t totalSamples = GetLe32(std::span(image).subspan(0x18, 4));
  const std::uint32_t first = writer.GetEvent(0).Time;
  const std::uint32_t last = writer.GetEvent(writer.Count() - 1).Time;
  EXPECT_LE(last, totalSamples + 735);
  // The carried remainder makes the waits add up to whole frames from the first write on.
  EXPECT_EQ(waits, (last - first) / 735);
  RecordProperty("gym_bytes", static_cast<int>(gym.size()));
}

INSTANTIATE_TEST_SUITE_P(Logs, CorpusTest, ::testing::ValuesIn(CorpusLogs(kCorpus)),
                         [](const auto& info) { return TestNameOf(info.param); });

TEST(Corpus, HoldsTheLogsTheTestsExpect) {
  const std::vector<std::string> logs = CorpusLogs(kCorpus);
  EXPECT_GE(logs.size(), 19u) << "corpus folder: " << kCorpus;
}

}  // namespace

namespace {

// Runs pakturn on one corpus log into out, with the given extra option (or none).
TBytes PakturnOutput(const fs::path& input, const TTempDir& out, const std::string& option) {
  std::string prog = "pakturn", q = "-o", outArg = (*out).string(), inArg = input.string(), opt = option;
  std::vector<char*> argv = {prog.data(), q.data(), outArg.data()};
  if (!opt.empty()) argv.push_back(opt.data());
  argv.push_back(inArg.data());
  std::ostringstream stdoutText, stderrText;
  EXPECT_EQ(RunPakturnCommandLine(static_cast<int>(argv.size()), argv.data(), stdoutText, stderrText), 0)
      << stdoutText.str() << stderrText.str();
  return ReadBytes(out / TPakturn::OutputPathFor(input).filename().string());
}

std::string Field(const TBytes& gym, std::size_t offset, std::size_t width) {
  std::string s(gym.begin() + static_cast<std::ptrdiff_t>(offset),
                gym.begin() + static_cast<std::ptrdiff_t>(offset + width));
  return s.substr(0, s.find('\0'));
}

struct TGymxCase {
  const char* File;
  const char* Title;
  const char* Game;
  const char* DumpedBy;
  const char* Comment;
  bool Loops;
};

// The texts as the logs' GD3 tags hold them (read with an independent UTF-16 decoder).
const TGymxCase kGymxCases[] = {
    {"s3k_icecap_zone_1.vgm", "Icecap Zone 1", "Sonic 3 & Knuckles", "Thomas 'Dark Pulse' Warnica",
     "Composer: Jun Senoue, Tetsuyuki Maeda, Masaru Setsumaru, Tomonori Sawada, Masayuki Nagao, Sachio Ogawa, "
     "Howard Drossin\nReleased: 17/10/1994\nSystem: Sega Genesis",
     true},
    // The title is longer than its field.
    {"thunder_force3_cerberus.vgm", "His Behavior Inspired Us With Di", "Thunder Force III", "-DJSW-",
     "Composer: Tomomi Otani\nReleased: 1990/06/08\nSystem: Sega Mega Drive / Genesis", true},
    {"task_force_harrier_ex_frozen_sea.vgz", "Frozen Sea (Area 3)", "Task Force Harrier EX", "-DJSW-",
     "Composer: Tenpei Sato, Kazunori Hideya\nReleased: 1991/12/20\nSystem: Sega Mega Drive / Genesis", true},
    // Its loop point comes after its data blocks but before its first wait: no loop either.
    {"rheobolt_blue_marys_blues_cover.vgm", "Blue Mary's Blues", "Real Bout Fatal Fury Special", "Edmo Caldas",
     "Composer: MIDI COVER\nReleased: 2022-08-03 02:54:19\nSystem: Sega Mega Drive / Genesis\n"
     "Versão feita por mim, MIDI COVER, para o port de Real Bout Special do Lucas Rheo.",
     false},
    // Only a Japanese title.
    {"mml2vgm_dual_psg.vgm", "色々テスト", "", "", "Released: 2015/11/15\nSystem: Sega Genesis", false},
    {"shinobi_nogd3.vgm", "", "", "", "", true},
    // Its loop point is its first command: that reads as no loop.
    {"sms_taz_mania_jungle_psg_only_v110.vgm", "Jungle", "Taz-Mania", "Zeugma440",
     "Composer: Satoshi Namekawa, Kouichi Shimamura, Takashi Masuzaki\nReleased: 1992\nSystem: Sega Master System",
     false},
};

class CorpusGymxTest : public ::testing::TestWithParam<TGymxCase> {};

TEST_P(CorpusGymxTest, HeaderCarriesTheTagsAndLoopBeforeTheSameCommands) {
  const TGymxCase& c = GetParam();
  const fs::path input = kCorpus / c.File;
  TTempDir plainDir, gymxDir;
  const TBytes plain = PakturnOutput(input, plainDir, "");
  const TBytes gymx = PakturnOutput(input, gymxDir, "--gymx");
  ASSERT_EQ(gymx.size(), plain.size() + 428);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), gymx.begin() + 428)) << "commands differ";
  EXPECT_EQ(Field(gymx, 0, 4), "GYMX");
  EXPECT_EQ(Field(gymx, 4, 32), c.Title);
  EXPECT_EQ(Field(gymx, 36, 32), c.Game);
  EXPECT_EQ(Field(gymx, 68, 32), "");
  EXPECT_EQ(Field(gymx, 100, 32), "pakturn");
  EXPECT_EQ(Field(gymx, 132, 32), c.DumpedBy);
  EXPECT_EQ(Field(gymx, 164, 256), c.Comment);
  EXPECT_EQ(GetLe32(std::span(gymx).subspan(424, 4)), 0u);

  const std::uint32_t loopStart = GetLe32(std::span(gymx).subspan(420, 4));
  if (!c.Loops) {
    EXPECT_EQ(loopStart, 0u);
    return;
  }
  // The header's sample counts say where the loop lies: total (0x18) minus loop length (0x20)
  // samples after the start. The GYM log starts at its first write, so that much time is
  // not in it.
  const TBytes image = TPakturn::LoadImage(input);
  const std::uint32_t total = GetLe32(std::span(image).subspan(0x18, 4));
  const std::uint32_t loopLength = GetLe32(std::span(image).subspan(0x20, 4));
  TgymWriter writer;
  ASSERT_TRUE(TPakturn().Translate(image, writer).Finished);
  const double expected = (static_cast<double>(total - loopLength) - writer.GetEvent(0).Time) / 735.0;
  EXPECT_GT(loopStart, 0u);
  EXPECT_NEAR(static_cast<double>(loopStart), expected, 1.0);
  std::size_t waits = 0;
  for (std::size_t i = 0; i < plain.size();) {
    const std::uint8_t cmd = plain[i];
    waits += cmd == 0;
    i += cmd == 0 ? 1 : cmd == 3 ? 2 : 3;
  }
  EXPECT_LT(loopStart, waits);
}

INSTANTIATE_TEST_SUITE_P(Logs, CorpusGymxTest, ::testing::ValuesIn(kGymxCases),
                         [](const auto& info) { return TestNameOf(info.param.File); });

}  // namespace
