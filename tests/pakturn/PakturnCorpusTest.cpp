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
