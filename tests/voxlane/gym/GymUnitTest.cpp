// GYM log reader: frame clock, GYMX header, packed logs, input recognition and outputs
#include "gym/GymUnit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "TestSupport.h"
#include "common/FileIoU.h"

namespace {

using testsupport::Bytes;
using testsupport::SmfEvent;

// With the arguments 120 and 1 the expected ticks are frame * 307.2 / barLength, rounded down. At
// bar length 192 a frame is worth 1.6 ticks, so frames 1, 2, 3 give 1.6, 3.2, 4.8 and land on 1,
// 3, 4. At 3840 a frame is worth 0.08, and frame 13 (1.04) is the first to reach tick 1.
TEST(FrameClock, TicksOfTheFirstFramesForSeveralBarLengths) {
  struct Case {
    std::uint32_t barLength;
    std::vector<std::uint32_t> ticks;  // after frames 1, 2, 3 ...
  };
  const Case cases[] = {
      {192, {1, 3, 4, 6, 8}},
      {120, {2, 5, 7, 10, 12}},
      {3840, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {1, {307, 614}},
  };
  // The index starts at 0 while the table starts at frame 1, hence f + 1 in the call and in the
  // message.
  for (const Case& c : cases)
    for (std::size_t f = 0; f < c.ticks.size(); ++f)
      EXPECT_EQ(TGymFormat::FrameToTick(static_cast<std::uint32_t>(f + 1), 120, 1, c.barLength), c.ticks[f])
          << "bar length " << c.barLength << ", frame " << f + 1;
}

// These frames fall on whole ticks in exact arithmetic: 8030 * 307.2 / 2409 is 1024 and 2500 *
// 307.2 / 3000 is 256. The clock must give one less, so a rewrite in integers or with another
// floating-point width or order of operations would change the output here while still passing the
// table above.
TEST(FrameClock, ExtendedPrecisionTruncatesJustBelowExactQuotients) {
  EXPECT_EQ(TGymFormat::FrameToTick(112420, 120, 1, 2409), 14335u);  // exactly 14336
  EXPECT_EQ(TGymFormat::FrameToTick(8030, 120, 1, 2409), 1023u);
  EXPECT_EQ(TGymFormat::FrameToTick(2500, 120, 1, 3000), 255u);
}

// The numerator is 23040: 23040 / 192 = 120 and 23040 / 3840 = 6. A shorter bar length therefore
// means a higher tempo together with more ticks per frame.
TEST(FrameClock, TempoIsTheNumeratorOverTheBarLength) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{192, 120}, {120, 192}, {3840, 6}, {1, 23040}};
  for (auto [bar, tempo] : cases) EXPECT_EQ(TGymFormat({.BarLength = bar}).GetTempo(), tempo) << bar;
}

// A log that keys on FM channel 1 at middle C (F-number 644, block 4, multipliers 1) at full level.
Bytes MiddleCWrites() {
  // Three-byte commands: 1, then register, then value. The pitch pair gives 0x22 as block 4 with
  // high bits 2, and 0x84 as the low byte, so the F-number is 0x284 = 644. No frame end (0) is
  // included; callers append their own, and the note belongs to the first frame they close.
  return {1, 0x30, 0x01, 1, 0x34, 0x01, 1, 0x38, 0x01, 1, 0x3C, 0x01,  // multipliers
          1, 0xB0, 0x07,                                                 // algorithm 7
          1, 0x4C, 0x00,                                                 // carrier level
          1, 0xA4, 0x22, 1, 0xA0, 0x84,                                  // pitch
          1, 0x28, 0xF0};                                                // key on
}

// Builds a header with no commands after it. The title is cut at 32 bytes and has no terminator
// when it fills them all; shorter ones are padded by the zeros already there. Both numbers are
// stored low byte first. A packed value of 0 marks a body stored as it is, otherwise it is the
// size of the commands once inflated.
Bytes GymxHeader(const std::string& title, std::uint32_t loopStart, std::uint32_t packed) {
  Bytes h(TGymLayout::kHeaderSize, 0);
  std::memcpy(h.data(), "GYMX", 4);
  std::memcpy(h.data() + 4, title.data(), std::min<std::size_t>(title.size(), 32));
  for (int i = 0; i < 4; ++i) {
    h[420 + i] = static_cast<std::uint8_t>(loopStart >> (8 * i));
    h[424 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
  }
  return h;
}

struct Parsed {
  std::vector<SmfEvent> Events;  // after the 130 set-up events
  std::uint32_t End = 0;
};

// The set-up events are dropped by count, not by content, so a change in how many the converter
// writes shifts every expectation built on this helper. With fewer than 130 events the list stays
// empty, which is why tests that read front() or back() first assert that it is not.
Parsed Convert(TGymFormat& gym, const Bytes& file, bool extraMode = false) {
  const TConversionImages images = gym.ConvertImage(file, extraMode);
  Parsed p;
  std::vector<SmfEvent> all;
  EXPECT_TRUE(testsupport::ParseSmf(images.Mid, all, p.End));
  if (all.size() >= 130) p.Events.assign(all.begin() + 130, all.end());
  return p;
}

// At bar length 192 the first frame gives tick 1, so its events stand at 2. The key off is closed
// by the third frame end, whose tick 4 puts it at 5.
TEST(GymReplay, NoteOfTheFirstFrameCarriesTheFrameClockPlusOne) {
  TGymFormat gym({.BarLength = 192});
  Bytes log = MiddleCWrites();
  log.insert(log.end(), {0, 0, 1, 0x28, 0x00, 0});  // frames 1, 2; key off in frame 3
  const Parsed p = Convert(gym, log);
  const std::vector<SmfEvent> expected = {
      {2, {0xC0, 87}}, {2, {0xB0, 11, 127}}, {2, {0x90, 60, 127}}, {5, {0x80, 60, 0}}};
  EXPECT_EQ(p.Events, expected);
  EXPECT_EQ(p.End, 4u + 3);  // frame 3 gives tick 4; the finish adds its own two
}

// The lone 0x47 is an unknown command with its operand missing, so it passes no frame, just like
// the empty file and the bare header.
TEST(GymReplay, EmptyLogsHoldOnlyStartAndEnd) {
  TGymFormat gym;
  for (const Bytes& file : {Bytes{}, Bytes{0x47}, GymxHeader("", 0, 0)}) {
    const Parsed p = Convert(gym, file);
    EXPECT_EQ(p.End, 2u);
    EXPECT_TRUE(p.Events.empty());
  }
}

// The byte taken is the operand after the command, so an unknown command is two bytes long in all.
TEST(GymReplay, UnknownCommandsTakeOneByteAndCutCommandsAreDropped) {
  TGymFormat gym({.BarLength = 192});
  // 0x04 swallows the 0 after it, so only one frame passes.
  EXPECT_EQ(Convert(gym, Bytes{0x04, 0x00, 0x00}).End, 1u + 3);
  // The first 0 goes to 0xFF as its operand. Two frames remain, and frame 2 is at tick 3; if 0xFF
  // stood alone there would be three frames and tick 4.
  EXPECT_EQ(Convert(gym, Bytes{0xFF, 0x00, 0x00, 0x00}).End, 3u + 3);
  // Commands cut off by the end of the log end the loop without upsetting what came before.
  for (const Bytes& tail : {Bytes{1, 0x28}, Bytes{2}, Bytes{3}}) {
    Bytes cut = MiddleCWrites();
    cut.push_back(0);
    cut.insert(cut.end(), tail.begin(), tail.end());
    const Parsed p = Convert(gym, cut);
    EXPECT_EQ(p.End, 1u + 3);
    ASSERT_FALSE(p.Events.empty());
    // The key off in the log never arrives, so the finish has to end the sounding note, at the
    // same tick 4 as the end of the file.
    EXPECT_EQ(p.Events.back(), (SmfEvent{4, {0x80, 60, 0}}));
  }
}

// Above 307.2 a frame is worth less than one tick, so several frames share a tick. Frames 1 to 12
// all give 0 here, and the note is held back until frame 13 gives 1, plus the usual one.
TEST(GymReplay, BarLengthsAboveThreeHundredSevenMergeFrames) {
  TGymFormat gym({.BarLength = 3840});
  Bytes log = MiddleCWrites();
  log.insert(log.end(), 13, 0);
  const Parsed p = Convert(gym, log);
  ASSERT_FALSE(p.Events.empty());
  EXPECT_EQ(p.Events.front().Tick, 2u);  // frame 13 is the first advance
}

// The loop start of 77 must have no effect without the loop option. Two frames follow the header,
// giving tick 3; if the commands were read from an earlier offset, header bytes would count as
// commands and move the end.
TEST(GymxHeader, TitleBecomesATextEventAndCommandsStartAt428) {
  TGymFormat gym({.BarLength = 192});
  Bytes file = GymxHeader("Green Hill", 77, 0);
  file.insert(file.end(), {0, 0});
  const Parsed p = Convert(gym, file);
  ASSERT_FALSE(p.Events.empty());
  const Bytes text = {0xFF, 0x01, 10, 'G', 'r', 'e', 'e', 'n', ' ', 'H', 'i', 'l', 'l'};
  EXPECT_EQ(p.Events.front(), (SmfEvent{0, text}));
  EXPECT_EQ(p.End, 3u + 3);

  Bytes full = GymxHeader(std::string(32, 'T'), 0, 0);
  const Parsed q = Convert(gym, full);
  ASSERT_EQ(q.Events.size(), 1u);
  // Three bytes of event type and length, then the full 32 characters: a title without a
  // terminator must not run on into the next header field.
  EXPECT_EQ(q.Events[0].Data.size(), 3u + 32);
}

// Spaces at either end are trimmed, and a title that is blank after that counts as none. Just the
// last extension is taken off a file name, so zone.x.gym gives zone.x.
TEST(GymxHeader, SongNameIsTheTitleOrElseTheFileName) {
  EXPECT_EQ(SongName(GymxHeader("  Green Hill ", 0, 0), "dir/zone.gym"), "Green Hill");
  EXPECT_EQ(SongName(GymxHeader(std::string(32, 'T'), 0, 0), "a.gym"), std::string(32, 'T'));
  EXPECT_EQ(SongName(GymxHeader("", 0, 0), "dir/zone.gym"), "zone");
  EXPECT_EQ(SongName(GymxHeader("   ", 0, 0), "zone.x.gym"), "zone.x");
  EXPECT_EQ(SongName(Bytes{0, 0, 0}, "plain.gym"), "plain");
  // The signature and title are intact in these 100 bytes, but the header is not whole, so the
  // name comes from the file. Converting such a file is refused instead, see below.
  Bytes cut = GymxHeader("Cut", 0, 0);
  cut.resize(100);
  EXPECT_EQ(SongName(cut, "cut.gym"), "cut");
}

TEST(GymxHeader, CutOffHeaderIsRefused) {
  TGymFormat gym;
  Bytes file = GymxHeader("x", 0, 0);
  file.resize(300);
  EXPECT_THROW(gym.ConvertImage(file, false), EVoxlaneLoadError);
}

// compress2 reads size as the room available and writes back the bytes used, so the buffer starts
// at the worst case and is cut afterwards. Without the second resize the body would carry unused
// bytes at its end.
Bytes Pack(const Bytes& commands) {
  uLongf size = compressBound(static_cast<uLong>(commands.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, commands.data(), static_cast<uLong>(commands.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

TEST(GymxPacked, InflatedBodyConvertsLikeTheStoredOne) {
  TGymFormat gym;
  Bytes commands = MiddleCWrites();
  commands.insert(commands.end(), 50, 0);
  Bytes stored = GymxHeader("Packed", 0, 0);
  stored.insert(stored.end(), commands.begin(), commands.end());
  Bytes packed = GymxHeader("Packed", 0, static_cast<std::uint32_t>(commands.size()));
  const Bytes body = Pack(commands);
  packed.insert(packed.end(), body.begin(), body.end());
  packed.insert(packed.end(), {1, 2, 3});  // after the stream: ignored
  EXPECT_EQ(gym.ConvertImage(packed, false).Mid, gym.ConvertImage(stored, false).Mid);
}

// Each case breaks one thing, with 1000 as the true inflated size. The claimed size is tried one
// byte off on both sides, so it must match exactly. The last byte of a zlib stream belongs to its
// checksum, so flipping it leaves the data itself intact.
TEST(GymxPacked, BadBodiesAreRefusedAsLoadFailures) {
  const Bytes commands(1000, 0);
  const Bytes body = Pack(commands);
  struct Case {
    const char* name;
    std::uint32_t field;
    Bytes body;
  };
  Bytes damaged = body;
  damaged[damaged.size() / 2] ^= 0x55;
  Bytes badChecksum = body;
  badChecksum.back() ^= 0x01;
  const Case cases[] = {
      {"size too small", 999, body},
      {"size too large", 1001, body},
      {"cut off", 1000, Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(body.size() / 2))},
      {"damaged", 1000, damaged},
      {"bad checksum", 1000, badChecksum},
      {"over the limit", (256u << 20) + 1, body},
      {"no body", 1000, {}},
  };
  TGymFormat gym;
  for (const Case& c : cases) {
    Bytes file = GymxHeader("", 0, c.field);
    file.insert(file.end(), c.body.begin(), c.body.end());
    EXPECT_THROW(gym.ConvertImage(file, false), EVoxlaneLoadError) << c.name;
  }
}

// Calls GymCommandData directly to see the buffer it inflates into. The body claims 4096 bytes but
// holds 64 MiB, so inflating must stop by the claimed size and not at the end of the stream.
TEST(GymxPacked, ABombIsStoppedJustPastItsClaimedSize) {
  const Bytes commands(64u << 20, 0);  // 64 MiB of frames, a few kilobytes packed
  Bytes file = GymxHeader("", 0, 4096);
  const Bytes body = Pack(commands);
  file.insert(file.end(), body.begin(), body.end());
  std::vector<std::uint8_t> storage;
  EXPECT_THROW(GymCommandData(file, storage), EVoxlaneLoadError);
  // Capacity is measured rather than size, because clearing or shrinking a vector after the
  // failure would hide how much memory it had taken.
  EXPECT_LE(storage.capacity(), 1u << 20);
}

TEST(InputRecognition, OtherLogFormatsAreNamedAndRefused) {
  TGymFormat gym;
  const std::pair<Bytes, const char*> refused[] = {
      {{'V', 'g', 'm', ' ', 0x50, 0x01}, "pakturn"},
      {{0x1F, 0x8B, 0x08, 0x00}, "gzip"},
      {{'S', '9', '8', '3'}, "S98"},
  };
  // The message must contain the word for the format. An exception of another type is not caught
  // here and fails the test too.
  for (const auto& [file, word] : refused) {
    try {
      gym.ConvertImage(file, false);
      ADD_FAILURE() << word << ": accepted";
    } catch (const EVoxlaneLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  }
  // Inputs that stop short of a full signature are not recognised as another format, and are read
  // as plain logs.
  for (const Bytes& file : {Bytes{'V', 'g', 'm'}, Bytes{0x1F}, Bytes{'S', '9'}, Bytes{'G', 'Y', 'M'}})
    EXPECT_NO_THROW(gym.ConvertImage(file, false));
}

// The samples come through command 2 here. The size is a 44-byte WAV header plus four advances of
// 273 samples at two bytes each, 2228 bytes in all.
TEST(GymOptions, DacWritesOnEitherPortGiveAWaveOnlyWithTheOption) {
  Bytes log;
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 10; ++i) log.insert(log.end(), {2, 0x2A, 0xFF});
    log.push_back(0);
  }
  EXPECT_TRUE(TGymFormat().ConvertImage(log, false).Wav.empty());
  const Bytes wav = TGymFormat({.DacToWave = true}).ConvertImage(log, false).Wav;
  EXPECT_EQ(wav.size(), 44u + 2 * 273 * 4);  // three frames and the finish
}

// Both the option and the extraMode argument are needed for the bank. The same object converts
// twice, so nothing of the first run may leak into the second.
TEST(GymOptions, ExtraModeWithProgramChangeAddsTheVoiceBank) {
  Bytes log = MiddleCWrites();
  log.push_back(0);
  TGymFormat gym({.ProgramChange = true});
  EXPECT_TRUE(gym.ConvertImage(log, false).Vm3.empty());
  EXPECT_EQ(gym.ConvertImage(log, true).Vm3.size(), 8u + 2 * 55);
}

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder. The
// tests that count directory entries rely on that.
class GymFiles : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  Bytes log = [] {
    Bytes l = MiddleCWrites();
    l.insert(l.end(), 10, 0);
    return l;
  }();
};

TEST_F(GymFiles, ConvertWritesBesideTheInputOrIntoTheOutputFolder) {
  testsupport::WriteFile(dir / "song.gym", log);
  TGymFormat gym;
  EXPECT_EQ(gym.Convert(dir / "song.gym"), 0) << gym.LastError;
  EXPECT_TRUE(std::filesystem::exists(dir / "song.mid"));

  std::filesystem::create_directory(dir / "out");
  TGymFormat intoFolder({.OutputDir = dir / "out"});
  // With no extension to replace, .mid is added to the name.
  testsupport::WriteFile(dir / "noext", log);
  EXPECT_EQ(intoFolder.Convert(dir / "noext"), 0) << intoFolder.LastError;
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "noext.mid"));
}

TEST_F(GymFiles, AnOutputThatWouldReplaceTheInputIsRefusedAndNothingIsWritten) {
  for (const char* name : {"x.mid", "y.wav"}) {
    testsupport::WriteFile(dir / name, log);
    TGymFormat gym({.DacToWave = true});
    EXPECT_EQ(gym.Convert(dir / name), -1) << name;
    EXPECT_NE(gym.LastError.find("overwrite the input"), std::string::npos) << gym.LastError;
    EXPECT_EQ(testsupport::ReadFile(dir / name), log);
  }
  // A default-constructed directory_iterator is the end, so this counts entries: the two inputs
  // and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);

  TGymFormat plain;  // without the DAC option an input called .wav is fine
  EXPECT_EQ(plain.Convert(dir / "y.wav"), 0) << plain.LastError;
  EXPECT_TRUE(std::filesystem::exists(dir / "y.mid"));
}

// The two kinds of failure are reported differently: an input that cannot be read throws, while an
// output that cannot be written returns -1 and leaves its message in LastError.
TEST_F(GymFiles, MissingFoldersAndUnwritableOutputs) {
  TGymFormat gym;
  EXPECT_THROW(gym.Convert(dir / "missing.gym"), EVoxlaneLoadError);
  EXPECT_THROW(gym.Convert(dir.Path()), EVoxlaneLoadError);

  testsupport::WriteFile(dir / "song.gym", log);
  TGymFormat nowhere({.OutputDir = dir / "no-such-folder"});
  EXPECT_EQ(nowhere.Convert(dir / "song.gym"), -1);
  EXPECT_NE(nowhere.LastError.find("cannot write"), std::string::npos) << nowhere.LastError;
  // Just song.gym is left, so the missing output folder was not created on the way.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// The log is 100000 one-byte commands. Positions may not go backwards, and the last call must
// report the full size, so a progress display reaches its end.
TEST_F(GymFiles, ProcessEventsIsCalledDuringLongLogs) {
  Bytes longLog(100000, 0);
  testsupport::WriteFile(dir / "long.gym", longLog);
  TGymFormat gym;
  std::size_t calls = 0, lastPosition = 0;
  gym.ProcessEvents = [&](std::size_t position, std::size_t size) {
    ++calls;
    EXPECT_GE(position, lastPosition);
    EXPECT_EQ(size, longLog.size());
    lastPosition = position;
  };
  EXPECT_EQ(gym.Convert(dir / "long.gym"), 0);
  EXPECT_GT(calls, 10u);
  EXPECT_EQ(lastPosition, longLog.size());
}

// The log has 14001 commands, so calls are due at indexes 4095, 8191 and 12287. These fall in the
// first DAC run, among the frame ends and in the last DAC run, at bytes 12285, 24193 and 32861;
// the closing call reports 38003.
TEST_F(GymFiles, ProcessEventsComesAtEveryFourThousandNinetySixthCommandThroughDacRuns) {
  // Runs of DAC writes on both ports, broken by an FM write and by frame ends; without the
  // DAC option the runs are passed over and with it they are taken in a tight loop, but either
  // way the calls must still come at the same commands.
  Bytes log;
  std::vector<std::size_t> starts;  // where each command begins
  const auto put = [&](std::initializer_list<std::uint8_t> command) {
    starts.push_back(log.size());
    log.insert(log.end(), command);
  };
  for (int i = 0; i < 5000; ++i) put({1, 0x2A, static_cast<std::uint8_t>(i)});
  put({1, 0xB4, 0xC0});
  // Both arms are std::uint8_t because a choice between plain int literals would be an int, and
  // narrowing it inside the braces does not compile. Every seventh write goes to 0x2B, which
  // breaks up the run of 0x2A.
  for (int i = 0; i < 3000; ++i) put({2, i % 7 == 0 ? std::uint8_t{0x2B} : std::uint8_t{0x2A}, 0x80});
  for (int i = 0; i < 2000; ++i) put({0});
  for (int i = 0; i < 4000; ++i) put({1, 0x2A, 0x40});
  testsupport::WriteFile(dir / "dac.gym", log);
  for (const bool dac : {false, true}) {
    SCOPED_TRACE(dac ? "with the DAC" : "without the DAC");
    TGymFormat gym({.DacToWave = dac});
    std::vector<std::size_t> positions;
    gym.ProcessEvents = [&](std::size_t position, std::size_t) { positions.push_back(position); };
    ASSERT_EQ(gym.Convert(dir / "dac.gym"), 0) << gym.LastError;
    std::vector<std::size_t> expected;
    // The count is of commands, not bytes, and the position reported is where the 4096th command
    // begins, not where it ends.
    for (std::size_t command = 4095; command < starts.size(); command += 4096) expected.push_back(starts[command]);
    expected.push_back(log.size());  // the closing call
    EXPECT_EQ(positions, expected);
  }
}

}  // namespace

namespace {

// The comparison is byte for byte, so a change to make_demo.py that alters its output needs
// demo.gym regenerated with it. The script's errors are sent to the captured output to show up in
// the failure message.
TEST(DemoLog, TheCommittedDemoIsWhatItsScriptWrites) {
  if (testsupport::Run("command -v /usr/bin/python3 >/dev/null").Status != 0) GTEST_SKIP() << "no python3";
  testsupport::TempDir dir;
  const std::string source = VOXLANE_SOURCE_DIR;
  const testsupport::CommandResult r = testsupport::Run(
      "/usr/bin/python3 " + testsupport::ShellQuote(source + "/examples/make_demo.py") + " " +
      testsupport::ShellQuote((dir / "demo.gym").string()) + " 2>&1");
  ASSERT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(testsupport::ReadFile(dir / "demo.gym"), testsupport::ReadFile(source + "/examples/demo.gym"));
}

}  // namespace

namespace {

// Frames 1 and 2 hold a note; frame 3 keys it off, frame 4 on again, then frame 5. The GYMX
// loop start is frame 2.
Bytes LoopedLog(std::uint32_t loopStart) {
  // The loop start counts finished frames: with 2, the loop begins after the second frame end and
  // covers frames 3 to 5, from the key off to the end of the log.
  Bytes log = GymxHeader("Looped", loopStart, 0);
  const Bytes notes = MiddleCWrites();
  log.insert(log.end(), notes.begin(), notes.end());
  log.insert(log.end(), {0, 0, 1, 0x28, 0x00, 0, 1, 0x28, 0xF0, 0, 0});
  return log;
}

// Notes and markers of a converted log, with their ticks.
std::vector<SmfEvent> NotesAndMarkers(const Parsed& p) {
  std::vector<SmfEvent> kept;
  // The mask 0xE0 leaves 0x80 for status bytes 0x80 to 0x9F, which are note off and note on of any
  // channel. Program and controller events fall out. Data[1] tells markers (0x06) from other meta
  // events.
  for (const SmfEvent& e : p.Events)
    if ((e.Data[0] & 0xE0) == 0x80 || (e.Data[0] == 0xFF && e.Data[1] == 0x06)) kept.push_back(e);
  return kept;
}

// The ticks hold for bar length 192 and loop start 2: frame 2 is at tick 3 and frame 5 at tick 8,
// each plus one.
const SmfEvent kLoopStartMark = {4, {0xFF, 0x06, 9, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}};
const SmfEvent kLoopEndMark = {9, {0xFF, 0x06, 7, 'l', 'o', 'o', 'p', 'E', 'n', 'd'}};

// The note keyed on in frame 4 is still held when the first pass ends. No note off is put at the
// seam, so it sounds into the second pass until the repeated key off in frame 6, tick 9 plus one.
// The note of the second pass is then ended by the finish at 15.
TEST(GymLoops, TheLoopIsPlayedAgainAfterTheFirstPassAndMarked) {
  TGymFormat gym({.BarLength = 192});  // frames 1..8 give ticks 1, 3, 4, 6, 8, 9, 11, 12
  const Parsed once = Convert(gym, LoopedLog(2));
  EXPECT_EQ(once.End, 8u + 3);
  EXPECT_TRUE(std::none_of(once.Events.begin(), once.Events.end(),
                           [](const SmfEvent& e) { return e.Data[0] == 0xFF && e.Data[1] == 0x06; }));

  TGymFormat looped({.BarLength = 192, .LoopPasses = 2});
  const Parsed twice = Convert(looped, LoopedLog(2));
  // The loop's three frames again: 8 frames in all.
  EXPECT_EQ(twice.End, 12u + 3);
  const std::vector<SmfEvent> expected = {
      {2, {0x90, 60, 127}},  kLoopStartMark,  // the marks go after the tick's own events
      {5, {0x80, 60, 0}},    {7, {0x90, 60, 127}}, kLoopEndMark,
      {10, {0x80, 60, 0}},   {12, {0x90, 60, 127}}, {15, {0x80, 60, 0}}};
  EXPECT_EQ(NotesAndMarkers(twice), expected);
}

TEST(GymLoops, OnePassIsMarkedButNotLengthened) {
  TGymFormat gym({.BarLength = 192, .LoopPasses = 1});
  const Parsed p = Convert(gym, LoopedLog(2));
  EXPECT_EQ(p.End, 8u + 3);
  const std::vector<SmfEvent> expected = {{2, {0x90, 60, 127}}, kLoopStartMark, {5, {0x80, 60, 0}},
                                          {7, {0x90, 60, 127}}, kLoopEndMark, {11, {0x80, 60, 0}}};
  EXPECT_EQ(NotesAndMarkers(p), expected);
}

// Loop starts that name no loop: the log plays once, unmarked, as without the option.
TEST(GymLoops, NoLoopPlaysOnceWithoutMarks) {
  TGymFormat plain({.BarLength = 192});
  TGymFormat looped({.BarLength = 192, .LoopPasses = 3});
  // The log has five frames. Zero means no loop, 5 leaves no frame after the loop start, and 6 and
  // 1000 lie past the end.
  for (const std::uint32_t start : {0u, 5u, 6u, 1000u}) {
    EXPECT_EQ(looped.ConvertImage(LoopedLog(start), false).Mid, plain.ConvertImage(LoopedLog(start), false).Mid)
        << start;
  }
  // A log without a header has no loop either.
  Bytes bare = MiddleCWrites();
  bare.insert(bare.end(), {0, 0, 0});
  EXPECT_EQ(looped.ConvertImage(bare, false).Mid, plain.ConvertImage(bare, false).Mid);
}

TEST(GymLoops, TheWaveFollowsThePasses) {
  // The DAC on, one sample in each of five frames; the loop starts after frame 2.
  Bytes log = GymxHeader("", 2, 0);
  log.insert(log.end(), {1, 0x2B, 0x80});
  for (int f = 0; f < 5; ++f) {
    for (std::uint8_t i = 0; i < 8; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(0x40 + 16 * i)});
    log.push_back(0);
  }
  const Bytes once = TGymFormat({.DacToWave = true, .BarLength = 192}).ConvertImage(log, false).Wav;
  const Bytes twice = TGymFormat({.DacToWave = true, .BarLength = 192, .LoopPasses = 2}).ConvertImage(log, false).Wav;
  // Must stop the test when the wave is empty, since the comparison below steps 44 bytes in from
  // the start and 546 back from the end. It leaves out the header, whose sizes differ, and the
  // finish, which comes later in the longer wave.
  ASSERT_FALSE(once.empty());
  // Three more frames, each one tick advance of 273 16-bit samples.
  EXPECT_EQ(twice.size() - once.size(), 3u * 273 * 2);
  // The first pass is unchanged.
  EXPECT_TRUE(std::equal(once.begin() + 44, once.end() - 273 * 2, twice.begin() + 44));
}

// The log itself is 2160000 frames, ten hours at 60 a second and within a day, so it is the
// repeats that go over the limit. The length has to be worked out with the passes included.
TEST(GymLoops, ASongLongerThanADayIsRefused) {
  // 10 hours of frames, the loop from the first: three passes would be 30 hours.
  Bytes log = GymxHeader("", 1, 0);
  log.insert(log.end(), std::size_t{10} * 60 * 60 * 60, 0);
  TGymFormat gym({.LoopPasses = 3});
  EXPECT_THROW(gym.ConvertImage(log, false), EVoxlaneError);
}

// The title is written twice, as a text (0x01) and as a track name (0x03). The game name sits at
// offset 36, right after the 32 title bytes, and its length is 6 for "Game: " plus 15, which makes
// 21. Header fields left at zero give no event.
TEST(GymTags, TheHeaderTextsFollowTheTitle) {
  Bytes log = GymxHeader("Town", 0, 0);
  const std::string game = "Shining Force 2";
  std::memcpy(log.data() + 36, game.data(), game.size());
  TGymFormat gym({.Tags = true});
  const Parsed p = Convert(gym, log);
  const std::vector<SmfEvent> expected = {{0, {0xFF, 0x01, 4, 'T', 'o', 'w', 'n'}},
                                          {0, {0xFF, 0x03, 4, 'T', 'o', 'w', 'n'}},
                                          {0, {0xFF, 0x01, 21, 'G', 'a', 'm', 'e', ':', ' ', 'S', 'h', 'i', 'n', 'i',
                                               'n', 'g', ' ', 'F', 'o', 'r', 'c', 'e', ' ', '2'}}};
  EXPECT_EQ(p.Events, expected);
}

}  // namespace
