// The song's own SoundFont: programs found in the MIDI events, root keys, loops, release, players
#include "soundfont/VoiceFontU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "TestSupport.h"
#include "gym/GymUnit.h"
#include "soundfont/GmeLibraryU.h"
#include "ui/CliRun.h"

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

TEST(VoiceFont, AHeldToneShorterThanItsBestLoopStillLoops) {
  // The PSG's square at key 75 (622 Hz, 70.97 samples a period) rendered for 20480 samples,
  // as its renderings stop once they suffice, and other lengths about it: the loop nearest to
  // whole periods within half a second lay past the rendering's end for some, and the sample
  // was left unlooped, silent after 0.46 s of a held note.
  for (const std::size_t size : {20480u, 16384u, 22050u, 8192u}) {
    constexpr double kPeriod = 44100.0 / (3579545.0 / 32.0 / 180.0);
    TSf2Sample held;
    for (std::size_t i = 0; i < size; ++i)
      held.Pcm.push_back(static_cast<std::int16_t>(std::fmod(i + 0.5, kPeriod) < kPeriod / 2 ? 6000 : -6000));
    ShapeSample(held, kPeriod);
    ASSERT_TRUE(held.Loop) << size;
    EXPECT_GE(held.LoopStart, 8u) << size;
    EXPECT_GE(held.Pcm.size(), held.LoopEnd + 8) << size;
    const double periods = static_cast<double>(held.LoopEnd - held.LoopStart) / kPeriod;
    EXPECT_NEAR(periods, std::round(periods), 0.02) << size;
  }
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
      // The drum kit, the start-up preset, and the banks of the font's own notes (channel 3's
      // operators, keys the MIDI file cannot name).
      if (bank == 128 || (bank == 0 && program == 0) || bank == 120 || bank == 121) continue;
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
  EXPECT_TRUE(TGymFormat().ConvertImage(log, false).Sf2.empty());
  TGymFormat gym({.ProgramChange = true, .SoundFont = true});
  const TConversionImages images = gym.ConvertImage(log, false);
  const std::vector<std::pair<int, int>> presets = Presets(images.Sf2);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0], (std::pair<int, int>{0, 0}));
  // The MIDI file is the one --program-change gives: the font adds nothing to it.
  TGymFormat plain({.ProgramChange = true});
  EXPECT_EQ(images.Mid, plain.ConvertImage(log, false).Mid);
  // A log of nothing but waits selects no program, so no font is written.
  EXPECT_TRUE(gym.ConvertImage(Bytes(30, 0), false).Sf2.empty());
}

namespace {

double KeyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// The frequency between lowHz and highHz (1 Hz steps) where the settled end of a sound peaks.
double PeakHz(const std::vector<std::int16_t>& pcm, double lowHz, double highHz) {
  const std::size_t n = std::min<std::size_t>(pcm.size(), 16384);
  const std::size_t from = pcm.size() - n;
  double best = 0, bestHz = 0;
  for (double f = lowHz; f <= highHz; f += 1.0) {
    const double w = 2 * std::numbers::pi * f / 44100.0;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
      re += pcm[from + i] * std::cos(w * static_cast<double>(i));
      im += pcm[from + i] * std::sin(w * static_cast<double>(i));
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      bestHz = f;
    }
  }
  return bestHz;
}

TFmVoice Carriers(std::uint8_t mul, std::uint8_t d1r = 0) {
  TFmVoice v;
  v.Algorithm = 7;
  for (TFmOperator& op : v.Op) {
    op.Ar = 31;
    op.D1r = d1r;
    op.Sl = 15;
    op.Rr = 15;
    op.Mul = mul;
  }
  return v;
}

TFontProgram FmProgram(std::uint16_t bank, std::uint8_t low, std::uint8_t high) {
  TFontProgram p;
  p.Bank = bank;
  p.Source = TFontProgram::TSource::kFm;
  p.LowKey = low;
  p.HighKey = high;
  return p;
}

// A player whose every call fails the way a broken libgme would.
const char* kNoPlayer = "no player here";
const TGmeLibrary kOpenFails{
    [](const void*, long, Music_Emu**, int) -> gme_err_t { return kNoPlayer; }, [](Music_Emu*) {},
    [](Music_Emu*, int) {}, [](Music_Emu*, int) -> gme_err_t { return nullptr; },
    [](Music_Emu*, int, short*) -> gme_err_t { return nullptr; }};
Music_Emu* const kFakeEmu = reinterpret_cast<Music_Emu*>(&kNoPlayer);
const TGmeLibrary kPlayFails{
    [](const void*, long, Music_Emu** out, int) -> gme_err_t {
      *out = kFakeEmu;
      return nullptr;
    },
    [](Music_Emu*) {}, [](Music_Emu*, int) {}, [](Music_Emu*, int) -> gme_err_t { return nullptr; },
    [](Music_Emu*, int, short*) -> gme_err_t { return kNoPlayer; }};

struct TSubstitute {
  explicit TSubstitute(const TGmeLibrary& l) { TGmeLibrary::Substitute(&l); }
  ~TSubstitute() { TGmeLibrary::Substitute(nullptr); }
};

}  // namespace

TEST(VoiceFont, EachSampleSoundsItsRootKeyAsTheConversionNamesTheNote) {
  // The conversion writes an FM note an octave up per step of the lowest multiplier; the
  // sample for a root key must then sound that key, or the harmonic its carriers give.
  TFmVoice harmonic = Carriers(1);
  harmonic.Algorithm = 0;  // operator 4 alone heard, at 3 x the channel's pitch
  for (std::size_t k = 0; k < 3; ++k) harmonic.Op[k].Tl = 127;
  harmonic.Op[3].Mul = 3;
  struct TCase {
    TFmVoice Voice;
    double Harmonic;
  };
  for (const TCase& c : {TCase{Carriers(1), 1}, TCase{Carriers(2), 1}, TCase{Carriers(4), 1}, TCase{Carriers(0), 1},
                         TCase{harmonic, 3}}) {
    SCOPED_TRACE(testing::Message() << "mul " << int{c.Voice.Op[3].Mul});
    TStateConv session;
    session.FmVoices = {{.Voice = c.Voice}};
    const TVoiceFont font(session, "t", nullptr);
    const TSf2 sf2 = font.Build({FmProgram(0, 57, 57)});
    ASSERT_EQ(sf2.Samples.size(), 1u);
    const TSf2Sample& s = sf2.Samples[0];
    ASSERT_EQ(s.RootKey, 57);
    const double want = KeyHz(57) * c.Harmonic;
    EXPECT_NEAR(PeakHz(s.Pcm, 50, 1500), want, want * 0.01);
  }
}

TEST(VoiceFont, NoVoiceHoldsMoreThanOneMebibyteOfSamples) {
  // A slow decay never settles, so every root renders to its share of the voice's room.
  TFmVoice slow = Carriers(1, 6);
  slow.Algorithm = 0;  // one carrier: four at full level would clip and hide the decay
  for (std::size_t k = 0; k < 3; ++k) slow.Op[k].Tl = 127;
  TStateConv session;
  session.FmVoices = {{.Voice = slow}};
  const TVoiceFont font(session, "t", nullptr);
  const TSf2 sf2 = font.Build({FmProgram(0, 0, 127)});
  std::size_t bytes = 0;
  for (const TSf2Sample& s : sf2.Samples) bytes += 2 * (s.Pcm.size() + TSf2::kSampleGap);
  EXPECT_EQ(sf2.Samples.size(), 11u);
  EXPECT_LE(bytes, TVoiceFont::kMostVoiceBytes);
  EXPECT_GT(bytes, TVoiceFont::kMostVoiceBytes * 9 / 10);
}

TEST(VoiceFont, AFontThatWouldPass256MiBIsRefusedBeforeAnyRendering) {
  TStateConv session;
  session.FmVoices = {{.Voice = Carriers(1)}};
  const TVoiceFont font(session, "t", nullptr);
  std::vector<TFontProgram> programs;
  for (std::uint16_t bank = 0; bank < 300; ++bank) programs.push_back(FmProgram(bank, 0, 127));
  // Any rendering would fail with the player's own complaint instead.
  const TSubstitute broken(kOpenFails);
  try {
    font.Build(programs);
    FAIL() << "no error";
  } catch (const EVoxlaneError& e) {
    EXPECT_NE(std::string(e.what()).find("256 MiB"), std::string::npos) << e.what();
  }
}

TEST(VoiceFont, APlayerThatCannotOpenOrPlayFailsTheWholeConversionAndWritesNothing) {
  testsupport::TempDir dir;
  const std::filesystem::path in = dir / "in", out = dir / "out";
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  std::filesystem::copy_file(std::filesystem::path(VOXLANE_SOURCE_DIR) / "examples" / "demo.gym", in / "demo.gym");
  const Bytes before = testsupport::ReadFile(in / "demo.gym");
  for (const TGmeLibrary* broken : {&kOpenFails, &kPlayFails}) {
    const TSubstitute substitute(*broken);
    const CliRun r = RunCli({"-q", "-o", out.string(), "--soundfont", "--drums", (in / "demo.gym").string()});
    EXPECT_NE(r.Status, 0);
    EXPECT_NE((r.Out + r.Err).find("the chip emulator could not play a voice for the SoundFont: no player here"), std::string::npos)
        << r.Out << r.Err;
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_EQ(testsupport::ReadFile(in / "demo.gym"), before);
  }
}

namespace {

// The first sample of a SoundFont file's sample data, as 1/100 s levels in dB.
std::vector<double> FirstSampleLevels(const Bytes& f) {
  const std::string text(f.begin(), f.end());
  const std::size_t at = text.find("smpl");
  std::vector<double> db;
  if (at == std::string::npos) return db;
  const std::size_t size = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | static_cast<std::size_t>(f[at + 7]) << 24;
  std::vector<std::int16_t> pcm;
  for (std::size_t p = at + 8; p + 1 < at + 8 + size; p += 2) pcm.push_back(static_cast<std::int16_t>(f[p] | f[p + 1] << 8));
  for (std::size_t i = 0; i + 441 <= pcm.size(); i += 441) {
    double s = 0;
    for (std::size_t j = i; j < i + 441; ++j) s += static_cast<double>(pcm[j]) * pcm[j];
    if (s == 0 && i > 0) break;  // the gap after the first sample
    db.push_back(10 * std::log10(s / 441 + 1e-9));
  }
  return db;
}

// One held note on FM channel 1: one carrier, its modulators silent, with SSG-EG, the LFO and the channel's
// sensitivity as given.
Bytes HeldNote(std::uint8_t d1r, std::uint8_t ssg, std::uint8_t lfo, std::uint8_t amsFms) {
  Bytes log;
  const auto w = [&](std::uint8_t reg, std::uint8_t v) { log.insert(log.end(), {1, reg, v}); };
  w(0x22, lfo);
  for (std::uint8_t o : {0, 4, 8, 12}) {
    w(static_cast<std::uint8_t>(0x30 + o), 0x01);
    w(static_cast<std::uint8_t>(0x40 + o), o == 12 ? 0x00 : 0x7F);
    w(static_cast<std::uint8_t>(0x50 + o), 31);
    w(static_cast<std::uint8_t>(0x60 + o), static_cast<std::uint8_t>(0x80 | d1r));
    w(static_cast<std::uint8_t>(0x70 + o), 0);
    w(static_cast<std::uint8_t>(0x80 + o), 0xFF);
    w(static_cast<std::uint8_t>(0x90 + o), ssg);
  }
  w(0xB0, 0);
  w(0xB4, static_cast<std::uint8_t>(0xC0 | amsFms));
  w(0xA4, 0x22);
  w(0xA0, 0x69);
  w(0x28, 0xF0);
  for (int f = 0; f < 60; ++f) log.push_back(0);
  w(0x28, 0x00);
  for (int f = 0; f < 10; ++f) log.push_back(0);
  return log;
}

}  // namespace

TEST(VoiceFont, TheSamplePlaysTheVoicesSsgEgAndLfo) {
  struct TCase {
    const char* Name;
    Bytes Log;
    bool Swings;  // the level falls and comes back within the held note
  };
  const TCase cases[] = {
      {"decay", HeldNote(20, 0, 0, 0), false},
      {"decay repeated by SSG-EG", HeldNote(20, 0x08, 0, 0), true},
      {"held", HeldNote(0, 0, 0, 0), false},
      {"held, LFO off", HeldNote(0, 0, 0x00, 0x30), false},
      {"held, tremolo", HeldNote(0, 0, 0x08, 0x30), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGymFormat gym({.ProgramChange = true, .SoundFont = true});
    const std::vector<double> db = FirstSampleLevels(gym.ConvertImage(c.Log, false).Sf2);
    ASSERT_GE(db.size(), 5u);
    // A swing: after the level has fallen 6 dB below its peak so far, it climbs 6 dB again.
    bool swings = false;
    double peak = db[0], low = db[0];
    for (double d : db) {
      if (d > peak) peak = d, low = d;
      low = std::min(low, d);
      if (low < peak - 6 && d > low + 6 && d > peak - 60) swings = true;
    }
    EXPECT_EQ(swings, c.Swings);
  }
}

TEST(VoiceFont, OnlyFmInstrumentsPlayExpressionAtTheChipsSteeperLevelSteps) {
  // The conversion writes an FM carrier's level for the chip's 0.75 dB steps, the PSG's for
  // the players' own curve: a PSG instrument with the FM modulator would play 1.5 times too
  // far down.
  TStateConv session;
  session.FmVoices = {{.Voice = Carriers(1)}};
  const TVoiceFont font(session, "t", nullptr);
  TFontProgram psg = FmProgram(0, 60, 60);
  psg.Source = TFontProgram::TSource::kPsgTone;
  psg.Program = 1;
  const TSf2 sf2 = font.Build({FmProgram(0, 60, 60), psg});
  ASSERT_EQ(sf2.Modulators.size(), 2u);
  // Controller 11, concave, falling, to initial attenuation.
  const auto expression = std::find_if(sf2.Modulators[0].begin(), sf2.Modulators[0].end(),
                                       [](const TSf2Modulator& m) { return m.Source == 0x058B; });
  ASSERT_NE(expression, sf2.Modulators[0].end());
  EXPECT_EQ(expression->Destination, 48);
  EXPECT_EQ(expression->Amount, 1440);
  EXPECT_TRUE(sf2.Modulators[1].empty());
}

TEST(VoiceFont, ANoteKeyedOnBeforeItsVoiceIsWrittenPlaysTheVoiceTheChipThenHolds) {
  // The driver keys FM 1 on while its operators are still all zero (attack rate 0: the
  // captured voice cannot sound), then writes the voice within the same note. The note keeps
  // the program it started with, so that program's sample must be the voice the chip plays.
  Bytes log;
  const auto w = [&](std::uint8_t reg, std::uint8_t v) { log.insert(log.end(), {1, reg, v}); };
  // The carriers' levels come first (a modulator's level written later would strike a new
  // note), the rest of the voice a frame after the key-on.
  w(0xB0, 0x07);
  w(0xB4, 0xC0);
  for (std::uint8_t o : {0, 4, 8, 12}) w(static_cast<std::uint8_t>(0x40 + o), o == 12 ? 0x00 : 0x7F);
  w(0xA4, 0x22);
  w(0xA0, 0x69);
  w(0x28, 0xF0);
  log.push_back(0);
  for (std::uint8_t o : {0, 4, 8, 12}) {
    w(static_cast<std::uint8_t>(0x30 + o), 0x01);
    w(static_cast<std::uint8_t>(0x50 + o), 31);
    w(static_cast<std::uint8_t>(0x80 + o), 0x0F);
  }
  for (int f = 0; f < 60; ++f) log.push_back(0);
  w(0x28, 0x00);
  for (int f = 0; f < 10; ++f) log.push_back(0);
  TGymFormat gym({.ProgramChange = true, .SoundFont = true});
  const TConversionImages images = gym.ConvertImage(log, false);
  // Program 0 is the voice captured at the key-on, the one the note plays; program 1, the
  // voice written after it, is selected while the note still sounds.
  ASSERT_EQ(Presets(images.Sf2).size(), 2u);
  const std::vector<double> db = FirstSampleLevels(images.Sf2);
  ASSERT_FALSE(db.empty());
  EXPECT_GT(*std::max_element(db.begin(), db.end()), 40.0);
  // The bank and the MIDI file's notes and programs are those of the conversion without the
  // font; only the expression may differ, which the font's MIDI file takes as the chip hears
  // the carriers.
  TGymFormat plain({.ProgramChange = true});
  const TConversionImages without = plain.ConvertImage(log, false);
  const auto withoutExpression = [](const Bytes& mid) {
    std::vector<testsupport::SmfEvent> events;
    std::uint32_t end = 0;
    EXPECT_TRUE(testsupport::ParseSmf(mid, events, end));
    std::erase_if(events, [](const testsupport::SmfEvent& e) { return e.Data.size() == 3 && (e.Data[0] & 0xF0) == 0xB0 && e.Data[1] == 11; });
    return events;
  };
  EXPECT_EQ(withoutExpression(images.Mid), withoutExpression(without.Mid));
}

// The expressions the MIDI file gives MIDI channel 1, in order.
std::vector<int> ChannelOneExpressions(const Bytes& mid) {
  std::vector<testsupport::SmfEvent> events;
  std::uint32_t end = 0;
  EXPECT_TRUE(testsupport::ParseSmf(mid, events, end));
  std::vector<int> values;
  for (const testsupport::SmfEvent& e : events)
    if (e.Data.size() == 3 && e.Data[0] == 0xB0 && e.Data[1] == 11) values.push_back(e.Data[2]);
  return values;
}

TEST(VoiceFont, TheFontsMidiFileTakesTheLevelTheChipSoundsItsCarriersAt) {
  // The font's samples sound every carrier at level 0 and take the expression for the rest:
  // it must be the chip's. Operator 4 is FM 1's carrier at level 16 (expression 80): its
  // levels are written under the previous voice's algorithm 4, whose carriers' average (32,
  // expression 50) the MIDI file otherwise keeps; and one carrier of four at level 0 with
  // the others silent is 6 dB below all four (100), not the four levels' average (95, 8).
  const auto log = [](std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> voice) {
    Bytes b;
    for (const auto& [reg, value] : voice) b.insert(b.end(), {1, reg, value});
    for (std::uint8_t o : {0, 4, 8, 12}) b.insert(b.end(), {1, static_cast<std::uint8_t>(0x50 + o), 31});
    b.insert(b.end(), {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0});
    b.insert(b.end(), 30, 0);
    return b;
  };
  const struct {
    const char* Name;
    Bytes Log;
    int Plain, Font;
  } cases[] = {
      {"levels before the algorithm", log({{0xB0, 0x04}, {0x48, 47}, {0x4C, 16}, {0xB0, 0x3A}}), 50, 80},
      {"one carrier of four", log({{0xB0, 0x07}, {0x40, 0}, {0x44, 127}, {0x48, 127}, {0x4C, 127}}), 8, 100},
  };
  for (const auto& c : cases) {
    TGymFormat plain({.ProgramChange = true});
    TGymFormat font({.ProgramChange = true, .SoundFont = true});
    const std::vector<int> without = ChannelOneExpressions(plain.ConvertImage(c.Log, false).Mid);
    const std::vector<int> with = ChannelOneExpressions(font.ConvertImage(c.Log, false).Mid);
    ASSERT_FALSE(without.empty()) << c.Name;
    ASSERT_FALSE(with.empty()) << c.Name;
    EXPECT_EQ(without.back(), c.Plain) << c.Name;
    EXPECT_EQ(with.back(), c.Font) << c.Name;
  }
}

TEST(VoiceFont, TheFontsMidiFileHoldsANoteWhoseModulatorTheDriverSweeps) {
  // One key-on, operator 1's level (a modulator under algorithm 0) written every frame: the
  // chip's envelope runs on, so the font's note must not start its sample again each frame.
  Bytes log;
  const auto w = [&](std::uint8_t reg, std::uint8_t v) { log.insert(log.end(), {1, reg, v}); };
  for (std::uint8_t o : {0, 4, 8, 12}) w(static_cast<std::uint8_t>(0x50 + o), 31);
  w(0x4C, 0);
  w(0xA4, 0x22);
  w(0xA0, 0x84);
  w(0x28, 0xF0);
  for (int f = 0; f < 30; ++f) {
    w(0x40, static_cast<std::uint8_t>(20 + f));
    log.push_back(0);
  }
  const auto noteOns = [](const Bytes& mid) {
    std::vector<testsupport::SmfEvent> events;
    std::uint32_t end = 0;
    EXPECT_TRUE(testsupport::ParseSmf(mid, events, end));
    return std::count_if(events.begin(), events.end(), [](const testsupport::SmfEvent& e) {
      return e.Data.size() == 3 && e.Data[0] == 0x90 && e.Data[2] > 0;
    });
  };
  TGymFormat plain({.ProgramChange = true, .Legato = true});
  TGymFormat font({.ProgramChange = true, .Legato = true, .SoundFont = true});
  EXPECT_GT(noteOns(plain.ConvertImage(log, false).Mid), 20);  // the plain file strikes each new voice
  EXPECT_EQ(noteOns(font.ConvertImage(log, false).Mid), 1);
}

