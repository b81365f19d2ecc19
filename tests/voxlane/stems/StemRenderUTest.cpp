// Tests of the stems: each channel alone as libgme plays it, and their files
#include "stems/StemRenderU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "TestSupport.h"
#include "soundfont/GmeLibraryU.h"
#include "ui/CliRun.h"

using testsupport::Bytes;

namespace {

constexpr std::size_t kFrame = TStemRender::kFramesPerFrame;

void Fm(Bytes& log, std::uint8_t reg, std::uint8_t value) { log.insert(log.end(), {1, reg, value}); }
void Psg(Bytes& log, std::uint8_t value) { log.insert(log.end(), {3, value}); }
void Frames(Bytes& log, int n) { log.insert(log.end(), static_cast<std::size_t>(n), 0); }

// An FM channel (0-2) as a plain sine of operator 4, or with every operator at total level
// 127, which the chip plays as nothing.
void FmVoice(Bytes& log, std::uint8_t ch, bool audible) {
  Fm(log, 0xB0 + ch, 0x07);  // algorithm 7: all four operators heard
  for (std::uint8_t op = 0; op < 4; ++op) {
    const auto r = static_cast<std::uint8_t>(4 * op + ch);
    Fm(log, 0x30 + r, 0x01);                        // multiple 1
    Fm(log, 0x40 + r, audible && op == 3 ? 0 : 0x7F);  // total level
    Fm(log, 0x50 + r, 0x1F);                        // fastest attack
    Fm(log, 0x60 + r, 0);
    Fm(log, 0x70 + r, 0);
    Fm(log, 0x80 + r, 0x0F);
  }
  Fm(log, 0xB4 + ch, 0xC0);  // both speakers
  Fm(log, 0xA4 + ch, 0x22);  // block 4
  Fm(log, 0xA0 + ch, 0x69);
}

// Half a second of PSG tone 1 alone, then half a second of FM 1 alone; FM 2 keyed on
// throughout at total level 127; the noise never given a level.
Bytes PsgThenFm() {
  Bytes log;
  FmVoice(log, 0, true);
  FmVoice(log, 1, false);
  Fm(log, 0x28, 0xF1);  // FM 2 on
  Psg(log, 0x8E);       // tone 1 period 0xFE
  Psg(log, 0x0F);
  Psg(log, 0x90);  // tone 1 attenuation 0
  Frames(log, 30);
  Psg(log, 0x9F);
  Fm(log, 0x28, 0xF0);  // FM 1 on
  Frames(log, 30);
  return log;
}

double Energy(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  return std::accumulate(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to), 0.0,
                         [](double a, std::int16_t v) { return a + double(v) * v; });
}

}  // namespace

TEST(StemRender, EachStemHoldsOnlyItsChannelAndSilentChannelsGiveNone) {
  const Bytes log = PsgThenFm();
  const std::vector<TStem> stems = TStemRender::Render(log, {}, 2);
  // FM 2 is keyed on but plays nothing; it is rendered and dropped.
  ASSERT_EQ(stems.size(), 2u);
  EXPECT_EQ(stems[0].Channel, TStemChannel::kFm1);
  EXPECT_EQ(stems[1].Channel, TStemChannel::kPsg1);
  const std::size_t half = 30 * kFrame * 2;
  for (const TStem& s : stems) ASSERT_EQ(s.Samples.size(), 2 * half);
  const std::vector<std::int16_t>& fm = stems[0].Samples;
  const std::vector<std::int16_t>& psg = stems[1].Samples;
  // Where only the PSG plays, the FM stem is silence itself.
  EXPECT_TRUE(std::all_of(fm.begin(), fm.begin() + static_cast<std::ptrdiff_t>(half), [](std::int16_t v) { return v == 0; }));
  EXPECT_GT(Energy(fm, half, 2 * half), 1e9);
  // The key-on of frame 30 sounds where the MIDI file puts it: at 30 frames, give or take
  // the emulator's own delay of a few samples (6 here, 0.14 ms).
  const auto onset = static_cast<std::size_t>(
      std::find_if(fm.begin(), fm.end(), [](std::int16_t v) { return v != 0; }) - fm.begin());
  EXPECT_GE(onset, half);
  EXPECT_LT(onset, half + 2 * 16);
  EXPECT_GT(Energy(psg, 0, half), 1e9);
  // The PSG stem only dies away where the FM plays (the output filter's tail).
  EXPECT_LT(Energy(psg, half + 2 * kFrame * 2, 2 * half), 1e-4 * Energy(psg, 0, half));
}

TEST(StemRender, EveryStemLastsTheLoopsPasses) {
  // Three frames, the loop from the second, played twice: 3 + 2 frames.
  Bytes log = {3, 0x8E, 3, 0x0F, 3, 0x90};
  Frames(log, 3);
  TGymLoopPlan loop;
  loop.Loops = true;
  loop.FrameCount = 3;
  loop.LoopFrame = 1;
  loop.LoopOffset = 7;
  loop.Passes = 2;
  const std::vector<TStem> stems = TStemRender::Render(log, loop, 1);
  ASSERT_EQ(stems.size(), 1u);
  EXPECT_EQ(stems[0].Samples.size(), 5 * kFrame * 2);
  EXPECT_TRUE(TStemRender::Render(Bytes{3, 0x90}, {}, 1).empty()) << "no frame: no length, no stem";
}

namespace {

const char* kRefusal = "not this log";
const TGmeLibrary kRefuses{[](const void*, long, Music_Emu**, int) -> gme_err_t { return kRefusal; },
                           [](Music_Emu*) {},
                           [](Music_Emu*, int) {},
                           [](Music_Emu*, int) -> gme_err_t { return nullptr; },
                           [](Music_Emu*, int, short*) -> gme_err_t { return nullptr; }};

struct TSubstitute {
  explicit TSubstitute(const TGmeLibrary& l) { TGmeLibrary::Substitute(&l); }
  ~TSubstitute() { TGmeLibrary::Substitute(nullptr); }
};

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(StemRender, TheCommandLineWritesTheStemsBesideTheMidiFileReadableBySoxi) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "song.gym", PsgThenFm());
  const CliRun r = RunCli({"-q", "--stems", (dir / "song.gym").string()});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"song.fm1.wav", "song.gym", "song.mid", "song.psg1.wav"}));
  if (testsupport::Run("command -v soxi >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "soxi is not installed";
  for (const char* name : {"song.fm1.wav", "song.psg1.wav"}) {
    const std::string f = testsupport::ShellQuote((dir / name).string());
    EXPECT_EQ(testsupport::Run("soxi -r " + f).Output, "44100\n") << name;
    EXPECT_EQ(testsupport::Run("soxi -c " + f).Output, "2\n") << name;
    EXPECT_EQ(testsupport::Run("soxi -b " + f).Output, "16\n") << name;
    EXPECT_EQ(testsupport::Run("soxi -s " + f).Output, std::to_string(60 * kFrame) + "\n") << name;
  }
}

TEST(StemRender, ALogTheEmulatorRefusesFailsTheConversionAndWritesNothing) {
  testsupport::TempDir dir;
  const std::filesystem::path in = dir / "in", out = dir / "out";
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  testsupport::WriteFile(in / "song.gym", PsgThenFm());
  const TSubstitute substitute(kRefuses);
  const CliRun r = RunCli({"-q", "--stems", "-o", out.string(), (in / "song.gym").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE((r.Out + r.Err).find("libgme could not play the log for the stems: not this log"), std::string::npos)
      << r.Out << r.Err;
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST(StemRender, TheStemsStartAtTheLogsFirstFrameWhateverClockTheMidiFileUses) {
  // The MIDI file's time 0 is the first frame's start under every clock, the found tempo's
  // pickup included; the stems must not move with the clock.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "song.gym", PsgThenFm());
  std::vector<Bytes> fm1;
  for (const std::vector<std::string>& clock :
       {std::vector<std::string>{}, {"--tempo", "auto"}, {"--bpm", "97.5"}, {"--bar-length", "7"}}) {
    const std::filesystem::path out = dir / ("out" + std::to_string(fm1.size()));
    std::filesystem::create_directories(out);
    std::vector<std::string> args = {"-q", "--stems", "-o", out.string()};
    args.insert(args.end(), clock.begin(), clock.end());
    args.push_back((dir / "song.gym").string());
    const CliRun r = RunCli(args);
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    fm1.push_back(testsupport::ReadFile(out / "song.fm1.wav"));
  }
  for (std::size_t i = 1; i < fm1.size(); ++i) EXPECT_EQ(fm1[i], fm1[0]) << i;
}
