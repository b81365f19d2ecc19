// The song's own SoundFont against the chip: how loud one note plays beside another
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "gym/GymUnit.h"
#include "soundfont/GmeLibraryU.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kRate = 44100;
constexpr std::size_t kNoteFrames = 60;
constexpr std::size_t kGapFrames = 30;

// Writes to FM channel ch (0-2; registers given for the first), then a note of kNoteFrames
// (F-number 1288 in block 3, middle C, as the font renders it) and a rest. Registers past 0xB0's channels (a bank's fourth slot, 0x43, 0xB3) are written as
// given.
Bytes Note(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> voice, std::uint8_t ch = 0) {
  Bytes b;
  for (const auto& [reg, value] : voice) b.insert(b.end(), {1, static_cast<std::uint8_t>((reg & 3) == 3 ? reg : reg + ch), value});
  b.insert(b.end(), {1, static_cast<std::uint8_t>(0xA4 + ch), 0x1D, 1, static_cast<std::uint8_t>(0xA0 + ch), 0x08, 1, 0x28,
                     static_cast<std::uint8_t>(0xF0 | ch)});
  b.insert(b.end(), kNoteFrames, 0);
  b.insert(b.end(), {1, 0x28, ch});
  b.insert(b.end(), kGapFrames, 0);
  return b;
}

// Every operator of FM 1-3 at multiplier 1, the fastest attack, no decay, the fastest release.
Bytes Envelopes() {
  Bytes b;
  for (std::uint8_t ch = 0; ch < 3; ++ch)
    for (std::uint8_t o : {0, 4, 8, 12})
      b.insert(b.end(), {1, static_cast<std::uint8_t>(0x30 + o + ch), 0x01, 1, static_cast<std::uint8_t>(0x50 + o + ch), 0x1F, 1,
                         static_cast<std::uint8_t>(0x60 + o + ch), 0x00, 1, static_cast<std::uint8_t>(0x80 + o + ch), 0x0F,
                         1, static_cast<std::uint8_t>(0xB4 + ch), 0xC0});
  return b;
}

std::vector<double> Mono(const std::vector<short>& stereo) {
  std::vector<double> mono;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) mono.push_back((stereo[i] + stereo[i + 1]) / 2.0);
  return mono;
}

// libgme playing the log, mono.
std::vector<double> ChipPlays(const Bytes& log, double seconds) {
  const TGmeLibrary& gme = TGmeLibrary::Get();
  Music_Emu* emu = nullptr;
  if (gme.OpenData(log.data(), static_cast<long>(log.size()), &emu, kRate) || !emu) return {};
  gme.IgnoreSilence(emu, 1);
  gme.StartTrack(emu, 0);
  std::vector<short> stereo(2 * static_cast<std::size_t>(seconds * kRate));
  gme.Play(emu, static_cast<int>(stereo.size()), stereo.data());
  gme.Delete(emu);
  return Mono(stereo);
}

// fluidsynth playing the MIDI file with the font, mono.
std::vector<double> FontPlays(const TConversionImages& images, const testsupport::TempDir& dir) {
  testsupport::WriteFile(dir / "song.mid", images.Mid);
  testsupport::WriteFile(dir / "song.sf2", images.Sf2);
  const auto q = [&](const char* name) { return testsupport::ShellQuote((dir / name).string()); };
  if (testsupport::Run("fluidsynth -ni -R 0 -C 0 -r 44100 -O s16 -T raw -F " + q("song.raw") + " " + q("song.sf2") + " " +
                       q("song.mid") + " >/dev/null 2>&1")
          .Status != 0)
    return {};
  const Bytes raw = testsupport::ReadFile(dir / "song.raw");
  std::vector<short> stereo;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) stereo.push_back(static_cast<short>(raw[i] | raw[i + 1] << 8));
  return Mono(stereo);
}

// fluidsynth playing the MIDI file and the font that --soundfont makes of a GYM log.
std::vector<double> FontOf(const Bytes& log) {
  TGymFormat gym({.ProgramChange = true, .Legato = true, .SoundFont = true});  // as --soundfont sets them
  const testsupport::TempDir dir;
  return FontPlays(gym.ConvertImage(log, false), dir);
}

// libgme and fluidsynth (with what --soundfont makes of the log) playing it, mono; fails the
// test where either plays nothing.
void PlayBoth(const Bytes& log, double seconds, std::vector<double>& chip, std::vector<double>& font) {
  chip = ChipPlays(log, seconds);
  ASSERT_FALSE(chip.empty());
  font = FontOf(log);
  ASSERT_FALSE(font.empty()) << "fluidsynth played nothing";
}

// libgme knows a GYM log by its GYMX header; this one is all zero but its name.
Bytes GymxHeader() {
  Bytes log(428, 0);
  log[0] = 'G', log[1] = 'Y', log[2] = 'M', log[3] = 'X';
  return log;
}

// The velocities of a channel's note-ons in a one-track MIDI file, in order.
std::vector<int> NoteOnVelocities(const Bytes& mid, std::uint8_t channel) {
  std::vector<int> out;
  std::size_t i = 14 + 8;  // the header chunk, then the track's
  const auto varLen = [&] {
    std::uint32_t v = 0;
    while (i < mid.size()) {
      const std::uint8_t b = mid[i++];
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (i < mid.size()) {
    varLen();
    if (i >= mid.size()) break;
    const std::uint8_t status = mid[i++];
    if (status == 0xFF) {
      ++i;
      i += varLen();
    } else if (status == 0xF0 || status == 0xF7) {
      i += varLen();
    } else if ((status & 0xE0) == 0xC0) {
      i += 1;
    } else {
      if (status == (0x90 | channel) && i + 1 < mid.size() && mid[i + 1] != 0) out.push_back(mid[i + 1]);
      i += 2;
    }
  }
  return out;
}

// A GYMX log of FM 1-3 set as Envelopes() does, then FM 1 as operator 4 alone (algorithm
// 0, the modulators silent) with these writes after, at middle C (F-number 1288, block 3).
Bytes OperatorFourLog(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> voice) {
  Bytes log = GymxHeader();
  const Bytes envelopes = Envelopes();
  log.insert(log.end(), envelopes.begin(), envelopes.end());
  for (const auto& [reg, value] : {std::pair<std::uint8_t, std::uint8_t>{0xB0, 0x00}, {0x40, 127}, {0x44, 127}, {0x48, 127}, {0x4C, 0}})
    log.insert(log.end(), {1, reg, value});
  for (const auto& [reg, value] : voice) log.insert(log.end(), {1, reg, value});
  log.insert(log.end(), {1, 0xA4, 0x1D, 1, 0xA0, 0x08});
  return log;
}

// The level in dB of the middle half of the n-th note (from 0).
double NoteDb(const std::vector<double>& x, int n) {
  const double start = n * (kNoteFrames + kGapFrames) / 60.0;
  const auto a = static_cast<std::size_t>((start + 0.25) * kRate), b = static_cast<std::size_t>((start + 0.75) * kRate);
  double sum = 0;
  for (std::size_t i = a; i < b && i < x.size(); ++i) sum += x[i] * x[i];
  return 10 * std::log10(sum / static_cast<double>(b - a) + 1e-9);
}

TEST(FontBalance, EachNotePlaysBesideTheFirstAsTheChipPlaysIt) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // The first note of each log is operator 4 alone (algorithm 0, the modulators silent), in
  // the middle; the second is as loud on the chip, or as much quieter as said, and must be so
  // in the font.
  const Bytes reference = Note({{0xB0, 0x00}, {0x40, 127}, {0x44, 127}, {0x48, 127}, {0x4C, 0}});
  const struct {
    const char* Name;
    Bytes Second;
    double ChipDb;  // the second note against the first, on the chip
  } cases[] = {
      // The chip sends a channel to one speaker at full level: half the middle's sum.
      {"sent to the left alone", Note({{0xB4, 0x80}}), -6.0},
      // Operator 1 alone of algorithm 7's four carriers.
      {"one carrier of four", Note({{0xB4, 0xC0}, {0xB0, 0x07}, {0x40, 0}, {0x44, 127}, {0x48, 127}, {0x4C, 127}}), 0.0},
      // Level 16 on operator 4, written while algorithm 4 made operator 2 a carrier too.
      {"levels written before the algorithm",
       Note({{0xB0, 0x04}, {0x40, 127}, {0x44, 127}, {0x48, 127}, {0x4C, 16}, {0xB0, 0x00}}), -12.0},
      // Four carriers at one pitch, each at level 47 (35 dB down), in step: 12 dB up again.
      // Rendered at level 0, their sum would clip in the emulator as the chip clips a channel.
      {"four carriers in step", Note({{0xB0, 0x07}, {0x40, 47}, {0x44, 47}, {0x48, 47}, {0x4C, 47}}), -23.2},
      // Operator 4 decaying at rate 4 with key scale 3: the key makes the chip's decay about
      // ten times faster than the rate alone, which the bank's record, its carrier's key
      // scale cleared, does not say.
      {"a carrier's key scale", Note({{0xB0, 0x00}, {0x40, 127}, {0x44, 127}, {0x48, 127}, {0x4C, 0}, {0x5C, 0xDF}, {0x6C, 0x04}, {0x8C, 0xFF}}), -10.3},
      // FM 3's voice, and after it the bank's fourth slot written as a driver clearing every
      // slot does: the records give it to FM 3 (algorithm 7, operator 1 at level 0), the chip
      // has no such channel.
      {"a bank's fourth slot written after the voice",
       Note({{0xB0, 0x00}, {0x40, 127}, {0x44, 127}, {0x48, 127}, {0x4C, 0}, {0xB3, 0xFF}, {0x43, 0x00}}, 2), 0.0},
  };
  for (const auto& c : cases) {
    Bytes log = GymxHeader();
    const Bytes envelopes = Envelopes();
    log.insert(log.end(), envelopes.begin(), envelopes.end());
    log.insert(log.end(), reference.begin(), reference.end());
    log.insert(log.end(), c.Second.begin(), c.Second.end());
    const std::vector<double> chip = ChipPlays(log, 2 * (kNoteFrames + kGapFrames) / 60.0);
    ASSERT_FALSE(chip.empty()) << c.Name;
    const std::vector<double> font = FontOf(log);
    ASSERT_FALSE(font.empty()) << c.Name << ": fluidsynth played nothing";
    const double chipApart = NoteDb(chip, 1) - NoteDb(chip, 0), fontApart = NoteDb(font, 1) - NoteDb(font, 0);
    EXPECT_NEAR(chipApart, c.ChipDb, 1.0) << c.Name << ": the chip itself";
    EXPECT_NEAR(fontApart, chipApart, 1.5) << c.Name << ": the font plays the second note " << fontApart
                                           << " dB beside the first, the chip " << chipApart << " dB";
  }
}

// The level in dB from a to b seconds.
double SpanDb(const std::vector<double>& x, double a, double b) {
  const auto from = static_cast<std::size_t>(a * kRate), to = static_cast<std::size_t>(b * kRate);
  double sum = 0;
  for (std::size_t i = from; i < to && i < x.size(); ++i) sum += x[i] * x[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-9);
}

TEST(FontBalance, ADecayThatPausesOnTheWayDecaysOnInTheFont) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // A song's voice (algorithm 2, feedback 7): operator 4 falls at decay rate 8 to 30 dB down
  // over three seconds, and the sound stays level for half a second on the way, which a
  // rendering judged by its sound alone took for the held tone and looped there.
  Bytes log = GymxHeader();
  const std::uint8_t ops[4][6] = {{0x71, 0x25, 0x1C, 0x04, 0x00, 0x16}, {0x0C, 0x2F, 0x16, 0x06, 0x01, 0x17},
                                  {0x33, 0x25, 0x1D, 0x04, 0x03, 0x16}, {0x01, 0x18, 0x1F, 0x08, 0x00, 0xA6}};
  const std::uint8_t slot[4] = {0, 8, 4, 12};
  for (int k = 0; k < 4; ++k)
    for (int g = 0; g < 6; ++g) log.insert(log.end(), {1, static_cast<std::uint8_t>(0x30 + 0x10 * g + slot[k]), ops[k][g]});
  log.insert(log.end(), {1, 0xB0, 0x3A, 1, 0xB4, 0xC0, 1, 0xA4, 0x1C, 1, 0xA0, 0x46, 1, 0x28, 0xF0});
  log.insert(log.end(), 200, 0);
  log.insert(log.end(), {1, 0x28, 0x00});
  log.insert(log.end(), 30, 0);
  std::vector<double> chip, font;
  ASSERT_NO_FATAL_FAILURE(PlayBoth(log, 230 / 60.0, chip, font));
  const double chipFall = SpanDb(chip, 2.4, 3.0) - SpanDb(chip, 0.1, 0.3);
  const double fontFall = SpanDb(font, 2.4, 3.0) - SpanDb(font, 0.1, 0.3);
  EXPECT_LT(chipFall, -12.0) << "the chip itself";
  EXPECT_NEAR(fontFall, chipFall, 3.0) << "the font's note falls " << fontFall << " dB, the chip's " << chipFall << " dB";
}

TEST(FontBalance, ASecondDecayFallsOnPastTheRendering) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // Operator 4 alone, in eight-second notes, far past the longest rendering.
  const struct {
    const char* Name;
    std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> Voice;
  } cases[] = {
      // At once in its second decay (sustain level 0), at rate 6: about 4 dB a second.
      {"a second decay from the key-on", {{0x6C, 0x06}, {0x7C, 0x06}, {0x8C, 0x0F}}},
      // A slow attack (rate 10) and a slow first decay (rate 4) to 3 dB down, as steady for a
      // second as a second decay, then the second decay at rate 10, some 16 dB a second.
      {"a first decay after a slow attack", {{0x5C, 0x0A}, {0x6C, 0x04}, {0x7C, 0x0A}, {0x8C, 0x1F}}},
  };
  for (const auto& c : cases) {
    Bytes log = OperatorFourLog(c.Voice);
    log.insert(log.end(), {1, 0x28, 0xF0});
    log.insert(log.end(), 480, 0);
    log.insert(log.end(), {1, 0x28, 0x00});
    log.insert(log.end(), 30, 0);
    const std::vector<double> chip = ChipPlays(log, 510 / 60.0);
    ASSERT_FALSE(chip.empty()) << c.Name;
    const std::vector<double> font = FontOf(log);
    ASSERT_FALSE(font.empty()) << c.Name << ": fluidsynth played nothing";
    // Each second from the first on, against the first, within 2 dB, down to 40 dB.
    for (double t = 1.5; t < 7.5; t += 1.0) {
      const double chipFall = SpanDb(chip, t, t + 0.5) - SpanDb(chip, 0.5, 1.0);
      if (chipFall < -40.0) break;
      const double fontFall = SpanDb(font, t, t + 0.5) - SpanDb(font, 0.5, 1.0);
      EXPECT_NEAR(fontFall, chipFall, 2.0) << c.Name << " at " << t << " s: the font's note falls " << fontFall
                                           << " dB, the chip's " << chipFall << " dB";
    }
    EXPECT_LT(SpanDb(chip, 6.5, 7.0) - SpanDb(chip, 0.5, 1.0), -18.0) << c.Name << ": the chip itself";
  }
}

TEST(FontBalance, ALegatoSlideAcrossZonesPlaysOnTheHeldSample) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // Operator 4 falling at decay rate 8, held four seconds, its pitch an octave up for two
  // frames after one second, as a driver's grace note does, without a new key-on. The octave
  // lies in the voice's second zone: a player that starts that zone's sample starts the
  // fall again, twice, where the chip falls on.
  Bytes log = OperatorFourLog({{0x6C, 0x08}, {0x8C, 0xFF}});
  log.insert(log.end(), {1, 0x28, 0xF0});
  log.insert(log.end(), 60, 0);
  log.insert(log.end(), {1, 0xA4, 0x25, 1, 0xA0, 0x08, 0, 0});
  log.insert(log.end(), {1, 0xA4, 0x1D, 1, 0xA0, 0x08});
  log.insert(log.end(), 178, 0);
  log.insert(log.end(), {1, 0x28, 0x00});
  log.insert(log.end(), 30, 0);
  std::vector<double> chip, font;
  ASSERT_NO_FATAL_FAILURE(PlayBoth(log, 270 / 60.0, chip, font));
  EXPECT_LT(SpanDb(chip, 2.5, 3.0) - SpanDb(chip, 0.3, 0.6), -10.0) << "the chip itself";
  // The held key lies three keys under its zone's root, where the sample, and the fall in it,
  // plays a sixth slower: some 2.5 dB less by 2.5 s. Started again, it was 8 to 10 dB off.
  for (const double t : {1.2, 2.0, 2.5}) {
    const double chipFall = SpanDb(chip, t, t + 0.3) - SpanDb(chip, 0.3, 0.6);
    const double fontFall = SpanDb(font, t, t + 0.3) - SpanDb(font, 0.3, 0.6);
    EXPECT_NEAR(fontFall, chipFall, 3.0) << "at " << t << " s the font's note has fallen " << fontFall
                                         << " dB, the chip's " << chipFall << " dB";
  }
}

TEST(FontBalance, ASlowAttackStruckAgainClimbsOnFromWhereItWas) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // Operator 4 at attack rate 10 (some 0.8 s from silence), its release slow (rate 4, about
  // 10 dB a second): six notes of half a second, each after a key-off of one frame. The chip
  // attacks again from where its envelope is, and is at full level from the third note on;
  // a sample started from its beginning climbs from silence every time.
  Bytes log = OperatorFourLog({{0x5C, 0x0A}, {0x8C, 0x04}});
  for (int n = 0; n < 6; ++n) {
    log.insert(log.end(), {1, 0x28, 0xF0});
    log.insert(log.end(), 30, 0);
    log.insert(log.end(), {1, 0x28, 0x00, 0});
  }
  log.insert(log.end(), 30, 0);
  std::vector<double> chip, font;
  ASSERT_NO_FATAL_FAILURE(PlayBoth(log, 220 / 60.0, chip, font));
  // The first tenth of a second of each later note, from its third frame (the MIDI file's
  // ticks put a note's start up to a frame either way), against the end of the third. The
  // player's released note rings on beside the new one at its pitch, in or out of phase: up
  // to 3 dB either way. Started from silence, each note began 5 to 6 dB down.
  const double start = 31 / 60.0, in = 2 / 60.0;
  const double chipRef = SpanDb(chip, 3 * start - 0.2, 3 * start - 0.05), fontRef = SpanDb(font, 3 * start - 0.2, 3 * start - 0.05);
  for (int n = 3; n < 6; ++n) {
    const double chipOn = SpanDb(chip, n * start + in, n * start + in + 0.1) - chipRef;
    const double fontOn = SpanDb(font, n * start + in, n * start + in + 0.1) - fontRef;
    EXPECT_GT(chipOn, -1.5) << "the chip itself, note " << n + 1;
    EXPECT_NEAR(fontOn, chipOn, 3.5) << "note " << n + 1 << " starts " << fontOn << " dB beside the third's end in the font, "
                                     << chipOn << " dB on the chip";
  }
}

TEST(FontBalance, ANoteStruckAgainFindsItsLevelOnEitherClock) {
  // A slow attack (rate 12) in notes of 2 to 7 frames, each struck again after a one-frame
  // key-off, converted on the steady clock and with the tempo found afterwards, which
  // replays on a clock of one tick per frame and moves the notes later: the same notes choose
  // the same starts inside their samples. Timed by the file's first tempo, the second
  // conversion took ticks for 1/96 s and chose earlier starts.
  Bytes log = OperatorFourLog({{0x5C, 0x0C}, {0x8C, 0x04}});
  for (int n = 0; n < 6; ++n) {
    log.insert(log.end(), {1, 0x28, 0xF0});
    log.insert(log.end(), static_cast<std::size_t>(2 + n), 0);
    log.insert(log.end(), {1, 0x28, 0x00, 0});
  }
  log.insert(log.end(), 30, 0);
  const auto velocities = [&](bool tempoAuto) {
    TGymFormat gym({.ProgramChange = true, .Legato = true, .SoundFont = true, .TempoAuto = tempoAuto});
    const TConversionImages images = gym.ConvertImage(log, false);
    return NoteOnVelocities(images.Mid, 0);
  };
  const std::vector<int> steady = velocities(false);
  ASSERT_EQ(steady.size(), 6u);
  EXPECT_NE(steady, std::vector<int>(6, 127)) << "no note started inside its sample";
  EXPECT_EQ(velocities(true), steady);
}

}  // namespace

namespace {

// fluidsynth playing what --soundfont --drums makes of a GYM log.
std::vector<double> FontWithDrumsOf(const Bytes& log) {
  TGymFormat gym({.ProgramChange = true, .Drums = true, .Legato = true, .SoundFont = true});
  const testsupport::TempDir dir;
  return FontPlays(gym.ConvertImage(log, false), dir);
}

// A frame of 133 DAC bytes (about 8 kHz) of a 90 Hz sine at amplitude amp, going on from
// byte n of the sound.
void DacFrame(Bytes& log, double amp, std::size_t& n) {
  for (int i = 0; i < 133; ++i, ++n)
    log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(std::lround(128.0 + amp * std::sin(2 * 3.14159265358979 * 90.0 * static_cast<double>(n) / 7980.0)))});
  log.push_back(0);
}

// The level in dB of frames a to b (from 0, 1/60 s each), lag frames later.
double FramesDb(const std::vector<double>& x, double a, double b, double lag = 0) {
  return SpanDb(x, (a + lag) / 60.0, (b + lag) / 60.0);
}

}  // namespace

TEST(FontBalance, ADrumHitThatFadesWhereItsSampleGoesOnEndsThere) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // One sound struck twice: held for 14 frames, then for 3 frames and on at a 25th of its
  // amplitude (-28 dB) for 8 more, which is not silence, so the second hit lasts 11 frames.
  // The kit plays the longest hit for both; the second's note held the sample's loud part
  // through its quiet tail.
  Bytes log = GymxHeader();
  log.insert(log.end(), {1, 0x2B, 0x80});
  std::size_t n = 0;
  for (int f = 0; f < 14; ++f) DacFrame(log, 100.0, n);
  for (int f = 0; f < 10; ++f) DacFrame(log, 0.0, n);
  n = 0;
  for (int f = 0; f < 3; ++f) DacFrame(log, 100.0, n);
  for (int f = 0; f < 8; ++f) DacFrame(log, 4.0, n);
  for (int f = 0; f < 20; ++f) DacFrame(log, 0.0, n);
  const std::vector<double> chip = ChipPlays(log, 60 / 60.0);
  ASSERT_FALSE(chip.empty());
  const std::vector<double> font = FontWithDrumsOf(log);
  ASSERT_FALSE(font.empty()) << "fluidsynth played nothing";
  // The MIDI file strikes a frame's hits where the frame ends, a frame after the chip.
  const double chipBody = FramesDb(chip, 1, 3), fontBody = FramesDb(font, 1, 3, 1);
  const double chipTail = FramesDb(chip, 24 + 5, 24 + 10) - chipBody;
  const double fontTail = FramesDb(font, 24 + 5, 24 + 10, 1) - fontBody;
  EXPECT_LT(chipTail, -20.0) << "the chip itself";
  EXPECT_LT(fontTail, chipTail + 6.0) << "the second hit's tail plays " << fontTail << " dB beside the first hit in the font, "
                                      << chipTail << " dB on the chip";
}

TEST(FontBalance, TheNoiseSoundsBesideTheToneAndFadesAsTheDriverFadesIt) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // A PSG tone held for 30 frames at attenuation 3, then a white noise hit at attenuation 3
  // that the driver fades 2 steps (4 dB) a frame and silences after 6 frames. With --drums the
  // noise is a drum note, whose key the kit held no sound for; without, the conversion gives
  // the noise no note at all (no data byte gave it a pitch). Either way the font was silent.
  Bytes log = GymxHeader();
  const auto psg = [&](std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) log.insert(log.end(), {3, b});
  };
  psg({0x8E, 0x0F, 0x93});  // tone 1, period 254 (440 Hz), attenuation 3
  log.insert(log.end(), 30, 0);
  psg({0x9F});
  log.insert(log.end(), 10, 0);
  psg({0xE5, 0xF3});
  for (std::uint8_t a : {3, 5, 7, 9, 11, 13}) {
    psg({static_cast<std::uint8_t>(0xF0 | a)});
    log.push_back(0);
  }
  psg({0xFF});
  log.insert(log.end(), 20, 0);
  const std::vector<double> chip = ChipPlays(log, 70 / 60.0);
  ASSERT_FALSE(chip.empty());
  for (const bool drums : {true, false}) {
    SCOPED_TRACE(drums ? "--drums" : "without --drums");
    const std::vector<double> font = drums ? FontWithDrumsOf(log) : FontOf(log);
    ASSERT_FALSE(font.empty()) << "fluidsynth played nothing";
    // The MIDI file's ticks move a frame's start by up to a frame: each side's hit is taken
    // from the first frame within 6 dB of its loudest.
    const auto onset = [&](const std::vector<double>& x) {
      double loudest = -1e9;
      for (int f = 36; f < 56; ++f) loudest = std::max(loudest, FramesDb(x, f, f + 1));
      for (int f = 36; f < 56; ++f)
        if (FramesDb(x, f, f + 1) > loudest - 6.0) return f;
      return 36;
    };
    const int chipAt = onset(chip), fontAt = onset(font);
    const double chipTone = FramesDb(chip, 5, 25), fontTone = FramesDb(font, 5, 25);
    const double chipHit = FramesDb(chip, chipAt, chipAt + 1) - chipTone, fontHit = FramesDb(font, fontAt, fontAt + 1) - fontTone;
    EXPECT_NEAR(fontHit, chipHit, 2.0) << "the noise's first frame beside the tone: " << fontHit << " dB in the font, " << chipHit
                                       << " on the chip";
    // The fade, over the hit's next five frames: the MIDI file's ticks (1/96 s) move each
    // level change by up to half a frame, and the font takes the chip's 2 dB a step where
    // libgme's lowest steps are coarser (2.5 to 3 dB). Held at its first level, the font's fade
    // was 0 dB.
    const double chipFall = FramesDb(chip, chipAt + 1, chipAt + 6) - FramesDb(chip, chipAt, chipAt + 1);
    const double fontFall = FramesDb(font, fontAt + 1, fontAt + 6) - FramesDb(font, fontAt, fontAt + 1);
    EXPECT_LT(chipFall, -6.0) << "the chip itself";
    EXPECT_NEAR(fontFall, chipFall, 3.0) << "the fade: " << fontFall << " dB in the font, " << chipFall << " on the chip";
  }
}

namespace {

// The power in dB of x's component at hz from a to b seconds (Goertzel).
double ToneDb(const std::vector<double>& x, double hz, double a, double b) {
  const auto from = static_cast<std::size_t>(a * kRate), to = std::min(x.size(), static_cast<std::size_t>(b * kRate));
  const double w = 2.0 * 3.14159265358979 * hz / kRate, c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = static_cast<double>(to > from ? to - from : 1);
  return 10 * std::log10((s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n) + 1e-12);
}

}  // namespace

TEST(FontBalance, AKeyOnEndsWhatTheChannelsLastNoteStillRang) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // Operator 4 alone (a sine) at release rate 7, about a second to silence: middle C for 20
  // frames, a key-off of 3 frames, then G above it for 40. The chip's channel is one voice:
  // the new F-number and key-on take the released C over. The player rang C on under G for
  // its whole release.
  Bytes log = OperatorFourLog({{0x8C, 0x07}});
  log.insert(log.end(), {1, 0x28, 0xF0});
  log.insert(log.end(), 20, 0);
  log.insert(log.end(), {1, 0x28, 0x00});
  log.insert(log.end(), 3, 0);
  log.insert(log.end(), {1, 0xA4, 0x1F, 1, 0xA0, 0x8A, 1, 0x28, 0xF0});  // F-number 1930: G
  log.insert(log.end(), 40, 0);
  log.insert(log.end(), {1, 0x28, 0x00});
  log.insert(log.end(), 30, 0);
  std::vector<double> chip, font;
  ASSERT_NO_FATAL_FAILURE(PlayBoth(log, 100 / 60.0, chip, font));
  const double c = 261.6, g = 392.0;
  // From the third frame of G on, for a quarter second: C against G.
  const double start = 23 / 60.0 + 3 / 60.0, end = start + 0.25;
  const double chipC = ToneDb(chip, c, start, end) - ToneDb(chip, g, start, end);
  const double fontC = ToneDb(font, c, start, end) - ToneDb(font, g, start, end);
  EXPECT_LT(chipC, -30.0) << "the chip itself";
  EXPECT_LT(fontC, -30.0) << "C still rings " << fontC << " dB beside G in the font (" << chipC << " on the chip)";
}
