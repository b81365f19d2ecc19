// The song's own SoundFont: programs found in the MIDI events, root keys, loops, release, players
#include "soundfont/VoiceFontU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "TestSupport.h"
#include "gym/GymUnit.h"

using Bytes = std::vector<std::uint8_t>;

TEST(VoiceFont, ProgramsComeFromTheChannelsBankAndProgramChanges) {
  TSmf smf;
  smf.PutControlChange(0, 0, 0, 124);
  smf.PutControlChange(0, 0, 32, 1);
  smf.PutProgramChange(0, 0, 5);
  smf.PutNoteOn(1, 0, 40, 127);
  smf.PutNoteOn(2, 0, 70, 127);
  smf.PutNoteOn(3, 0, 55, 0);          // a note-off written as a note-on: not a key played
  smf.PutProgramChange(0, 7, 3);       // PSG tone channel, bank 0
  smf.PutNoteOn(4, 7, 60, 127);
  smf.PutProgramChange(0, 15, 9);      // the noise channel
  smf.PutProgramChange(0, 9, 0);       // the drum channel has its own kit
  smf.PutNoteOn(5, 9, 36, 127);
  const std::vector<TFontProgram> p = TVoiceFont::ProgramsOf(smf);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].Bank, 124);
  EXPECT_EQ(p[0].Program, 5);
  EXPECT_EQ(p[0].Source, TFontProgram::TSource::kFm);
  EXPECT_EQ(p[0].LowKey, 40);
  EXPECT_EQ(p[0].HighKey, 70);
  EXPECT_EQ(p[1].Bank, 0);
  EXPECT_EQ(p[1].Source, TFontProgram::TSource::kPsgTone);
  EXPECT_EQ(p[1].LowKey, 60);
  EXPECT_EQ(p[2].Source, TFontProgram::TSource::kPsgNoise);
  EXPECT_GT(p[2].LowKey, p[2].HighKey);  // selected, never played
}

TEST(VoiceFont, OneRootKeyPerOctaveOfThePlayedRange) {
  struct TCase {
    std::uint8_t Low, High;
    std::vector<std::uint8_t> Roots;
  };
  for (const TCase& c : {TCase{60, 60, {60}}, TCase{127, 0, {60}}, TCase{48, 59, {54}}, TCase{48, 60, {51, 57}},
                         TCase{36, 71, {42, 54, 66}}}) {
    SCOPED_TRACE(testing::Message() << int{c.Low} << "-" << int{c.High});
    EXPECT_EQ(TVoiceFont::RootKeys(c.Low, c.High), c.Roots);
  }
  EXPECT_EQ(TVoiceFont::RootKeys(0, 127).size(), 11u);
}

TEST(VoiceFont, ReleaseFollowsTheSlowestCarriersRate) {
  TFmVoice v;
  v.Algorithm = 0;  // operator 4 alone is heard
  const std::uint16_t a4 = TVoiceRender::FmPitch(440.0);
  std::int16_t previous = 32767;
  for (std::uint8_t rr = 1; rr <= 15; ++rr) {
    v.Op[3].Rr = rr;
    const std::int16_t tc = TVoiceFont::ReleaseTimecents(v, a4);
    EXPECT_LT(tc, previous) << int{rr};
    previous = tc;
  }
  // A modulator's slow release is not heard after the note-off.
  v.Op[3].Rr = 7;
  const std::int16_t carrier = TVoiceFont::ReleaseTimecents(v, a4);
  v.Op[0].Rr = 1;
  EXPECT_EQ(TVoiceFont::ReleaseTimecents(v, a4), carrier);
}

TEST(VoiceFont, TheReleaseLastsAsLongAsTheEmulatedChipsRelease) {
  // One carrier, its modulators silent; the time for the emulator's note to fall 40 dB
  // after the key-off against the same fall of the SoundFont's release (100 dB long).
  for (std::uint8_t rr : {5, 7, 9, 11}) {
    SCOPED_TRACE(int{rr});
    TVoiceRenderJob job;
    job.Voice.Algorithm = 0;
    for (TFmOperator& op : job.Voice.Op) {
      op.Ar = 31;
      op.Mul = 1;
      op.Tl = 127;
      op.Rr = rr;
    }
    job.Voice.Op[3].Tl = 0;
    job.FrequencyHz = 440.0;
    job.HoldSamples = 44100 / 4;
    job.ReleaseSamples = 6 * 44100;
    const std::vector<std::int16_t> pcm = TVoiceRender::Render(job);
    constexpr std::size_t kWindow = 441;
    const auto level = [&](std::size_t at) {
      double sum = 0;
      for (std::size_t i = at; i < at + kWindow; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
      return 10 * std::log10(sum / kWindow + 1e-9);
    };
    const double held = level(job.HoldSamples - kWindow);
    std::size_t at = job.HoldSamples;
    while (at + kWindow < pcm.size() && level(at) > held - 40.0) at += kWindow;
    const double chip = static_cast<double>(at - job.HoldSamples) / 44100.0;
    const double font = 0.4 * std::exp2(TVoiceFont::ReleaseTimecents(job.Voice, TVoiceRender::FmPitch(440.0)) / 1200.0);
    EXPECT_NEAR(font, chip, 0.25 * chip + 0.01);
  }
}

TEST(VoiceFont, AHeldToneLoopsWholePeriodsAndADecayIsKeptUnlooped) {
  constexpr double kPeriod = 44100.0 / 441.0;  // 100 samples
  TSf2Sample held;
  for (int i = 0; i < 44100; ++i)
    held.Pcm.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * i / kPeriod + 0.3)));
  ShapeSample(held, kPeriod);
  ASSERT_TRUE(held.Loop);
  const std::size_t length = held.LoopEnd - held.LoopStart;
  EXPECT_EQ(length % 100, 0u);
  EXPECT_GE(length, 4410u);
  EXPECT_LT(held.Pcm[held.LoopStart - 1], 0);
  EXPECT_GE(held.Pcm[held.LoopStart], 0);
  EXPECT_GE(held.Pcm.size(), held.LoopEnd + 8);

  TSf2Sample dying;
  for (int i = 0; i < 3 * 44100; ++i)
    dying.Pcm.push_back(static_cast<std::int16_t>(20000 * std::exp(-i / 4410.0) * std::sin(2 * std::numbers::pi * i / kPeriod)));
  ShapeSample(dying, kPeriod);
  EXPECT_FALSE(dying.Loop);
  EXPECT_LT(dying.Pcm.size(), 3u * 44100);  // the silent tail is cut
  EXPECT_GT(dying.Pcm.size(), 44100u / 2);
  EXPECT_EQ(dying.Pcm.back(), 0);           // faded, no click
}

namespace {

std::string Command(std::initializer_list<std::string> words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// (bank, program) of every preset of a SoundFont.
std::vector<std::pair<int, int>> Presets(const Bytes& f) {
  const std::string text(f.begin(), f.end());
  const std::size_t at = text.find("phdr");
  std::vector<std::pair<int, int>> out;
  if (at == std::string::npos) return out;
  const std::size_t size = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16;
  for (std::size_t p = at + 8; p + 38 <= at + 8 + size - 38; p += 38)
    out.emplace_back(f[p + 22] | f[p + 23] << 8, f[p + 20] | f[p + 21] << 8);
  return out;
}

}  // namespace

TEST(VoiceFontPlayers, FluidsynthLoadsTheFontAndPlaysEveryProgramWithoutComplaint) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  const std::filesystem::path corpus = VOXLANE_CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "sf2_town.gym")) GTEST_SKIP() << "no corpus";
  testsupport::TempDir dir;
  struct TCase {
    const char* Options;
    int Bank;  // what the MIDI's bank select gives in fluidsynth's default mode
  };
  for (const TCase c : {TCase{"--soundfont", 0}, TCase{"--soundfont --extra-mode", 124}, TCase{"--soundfont --drums", 0}}) {
    SCOPED_TRACE(c.Options);
    const std::string d = testsupport::ShellQuote(dir.Path().string());
    testsupport::CommandResult r = testsupport::Run(
        Command({VOXLANE_EXE, "-q -o", d, c.Options, testsupport::ShellQuote((corpus / "sf2_town.gym").string())}));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::filesystem::path sf2 = dir / "sf2_town.sf2", mid = dir / "sf2_town.mid", out = dir / "out.wav";
    ASSERT_TRUE(std::filesystem::exists(sf2));
    const std::vector<std::pair<int, int>> presets = Presets(testsupport::ReadFile(sf2));
    ASSERT_GE(presets.size(), 10u);
    for (const auto& [bank, program] : presets) {
      if (bank == 128 || (bank == 0 && program == 0)) continue;  // the drum kit, the start-up preset
      EXPECT_EQ(bank, c.Bank) << program;
    }

    r = testsupport::Run(Command({"fluidsynth -ni -R 0 -C 0 -r 44100 -O s16 -T wav -F", testsupport::ShellQuote(out.string()),
                                  testsupport::ShellQuote(sf2.string()), testsupport::ShellQuote(mid.string()), "2>&1"}));
    ASSERT_EQ(r.Status, 0) << r.Output;
    // Start-up complaints about channels the song leaves unused are expected; nothing else.
    std::vector<testsupport::SmfEvent> events;
    std::uint32_t end = 0;
    ASSERT_TRUE(testsupport::ParseSmf(testsupport::ReadFile(mid), events, end));
    std::set<int> playing;
    for (const auto& e : events)
      if ((e.Data[0] & 0xF0) == 0x90) playing.insert(e.Data[0] & 0x0F);
    ASSERT_FALSE(playing.empty());
    for (const std::string& line : testsupport::Lines(r.Output)) {
      if (line.find("warning") == std::string::npos && line.find("error") == std::string::npos) continue;
      EXPECT_NE(line.find("No preset found on channel "), std::string::npos) << line;
      for (int ch : playing) EXPECT_EQ(line.find("channel " + std::to_string(ch) + " "), std::string::npos) << line;
    }
    const Bytes wav = testsupport::ReadFile(out);
    ASSERT_GT(wav.size(), 44100u * 4 * 10);
    std::size_t loud = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
      loud += std::abs(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8)) > 300;
    EXPECT_GT(loud, wav.size() / 100);  // it sounds
  }
}

TEST(VoiceFont, AFontWithoutProgramsIsNoFileAndTheDefaultWritesNone) {
  // Only PSG tone writes: one program, the PSG preset.
  Bytes log;
  log.insert(log.end(), {3, 0x8E, 3, 0x0F, 3, 0x90});
  for (int f = 0; f < 30; ++f) log.push_back(0);
  TGymFormat gym;
  EXPECT_TRUE(gym.ConvertImage(log, false).Sf2.empty());
  gym.OptSoundFont = true;
  gym.OptProgramChange = true;
  const TConversionImages images = gym.ConvertImage(log, false);
  const std::vector<std::pair<int, int>> presets = Presets(images.Sf2);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0], (std::pair<int, int>{0, 0}));
  // The MIDI file is the one --program-change gives: the font adds nothing to it.
  TGymFormat plain;
  plain.OptProgramChange = true;
  EXPECT_EQ(images.Mid, plain.ConvertImage(log, false).Mid);
  // A log of nothing but waits selects no program, so no font is written.
  EXPECT_TRUE(gym.ConvertImage(Bytes(30, 0), false).Sf2.empty());
}
