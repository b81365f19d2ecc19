// voxlane's command line: options, per-file lines, exit status, and the real logs of the corpus
#include "ui/VoxlaneCli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TestSupport.h"

namespace {

using testsupport::Bytes;

struct CliRun {
  int Status;
  std::string Out;
  std::string Err;
};

CliRun RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), "voxlane");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = RunVoxlaneCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, false);
  return {status, out.str(), err.str()};
}

// A short log with one FM note and a few DAC bytes.
Bytes SmallLog() {
  Bytes log = {1, 0x30, 0x01, 1, 0x34, 0x01, 1, 0x38, 0x01, 1, 0x3C, 0x01, 1, 0xB0, 0x07,
               1, 0x4C, 0x00, 1, 0xA4, 0x22, 1, 0xA0, 0x84, 1, 0x28, 0xF0};
  for (int f = 0; f < 8; ++f) {
    for (int i = 0; i < 8; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(0x80 + 8 * i)});
    log.push_back(0);
  }
  return log;
}

TEST(VoxlaneCli, UsageErrorsExitWithTwoAndWriteNothing) {
  testsupport::TempDir dir;
  const std::string file = (dir / "a.gym").string();
  testsupport::WriteFile(file, SmallLog());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--frobnicate", file},
      {"--bar-length", "0", file},
      {"--bar-length", "3841", file},
      {"--bar-length=12x", file},
      {"--bar-length"},
      {"-j", "0", file},
      {"-o", (dir / "missing").string(), file},
      {file, "--window"},
  };
  for (const auto& args : cases) {
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.Status, 2) << (args.empty() ? "" : args[0]);
    // GNU style: the one line that names the problem, then where to read more; no usage text.
    EXPECT_TRUE(r.Err.starts_with("voxlane: ")) << r.Err;
    EXPECT_TRUE(r.Err.ends_with("\nTry 'voxlane --help'.\n")) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << r.Err;
    EXPECT_TRUE(r.Out.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mid"));
}

TEST(VoxlaneCli, HelpAndVersion) {
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("--bar-length N"), std::string::npos);
  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "voxlane 1.2.0\n");
}

TEST(VoxlaneCli, OneLinePerFileInArgumentOrderWithTheWorstStatus) {
  testsupport::TempDir dir;
  for (const char* name : {"a.gym", "b.gym", "c.gym", "d.gym", "x.mid"}) testsupport::WriteFile(dir / name, SmallLog());
  testsupport::WriteFile(dir / "v.vgm", Bytes{'V', 'g', 'm', ' ', 0, 0});
  const auto p = [&](const char* name) { return (dir / name).string(); };

  CliRun r = RunCli({"-j", "3", p("a.gym"), p("b.gym"), p("c.gym"), p("d.gym")});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, p("a.gym") + ": Done\n" + p("b.gym") + ": Done\n" + p("c.gym") + ": Done\n" + p("d.gym") +
                       ": Done\n");

  r = RunCli({"-j", "2", p("a.gym"), p("x.mid"), p("b.gym")});
  EXPECT_EQ(r.Status, 1);
  std::vector<std::string> lines = testsupport::Lines(r.Out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], p("a.gym") + ": Done");
  EXPECT_TRUE(lines[1].starts_with(p("x.mid") + ": Error! ")) << lines[1];
  EXPECT_EQ(lines[2], p("b.gym") + ": Done");

  r = RunCli({p("v.vgm"), p("missing.gym"), p("x.mid"), p("a.gym")});
  EXPECT_EQ(r.Status, 2);
  lines = testsupport::Lines(r.Out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("convert it with pakturn first"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(p("missing.gym") + ": Error! ")) << lines[1];
  EXPECT_FALSE(std::filesystem::exists(dir / "v.mid"));
}

TEST(VoxlaneCli, QuietPrintsOnlyErrors) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "a.gym", SmallLog());
  CliRun r = RunCli({"-q", (dir / "a.gym").string()});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Out.empty());
  EXPECT_TRUE(r.Err.empty());
  r = RunCli({"--quiet", (dir / "none.gym").string()});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Out.find("Error!"), std::string::npos);
}

TEST(VoxlaneCli, OptionsReachTheConversion) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "out");
  testsupport::WriteFile(dir / "a.gym", SmallLog());
  CliRun r = RunCli({"--dac-to-wave", "--program-change", "--extra-mode", "--bar-length=120", "-o",
                     (dir / "out").string(), (dir / "a.gym").string()});
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "a.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "a.vm3"));
  const Bytes mid = testsupport::ReadFile(dir / "out" / "a.mid");
  // Bar length 120 is 192 beats per minute: 312500 microseconds per quarter note.
  const Bytes tempo = {0xFF, 0x51, 0x03, 0x04, 0xC4, 0xB4};
  EXPECT_NE(std::search(mid.begin(), mid.end(), tempo.begin(), tempo.end()), mid.end());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mid"));

  r = RunCli({"--no-panpot", "--no-pitch-bend", "--bend-priority", (dir / "a.gym").string()});
  EXPECT_EQ(r.Status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
}

TEST(VoxlaneCli, TwoInputsWritingOneOutputAreNotRaced) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  std::filesystem::create_directories(dir / "out");
  testsupport::WriteFile(dir / "one" / "s.gym", SmallLog());
  testsupport::WriteFile(dir / "two" / "s.gym", SmallLog());
  const CliRun r = RunCli({"-o", (dir / "out").string(), (dir / "one" / "s.gym").string(),
                           (dir / "two" / "s.gym").string()});
  EXPECT_EQ(r.Status, 1);
  const std::vector<std::string> lines = testsupport::Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(": Done"));
  EXPECT_NE(lines[1].find("already written by"), std::string::npos) << lines[1];
}

std::vector<std::filesystem::path> CorpusLogs(const std::string& ext) {
  std::vector<std::filesystem::path> logs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(VOXLANE_CORPUS_DIR, ec))
    if (entry.path().extension() == ext) logs.push_back(entry.path());
  std::sort(logs.begin(), logs.end());
  return logs;
}

int CountNoteOns(const std::string& listing) {
  int notes = 0;
  for (const std::string& line : testsupport::Lines(listing))
    if (line.find(" note_on ") != std::string::npos && line.find("velocity=0") == std::string::npos) ++notes;
  return notes;
}

TEST(VoxlaneCorpus, EveryGymLogConvertsToFilesTheIndependentReadersAccept) {
  const std::vector<std::filesystem::path> logs = CorpusLogs(".gym");
  if (logs.empty()) GTEST_SKIP() << "no corpus at " << VOXLANE_CORPUS_DIR;
  const bool mido = testsupport::HaveMido();
  const bool soxi = testsupport::HaveSoxi();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--dac-to-wave", "--program-change"}}) {
    testsupport::TempDir out;
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", out.Path().string()});
    for (const auto& log : logs) args.push_back(log.string());
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.Status, 0) << r.Out;
    for (const auto& log : logs) {
      EXPECT_NE(r.Out.find(log.string() + ": Done\n"), std::string::npos) << r.Out;
      const std::filesystem::path mid = out.Path() / log.filename().replace_extension(".mid");
      if (mido) {
        const testsupport::CommandResult events = testsupport::MidiEvents(mid);
        EXPECT_EQ(events.Status, 0) << mid << "\n" << events.Output.substr(0, 500);
        EXPECT_GT(CountNoteOns(events.Output), 0) << mid;
      }
      const std::filesystem::path wav = out.Path() / log.filename().replace_extension(".wav");
      if (soxi && std::filesystem::exists(wav)) {
        const testsupport::CommandResult info =
            testsupport::Run("soxi -r -c -b " + testsupport::ShellQuote(wav.string()) + " 2>&1");
        EXPECT_EQ(info.Status, 0) << info.Output;
        EXPECT_EQ(info.Output, "16380\n1\n16\n") << wav;
      }
    }
  }
}

}  // namespace
