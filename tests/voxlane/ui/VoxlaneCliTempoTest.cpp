// voxlane's command line: --bpm and --tempo auto, their usage errors and what reaches the file
#include "ui/VoxlaneCli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "SongComposer.h"
#include "TestSupport.h"
#include "ui/CliRun.h"

namespace {

using testsupport::Bytes;

// Composes a song of known tempo and first beat, converts it through the command line and checks
// the tempo events in the MIDI file. Bad or conflicting tempo options must end in a usage error
// with no file written. Good ones are judged by the event listing that mido produces, so the
// writer is not tested against itself.
Bytes Song() {
  const songcomposer::TSongSpec song{132.05, 11.3, songcomposer::TFeel::kSixteenths, false, false, 30.0};
  return songcomposer::ComposePsgLog(songcomposer::SongNotes(song), songcomposer::SongFrames(song));
}

TEST(VoxlaneCliTempo, UsageErrorsExitWithTwoAndWriteNothing) {
  testsupport::TempDir dir;
  const std::string file = (dir / "a.gym").string();
  testsupport::WriteFile(file, Song());
  // 19.99 and 400.01 lie just outside the accepted range. 1e2 and nan are refused too, although a
  // general number parser would take them. The three ways to set the clock, --bpm, --tempo auto
  // and --bar-length, exclude one another in each pairing.
  const std::vector<std::vector<std::string>> cases = {
      {"--bpm", "19.99", file},      {"--bpm", "400.01", file},    {"--bpm", "abc", file},
      {"--bpm", "", file},           {"--bpm=120x", file},         {"--bpm", "1e2", file},
      {"--bpm", "nan", file},        {"--bpm"},                    {"--tempo", "fast", file},
      {"--tempo=", file},            {"--bpm", "120", "--bar-length", "192", file},
      {"--bar-length=96", "--tempo", "auto", file},                {"--bpm", "120", "--tempo", "auto", file},
  };
  for (const auto& args : cases) {
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.Status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_NE(r.Err.find("Try 'voxlane --help'."), std::string::npos);
    EXPECT_TRUE(r.Out.empty());
  }
  // The output would appear beside the input under this name, so one check after the loop covers
  // all the runs.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mid"));
  EXPECT_NE(RunCli({"--help"}).Out.find("--tempo auto"), std::string::npos);
}

TEST(VoxlaneCliTempo, TheTempoReachesTheFileAndTheLineStaysDone) {
  if (!testsupport::HaveMido()) GTEST_SKIP() << "python3 with mido is not installed";
  testsupport::TempDir dir;
  const std::string file = (dir / "song.gym").string();
  testsupport::WriteFile(file, Song());
  struct Case {
    std::vector<std::string> Options;
    std::vector<std::string> Expected;  // lines of the independent reader that must appear
  };
  // A tempo event holds microseconds per quarter note: 60,000,000 / 132.05 is 454,373 to the
  // nearest whole number. The leading newline ties a match to the start of a line. The texts for
  // the found tempo stop after the first digits, which leaves room for the estimate's small error.
  const Case cases[] = {
      {{"--bpm", "132.05"}, {"\n0 set_tempo tempo=454373\n"}},
      {{"--bpm=60"}, {"\n0 set_tempo tempo=1000000\n"}},
      // The song's first beat is at 11.3 frames (188,333 us): a pickup, then about 132.05 BPM
      // (454,373 us) at tick 48, found from notes that sit on whole frames.
      {{"--tempo", "auto"}, {"\n0 set_tempo tempo=188", "\n48 set_tempo tempo=454", "\n0 text text=tempo 132.0"}},
  };
  // Each case writes song.mid again, so its events have to be read before the next case runs.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.Options;
    args.push_back(file);
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, file + ": Done\n");
    const testsupport::CommandResult events = testsupport::MidiEvents(dir / "song.mid");
    ASSERT_EQ(events.Status, 0) << events.Output;
    for (const std::string& line : c.Expected)
      EXPECT_NE(events.Output.find(line), std::string::npos) << c.Options[0] << ": " << line << "\n"
                                                              << events.Output.substr(0, 2000);
  }
}

}  // namespace
