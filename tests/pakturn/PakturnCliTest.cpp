// Tests of pakturn's command line: output lines and exit status
#include "PakturnCli.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace paktest;
namespace fs = std::filesystem;

namespace {

struct TCliRun {
  int Status;
  std::string Out;
  std::string Err;
};

// Calls the command line as main would, but with string streams for its output. The arguments are
// taken by value because argv needs writable characters.
TCliRun Pakturn(std::vector<std::string> args) {
  // The program name goes in before any pointer is taken; an insert after that could move the
  // strings and leave argv dangling.
  args.insert(args.begin(), "pakturn");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As in C, argv ends with a null pointer that argc does not count.
  argv.push_back(nullptr);
  std::ostringstream out, err;
  const int status = RunPakturnCommandLine(static_cast<int>(args.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

class CliTest : public ::testing::Test {
protected:
  // The good, other and packed logs carry the PSG values 1, 2 and 3, so each output shows which
  // input it came from. bad.vgm has a valid write before its unknown command 0x00.
  void SetUp() override {
    WriteBytes(Dir / "good.vgm", TVgmBuilder().Psg(1).Build());
    TBytes notVgm = TVgmBuilder().Psg(2).Build();
    // Only the magic is spoiled; the rest stays a valid log that can still be translated.
    notVgm[0] = 'X';
    WriteBytes(Dir / "other.vgm", notVgm);
    WriteBytes(Dir / "bad.vgm", TVgmBuilder().Psg(1).Raw({0x00}).Build());
    WriteBytes(Dir / "packed.vgz", Gzip(TVgmBuilder().Psg(3).Build()));
  }
  std::string P(const std::string& name) const { return (Dir / name).string(); }

  TTempDir Dir;
};

TEST_F(CliTest, EachFileGetsItsLine) {
  const TCliRun r = Pakturn({P("good.vgm"), P("other.vgm"), P("packed.vgz")});
  EXPECT_EQ(r.Status, 0);
  // The line for other.vgm says that it is not a Vgm file, yet this is no error: the status stays
  // 0 and its GYM is written, as the reads below show.
  EXPECT_EQ(r.Out, P("good.vgm") + ": Done\n" + P("other.vgm") + ": Vgm ファイルではありません.\n" +
                       P("packed.vgz") + ": Done\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(ReadBytes(Dir / "good.gym"), (TBytes{0x03, 0x01}));
  EXPECT_EQ(ReadBytes(Dir / "other.gym"), (TBytes{0x03, 0x02}));
  EXPECT_EQ(ReadBytes(Dir / "packed.gym"), (TBytes{0x03, 0x03}));
}

TEST_F(CliTest, UnknownCommandOrErrorMakesStatus1AndTheRestStillRun) {
  // The two failing files come first, so the good one converts only if the run goes on after an
  // error.
  const TCliRun r = Pakturn({P("bad.vgm"), P("missing.vgm"), P("good.vgm")});
  EXPECT_EQ(r.Status, 1);
  std::istringstream lines(r.Out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, P("bad.vgm") + ": 未知のイベントが存在します.");
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with(P("missing.vgm") + ": Error! ")) << line;
  // The search starts after the length of the printed path, so the file name at the start of the
  // line cannot satisfy it.
  EXPECT_NE(line.find("missing.vgm", P("missing.vgm").size()), std::string::npos) << "the reason names the file";
  std::getline(lines, line);
  EXPECT_EQ(line, P("good.vgm") + ": Done");
  EXPECT_FALSE(fs::exists(Dir / "bad.gym"));
  EXPECT_TRUE(fs::exists(Dir / "good.gym"));
}

TEST_F(CliTest, QuietPrintsOnlyFilesWithoutOutput) {
  TCliRun r = Pakturn({"-q", P("good.vgm"), P("other.vgm")});
  EXPECT_EQ(r.Status, 0);
  // The notice for other.vgm is silenced too, because that file still gets its output.
  EXPECT_EQ(r.Out, "");
  // The option stands between the files but also covers the one before it: good.vgm prints no Done
  // line.
  r = Pakturn({P("good.vgm"), "-q", P("bad.vgm")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, P("bad.vgm") + ": 未知のイベントが存在します.\n");
}

TEST_F(CliTest, OutputFolder) {
  fs::create_directory(Dir / "out");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", P("out"), P("good.vgm")},
        std::vector<std::string>{"--output-dir", P("out"), P("good.vgm")},
        std::vector<std::string>{"--output-dir=" + P("out"), P("good.vgm")}}) {
    // Removes the result of the round before, so each spelling of the option has to create the
    // file itself.
    fs::remove(Dir / "out" / "good.gym");
    EXPECT_EQ(Pakturn(args).Status, 0);
    EXPECT_TRUE(fs::exists(Dir / "out" / "good.gym"));
  }
  EXPECT_FALSE(fs::exists(Dir / "good.gym"));
}

TEST_F(CliTest, RefusedInputIsAnError) {
  // The content is a valid log, so the refusal must come from the name: the output of song.gym
  // would be song.gym itself. The last check makes sure that the input keeps its bytes.
  WriteBytes(Dir / "song.gym", TVgmBuilder().Psg(1).Build());
  const TCliRun r = Pakturn({P("song.gym")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(r.Out.starts_with(P("song.gym") + ": Error! ")) << r.Out;
  EXPECT_EQ(ReadBytes(Dir / "song.gym"), TVgmBuilder().Psg(1).Build());
}

TEST_F(CliTest, DoubleDashEndsOptions) {
  WriteBytes(Dir / "-q.vgm", TVgmBuilder().Psg(1).Build());
  const fs::path cwd = fs::current_path();
  // The argument itself must begin with a dash, which a full path would not, so the test runs
  // inside the folder. The working folder belongs to the whole process and is restored before the
  // checks, so that other tests are not affected.
  fs::current_path(*Dir);
  const TCliRun r = Pakturn({"--", "-q.vgm"});
  fs::current_path(cwd);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "-q.vgm: Done\n");
  EXPECT_TRUE(fs::exists(Dir / "-q.gym"));
}

// A bare call prints the usage to the error stream, while "-q" without a file, in the table below,
// gets only the short message.
TEST(Cli, NoArgumentsAtAllShowTheUsage) {
  const TCliRun r = Pakturn({});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Err.find("usage: pakturn [--gymx] [-o DIR | --output-dir DIR] [-q] FILE..."), std::string::npos) << r.Err;
}

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;
  // Holds the text without the "pakturn: " prefix and the line end, which the test adds.
  std::string Problem;  // the first line names it
};

class UsageTest : public ::testing::TestWithParam<TUsageCase> {};

// GNU style: the one line that names the problem, then where to read more; no usage text.
TEST_P(UsageTest, IsStatus2WithOneLineAndAPointerToHelp) {
  const TCliRun r = Pakturn(GetParam().Args);
  EXPECT_EQ(r.Status, 2);
  // No line for a.vgm may appear: a usage problem stops the run before any file is handled.
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "pakturn: " + GetParam().Problem + "\nTry 'pakturn --help'.\n");
}

// In OutputWithoutFolder the option is the last argument, so nothing is left to be its value. In
// WindowNotFirst the option is known but stands in the wrong place.
INSTANTIATE_TEST_SUITE_P(
    Errors, UsageTest,
    ::testing::Values(TUsageCase{"OnlyQuiet", {"-q"}, "no FILE given"},
                      TUsageCase{"UnknownOption", {"-x", "a.vgm"}, "unknown option -x"},
                      TUsageCase{"OutputWithoutFolder", {"a.vgm", "-o"}, "option -o needs a folder"},
                      TUsageCase{"WindowNotFirst", {"a.vgm", "--window"}, "--window comes before every other argument"},
                      TUsageCase{"OutputFolderMissing",
                                 {"-o", "/nonexistent/pakturn/folder", "a.vgm"},
                                 "output folder \"/nonexistent/pakturn/folder\" is not an existing folder"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Cli, HelpAndVersion) {
  TCliRun r = Pakturn({"--version"});
  EXPECT_EQ(r.Status, 0);
  // The version is compared exactly, so a new version number has to be changed here as well.
  EXPECT_EQ(r.Out, "pakturn 1.2.0\n");
  r = Pakturn({"--help"});
  EXPECT_EQ(r.Status, 0);
  // Only the opening lines are fixed, so the help text after them can change freely.
  EXPECT_TRUE(r.Out.starts_with("usage: pakturn [--gymx] [-o DIR | --output-dir DIR] [-q] FILE...\n"
                                "       pakturn --help | --version\n"));
  EXPECT_EQ(r.Err, "");
}

}  // namespace
