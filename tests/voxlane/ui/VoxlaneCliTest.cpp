// voxlane's command line: options, per-file lines, exit status, and the real logs of the corpus
#include "ui/VoxlaneCli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "ui/CliRun.h"

namespace {

using testsupport::Bytes;

// A short log with one FM note and a few DAC bytes.
Bytes SmallLog() {
  // The four 0x3x writes give each operator multiple 1, and 0x4C puts the last one at full level.
  // The high frequency byte at 0xA4 must come before 0xA0, because the chip takes up both on the
  // low byte's write: 0x22 and 0x84 are block 4, F-number 0x284 = 644, about 262 Hz. The key-on
  // comes last, when the voice is set.
  Bytes log = {1, 0x30, 0x01, 1, 0x34, 0x01, 1, 0x38, 0x01, 1, 0x3C, 0x01, 1, 0xB0, 0x07,
               1, 0x4C, 0x00, 1, 0xA4, 0x22, 1, 0xA0, 0x84, 1, 0x28, 0xF0};
  for (int f = 0; f < 8; ++f) {
    // The bytes climb from 0x80 to 0xB8 in steps of 8 in each frame, so the samples vary and stay
    // within a byte.
    for (int i = 0; i < 8; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(0x80 + 8 * i)});
    log.push_back(0);
  }
  return log;
}

TEST(VoxlaneCli, UsageErrorsExitWithTwoAndWriteNothing) {
  testsupport::TempDir dir;
  const std::string file = (dir / "a.gym").string();
  testsupport::WriteFile(file, SmallLog());
  // 0 and 3841 are bar lengths that must be refused, and 12x shows that a number with text after
  // it is no number. In the last case the file stands before the bad option: nothing may be
  // converted until the whole command line has been read.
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
    // With the start and the end checked above, exactly two line ends leave no room for usage text
    // in between.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << r.Err;
    EXPECT_TRUE(r.Out.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mid"));
}

// The loop, tag and track options: each bad value is a usage error with its reason, and the
// good ones convert.
TEST(VoxlaneCli, LoopTagAndTrackOptions) {
  testsupport::TempDir dir;
  const std::string file = (dir / "a.gym").string();
  testsupport::WriteFile(file, SmallLog());
  // The reasons are searched for as parts of the message, so most rows give only the quoted value.
  // The last row gives a value to an option that takes none; it is reported as unknown, with the
  // argument as it was typed.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--loops", "0", file}, "--loops takes a whole number from 1 to 99, not '0'"},
      {{"--loops", "100", file}, "not '100'"},
      {{"--loops", "x", file}, "not 'x'"},
      {{"--loops=-1", file}, "not '-1'"},
      {{"--loops=", file}, "not ''"},
      {{"--loops"}, "option --loops needs a value"},
      {{"--tags=1", file}, "unknown option '--tags=1'"},
  };
  for (const auto& [args, reason] : bad) {
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.Status, 2) << args[0];
    EXPECT_NE(r.Err.find(reason), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Out.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mid"));
  // Both runs write a.mid, so the bytes read after the loop are those of the second run, the one
  // with --tags and --tracks.
  for (const std::vector<std::string>& good :
       {std::vector<std::string>{"--loops", "1", file}, {"--loops=99", "--tags", "--tracks", file}}) {
    const CliRun r = RunCli(good);
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out, file + ": Done\n");
  }
  const Bytes mid = testsupport::ReadFile(dir / "a.mid");
  // The chunk name and its length fill bytes 0 to 7, and the format number follows in bytes 8 and
  // 9, high byte first. The size check must stop the test before a short file is indexed.
  ASSERT_GT(mid.size(), 12u);
  EXPECT_EQ(mid[9], 1);  // format 1
  const CliRun help = RunCli({"--help"});
  for (const char* option : {"--loops N", "--tags", "--tracks"})
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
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
  // x.mid gets the same bytes as the .gym files, so when it fails below, its name is the only
  // cause.
  for (const char* name : {"a.gym", "b.gym", "c.gym", "d.gym", "x.mid"}) testsupport::WriteFile(dir / name, SmallLog());
  testsupport::WriteFile(dir / "v.vgm", Bytes{'V', 'g', 'm', ' ', 0, 0});
  const auto p = [&](const char* name) { return (dir / name).string(); };

  // With four files for three jobs, the runs may finish in any order, yet the lines have to follow
  // the arguments.
  CliRun r = RunCli({"-j", "3", p("a.gym"), p("b.gym"), p("c.gym"), p("d.gym")});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, p("a.gym") + ": Done\n" + p("b.gym") + ": Done\n" + p("c.gym") + ": Done\n" + p("d.gym") +
                       ": Done\n");

  // The failing file stands between two good ones: its error must neither stop the later file nor
  // take another file's line.
  r = RunCli({"-j", "2", p("a.gym"), p("x.mid"), p("b.gym")});
  EXPECT_EQ(r.Status, 1);
  std::vector<std::string> lines = testsupport::Lines(r.Out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], p("a.gym") + ": Done");
  EXPECT_TRUE(lines[1].starts_with(p("x.mid") + ": Error! ")) << lines[1];
  EXPECT_EQ(lines[2], p("b.gym") + ": Done");

  // The missing file's status 2 outranks the 1 of x.mid. a.gym comes last and still gets its line,
  // so errors do not end the run.
  r = RunCli({p("v.vgm"), p("missing.gym"), p("x.mid"), p("a.gym")});
  EXPECT_EQ(r.Status, 2);
  lines = testsupport::Lines(r.Out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("convert it with pakturn first"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("in one step: pakturn -c FILE.vgm | voxlane --name NAME -"), std::string::npos) << lines[0];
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
  // A file's error goes to standard output, where its Done line would be, and --quiet does not
  // hide it. Usage errors go to the error stream instead.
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
  // The event is FF 51, the length 03 and the tempo high byte first: 0x04C4B4 is 312500. It is
  // searched for because its place depends on what is written before it.
  EXPECT_NE(std::search(mid.begin(), mid.end(), tempo.begin(), tempo.end()), mid.end());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mid"));

  // This run has no -o and writes beside the input, so it must come after the check that a.mid is
  // not there. Without --dac-to-wave no a.wav may appear.
  r = RunCli({"--no-panpot", "--no-pitch-bend", "--bend-priority", (dir / "a.gym").string()});
  EXPECT_EQ(r.Status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
}

// Returns the names directly inside dir, subdirectories included but not their contents. As a set
// it compares equal whatever order the directory is read in, and a single extra or missing file
// fails a test.
std::set<std::string> FilesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(VoxlaneCli, VoicesWriteTheChosenFormatsAndImplyProgramChanges) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directory(dir / "plain");
  testsupport::WriteFile(dir / "a.gym", SmallLog());
  CliRun r = RunCli({"--voices", "opm,tfi,dmp", "-o", (dir / "out").string(), (dir / "a.gym").string()});
  ASSERT_EQ(r.Status, 0) << r.Out;
  // The .opm file is one for the song, while .tfi and .dmp carry a voice number in their names;
  // this log has the single voice 00.
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"a.mid", "a.opm", "a.00.tfi", "a.00.dmp"}));
  const Bytes opm = testsupport::ReadFile(dir / "out" / "a.opm");
  // No GYMX title: the voice is named after the file.
  EXPECT_NE(std::string(opm.begin(), opm.end()).find("@:0 a 00\r\n"), std::string::npos);

  // The same log with --program-change and no voices gives the reference. Equal bytes show that
  // --voices turned program changes on and altered nothing else in the MIDI file.
  r = RunCli({"--program-change", "-o", (dir / "plain").string(), (dir / "a.gym").string()});
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(testsupport::ReadFile(dir / "out" / "a.mid"), testsupport::ReadFile(dir / "plain" / "a.mid"));

  // The directory of the input also holds the two output directories made above, so their names
  // belong in the expected set. a.opm is absent because only tfi was asked for.
  r = RunCli({"--voices=tfi", (dir / "a.gym").string()});
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"a.gym", "a.mid", "a.00.tfi", "out", "plain"}));
}

// The song's own SoundFont is played from a MIDI file whose slides are legato and whose
// voices each have a program: the same file as those two options write.
TEST(VoxlaneCli, SoundFontImpliesProgramChangesAndLegato) {
  testsupport::TempDir dir;
  for (const char* sub : {"font", "legato", "plain"}) std::filesystem::create_directory(dir / sub);
  // The F-number goes from 0x284 = 644 to 0x2B4 = 692 in the same block, a ratio of about 1.07.
  // Register 0x28 is not written again, so the note is still held when the pitch moves, which is
  // the case where legato makes a difference.
  Bytes log = SmallLog();
  // The tone slides a semitone up with no new key-on.
  log.insert(log.end(), {1, 0xA4, 0x22, 1, 0xA0, 0xB4, 0, 0});
  testsupport::WriteFile(dir / "a.gym", log);
  const std::string file = (dir / "a.gym").string();
  // Three runs on one log: the option under test, the two options it should imply, and program
  // changes alone. The third shows that the first two agree because of legato and not because the
  // log has nothing for it to change.
  CliRun r = RunCli({"--soundfont", "-o", (dir / "font").string(), file});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  r = RunCli({"--program-change", "--legato", "-o", (dir / "legato").string(), file});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  r = RunCli({"--program-change", "-o", (dir / "plain").string(), file});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  const Bytes legato = testsupport::ReadFile(dir / "legato" / "a.mid");
  EXPECT_EQ(testsupport::ReadFile(dir / "font" / "a.mid"), legato);
  const Bytes plain = testsupport::ReadFile(dir / "plain" / "a.mid");
  // Nine legato switches more, and the slide's two notes in the other order.
  EXPECT_EQ(legato.size(), plain.size() + 9 * 4);
  const auto has = [](const Bytes& b, const Bytes& what) {
    return std::search(b.begin(), b.end(), what.begin(), what.end()) != b.end();
  };
  // 0xB0 is a control change on the first MIDI channel, 0x44 is controller 68, the legato switch,
  // and 0x7F turns it on. With the leading zero delta time that is four bytes, the 4 in the size
  // difference above.
  EXPECT_TRUE(has(legato, {0x00, 0xB0, 0x44, 0x7F}));
  EXPECT_FALSE(has(plain, {0xB0, 0x44}));
}

TEST(VoxlaneCli, BadVoiceListsAreUsageErrors) {
  testsupport::TempDir dir;
  const std::string file = (dir / "a.gym").string();
  testsupport::WriteFile(file, SmallLog());
  // An empty list, an empty entry after a comma, an unknown format and a name in capitals are each
  // refused. One bad entry spoils the list: the valid opm before it is not written.
  for (const char* list : {"", "opm,", "wav", "opm,TFI"}) {
    const CliRun r = RunCli({"--voices", list, file});
    EXPECT_EQ(r.Status, 2) << list;
    EXPECT_NE(r.Err.find("--voices"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(RunCli({file, "--voices"}).Status, 2);
  // Checked after all the runs, so it also covers the valid formats that stood beside a bad one.
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"a.gym"});
}

TEST(VoxlaneCli, VoiceFilesNeverReplaceTheInputAndComeWithTheRestOrNotAtAll) {
  testsupport::TempDir dir;
  const Bytes log = SmallLog();
  testsupport::WriteFile(dir / "a.opm", log);
  // For an input named a.opm, the opm voice file would be the input itself. tfi is listed first on
  // purpose: no .tfi and no .mid may be left behind when the later format is refused.
  CliRun r = RunCli({"--voices", "tfi,opm", (dir / "a.opm").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("overwrite the input"), std::string::npos) << r.Out;
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"a.opm"});
  EXPECT_EQ(testsupport::ReadFile(dir / "a.opm"), log);

  // A voice file that cannot be written keeps the MIDI file from appearing too.
  testsupport::WriteFile(dir / "b.gym", log);
  // A directory already has the voice file's name, so the file cannot be put there. The conversion
  // itself is sound, and b.mid must still be absent from the set below.
  std::filesystem::create_directory(dir / "b.00.dmp");
  r = RunCli({"--voices", "dmp", (dir / "b.gym").string()});
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"a.opm", "b.gym", "b.00.dmp"}));
}

TEST(VoxlaneCli, TwoInputsWritingOneOutputAreNotRaced) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  std::filesystem::create_directories(dir / "out");
  testsupport::WriteFile(dir / "one" / "s.gym", SmallLog());
  testsupport::WriteFile(dir / "two" / "s.gym", SmallLog());
  // Both inputs are called s.gym, so with one output directory they both lead to s.mid. The first
  // argument wins and the second is refused, which keeps the result the same from run to run.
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
  // The error code makes a missing corpus directory give an empty list instead of an exception,
  // and the caller then skips. Directory order is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(VOXLANE_CORPUS_DIR, ec))
    if (entry.path().extension() == ext) logs.push_back(entry.path());
  std::sort(logs.begin(), logs.end());
  return logs;
}

// Counts the notes that really start in a mido listing. A note_on with velocity 0 is by MIDI's
// rule a note-off, so it is left out; otherwise a file of note ends alone could pass.
int CountNoteOns(const std::string& listing) {
  int notes = 0;
  for (const std::string& line : testsupport::Lines(listing))
    if (line.find(" note_on ") != std::string::npos && line.find("velocity=0") == std::string::npos) ++notes;
  return notes;
}

TEST(VoxlaneCorpus, EveryGymLogConvertsToFilesTheIndependentReadersAccept) {
  const std::vector<std::filesystem::path> logs = CorpusLogs(".gym");
  // The corpus and both reader programs are optional. No logs skips the test, while a missing
  // reader only drops its own checks and leaves the status and Done lines tested.
  if (logs.empty()) GTEST_SKIP() << "no corpus at " << VOXLANE_CORPUS_DIR;
  const bool mido = testsupport::HaveMido();
  const bool soxi = testsupport::HaveSoxi();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--dac-to-wave", "--program-change"}}) {
    // Made anew for each option set, so files of the first set cannot stand in for ones the second
    // failed to write.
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
        // A file can be well formed and still empty of music, so at least one note has to start.
        EXPECT_GT(CountNoteOns(events.Output), 0) << mid;
      }
      const std::filesystem::path wav = out.Path() / log.filename().replace_extension(".wav");
      // The WAVE file is optional for a log, so only one that exists is checked.
      if (soxi && std::filesystem::exists(wav)) {
        const testsupport::CommandResult info =
            testsupport::Run("soxi -r -c -b " + testsupport::ShellQuote(wav.string()) + " 2>&1");
        EXPECT_EQ(info.Status, 0) << info.Output;
        // One line each for the sample rate, the channel count and the bits per sample: 16380 Hz,
        // mono, 16 bits.
        EXPECT_EQ(info.Output, "16380\n1\n16\n") << wav;
      }
    }
  }
}

}  // namespace
