#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/FileIoU.h"
#include "furnace/FurnaceSongU.h"
#include "gym/GymUnit.h"
#include "writers/FurnaceTestClient.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// FM channel 1 keyed on at middle C, algorithm 7, full level.
const Bytes kMiddleC = {1, 0x30, 0x01, 1, 0x34, 0x01, 1, 0x38, 0x01, 1, 0x3C, 0x01, 1, 0xB0, 0x07,
                        1, 0x4C, 0x00, 1, 0xA4, 0x22, 1, 0xA0, 0x84, 1, 0x28, 0xF0};
// PSG tone 1 at A-4 (period 254), loudest.
const Bytes kPsgA4 = {3, 0x8E, 3, 0x0F, 3, 0x90};

Bytes Gymx(const std::string& title, std::uint32_t loopStart) {
  Bytes h(TGymLayout::kHeaderSize, 0);
  std::memcpy(h.data(), "GYMX", 4);
  std::memcpy(h.data() + 4, title.data(), std::min<std::size_t>(title.size(), 32));
  for (int i = 0; i < 4; ++i) h[420 + i] = static_cast<std::uint8_t>(loopStart >> (8 * i));
  return h;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Frames(std::size_t n) { return Bytes(n, 0); }

// The cell of a channel's row as Furnace's text export prints it ("C-4 00 7F").
struct TCase {
  const char* Name;
  Bytes Log;
  std::uint32_t Loops;
  std::vector<std::string> Texts;  // each must appear in Furnace's reading of the module
};

TEST(FurnaceOutput, FurnaceLoadsTheModulesOfEdgeCaseLogs) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  Bytes dacOnly = {1, 0x2B, 0x80};
  for (int f = 0; f < 30; ++f) {
    for (int i = 0; i < 40; ++i) dacOnly.insert(dacOnly.end(), {1, 0x2A, static_cast<std::uint8_t>(128 + (i * 7 % 60))});
    dacOnly.push_back(0);
  }
  const TCase cases[] = {
      {"empty log", {}, 0, {"- name: \n"}},
      {"FM note", Cat({kMiddleC, Frames(3), {1, 0x28, 0x00}, Frames(2)}), 0, {"C-4 00 7F", "OFF"}},
      // Furnace names the PSG's notes two octaves below the YM2612's (see the pitch test below).
      {"PSG only", Cat({kPsgA4, Frames(4), {3, 0x9F}, Frames(2)}), 0, {"A-2 00 0F", "OFF"}},
      {"DAC only", dacOnly, 0, {"# Patterns"}},
      {"GYMX, every tag empty", Cat({Gymx("", 0), kMiddleC, Frames(3)}), 0, {"- name: \n", "- author: \n"}},
      {"GYMX title", Cat({Gymx("Tune", 0), kMiddleC, Frames(3)}), 0, {"- name: Tune\n", "## 00: Tune 00"}},
      {"loop as a jump", Cat({Gymx("Looped", 2), kMiddleC, Frames(2), {1, 0x28, 0x00}, Frames(1), {1, 0x28, 0xF0},
                              Frames(2)}),
       3, {"0D00", "0B01"}},
      {"longest song", Cat({kMiddleC, Frames(TFurnaceSong::kMostFrames)}), 0, {"ORDER FF"}},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    TGymFormat gym({.LoopPasses = c.Loops, .Furnace = true});
    const TConversionImages images = gym.ConvertImage(c.Log, false);
    ASSERT_FALSE(images.Fur.empty()) << c.Name;
    WriteFile(dir / "song.fur", images.Fur);
    const std::string text = FurnaceText(dir / "song.fur", dir);
    ASSERT_FALSE(text.empty()) << c.Name << ": Furnace refused the module";
    for (const std::string& want : c.Texts) EXPECT_NE(text.find(want), std::string::npos) << c.Name << ": " << want;
  }
}

// FM channel 1's voice: every operator at multiplier mul, the fastest attack, the carriers of
// the algorithm at full level and the modulators silent.
Bytes FmVoice(std::uint8_t mul, std::uint8_t algorithm) {
  Bytes b;
  for (std::uint8_t slot : {0x00, 0x04, 0x08, 0x0C}) b.insert(b.end(), {1, static_cast<std::uint8_t>(0x30 + slot), mul});
  for (std::uint8_t slot : {0x00, 0x04, 0x08, 0x0C}) b.insert(b.end(), {1, static_cast<std::uint8_t>(0x50 + slot), 0x1F});
  // Operators 1-4 sit at register slots 0, 8, 4, 12; algorithm 4 sounds operators 2 and 4.
  const bool carrier[4] = {algorithm == 7, algorithm >= 4, algorithm >= 5, true};
  for (int k = 0; k < 4; ++k)
    b.insert(b.end(), {1, static_cast<std::uint8_t>(0x40 + (k == 1 ? 8 : k == 2 ? 4 : k * 4)),
                       static_cast<std::uint8_t>(carrier[k] ? 0x00 : 0x7F)});
  b.insert(b.end(), {1, 0xB0, algorithm});
  return b;
}

// Furnace's SN76489 sounds a note two octaves above its name, the YM2612 at it.
constexpr int kPsgNamedBelow = 24;

// FM channel 1 keyed on at F-number 0x284 block 4 (middle C at multiplier 1).
const Bytes kKeyOn = {1, 0xA4, 0x22, 1, 0xA0, 0x84, 1, 0x28, 0xF0};

// The keys of the notes each pattern channel of Furnace's text starts (C-4 = key 60).
std::vector<std::vector<int>> ModuleKeys(const std::string& text) {
  static const std::string kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  std::vector<std::vector<int>> keys(TFurSong::kMostChannels);
  const std::size_t patterns = text.find("## Patterns");
  if (patterns == std::string::npos) return keys;
  std::istringstream lines(text.substr(patterns));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 4 || line[2] != ' ' || line[3] != '|') continue;
    std::size_t at = 3;
    for (int c = 0; c < TFurSong::kMostChannels && at < line.size(); ++c) {
      const std::string name = line.substr(at + 1, 3);
      for (int n = 0; n < 12; ++n)
        if (name.compare(0, 2, kNames[n]) == 0) keys[c].push_back(12 * (name[2] - '0' + 1) + n);
      at = line.find('|', at + 1);
    }
  }
  return keys;
}

// The keys of the note-ons of MIDI channels 1-10, in order.
std::vector<std::vector<int>> MidiKeys(const Bytes& mid) {
  std::vector<std::vector<int>> keys(TFurSong::kChannels);
  std::vector<SmfEvent> events;
  std::uint32_t end = 0;
  if (!ParseSmf(mid, events, end)) return {};
  for (const SmfEvent& e : events)
    if (e.Data.size() == 3 && (e.Data[0] & 0xF0) == 0x90 && e.Data[2] > 0 && (e.Data[0] & 15) < TFurSong::kChannels)
      keys[e.Data[0] & 15].push_back(e.Data[1]);
  return keys;
}

TEST(FurnaceOutput, TheModuleStartsTheMidiFilesNotes) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // Each log moves a sounding note where the chip strikes nothing new but the MIDI file starts
  // a note, or plays a pitch the MIDI file names otherwise than the F-number does.
  const struct {
    const char* Name;
    Bytes Log;
  } cases[] = {
      {"pitch past the MIDI file's rounding, no key-on",
       Cat({FmVoice(1, 7), kKeyOn, Frames(3), {1, 0xA4, 0x22, 1, 0xA0, 0x9B}, Frames(3)})},
      {"every operator at multiplier 2", Cat({FmVoice(2, 7), kKeyOn, Frames(3)})},
      {"multiplier 0 on a modulator", Cat({FmVoice(1, 4), {1, 0x30, 0x00}, kKeyOn, Frames(3)})},
      {"a modulator's level inside the note", Cat({FmVoice(1, 4), kKeyOn, Frames(2), {1, 0x40, 0x20}, Frames(2)})},
      {"carriers silenced under the key and raised",
       Cat({FmVoice(1, 0), kKeyOn, Frames(2), {1, 0x4C, 0x7F}, Frames(2), {1, 0x4C, 0x00}, Frames(2)})},
      {"PSG tone past the MIDI file's rounding", Cat({kPsgA4, Frames(3), {3, 0x85, 3, 0x0F}, Frames(3)})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    TGymFormat gym({.Furnace = true});
    const TConversionImages images = gym.ConvertImage(c.Log, false);
    WriteFile(dir / "song.fur", images.Fur);
    const std::string text = FurnaceText(dir / "song.fur", dir);
    ASSERT_FALSE(text.empty()) << c.Name << ": Furnace refused the module";
    const std::vector<std::vector<int>> midi = MidiKeys(images.Mid);
    ASSERT_FALSE(midi.empty()) << c.Name;
    std::vector<std::vector<int>> module = ModuleKeys(text);
    for (int ch = 6; ch < 9; ++ch)
      for (int& key : module[ch]) key += kPsgNamedBelow;
    for (int ch = 0; ch < 9; ++ch) EXPECT_EQ(module[ch], midi[ch]) << c.Name << ", channel " << ch + 1;
  }
}

// The pitch Furnace plays, from the rising zero crossings between from and to seconds.
double HeardHz(const std::vector<double>& x, double from, double to) {
  const auto a = static_cast<std::size_t>(from * 44100), b = std::min(x.size(), static_cast<std::size_t>(to * 44100));
  int rises = 0;
  for (std::size_t i = a + 1; i < b; ++i) rises += x[i - 1] < 0 && x[i] >= 0;
  return b > a ? rises / ((b - a) / 44100.0) : 0;
}

TEST(FurnaceOutput, TheModuleSoundsAtTheChipsPitch) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // The chip's own pitch, against Furnace's rendering: a note named right but played an octave
  // or two away keeps its pitch class, which the notes' names and the fidelity measures miss.
  // Channel 3 in its special mode, operator 1 alone heard (algorithm 7, the others at level 127),
  // struck at C-4 (F-number 0x284, block 4) and moved to A-3 (0x21E) with no key-on.
  Bytes operatorMoved;
  for (std::uint8_t slot : {0x02, 0x06, 0x0A, 0x0E})
    operatorMoved.insert(operatorMoved.end(),
                         {1, static_cast<std::uint8_t>(0x30 + slot), 0x01, 1, static_cast<std::uint8_t>(0x50 + slot), 0x1F,
                          1, static_cast<std::uint8_t>(0x40 + slot), static_cast<std::uint8_t>(slot == 0x02 ? 0 : 127)});
  operatorMoved = Cat({operatorMoved, {1, 0xB2, 0x07, 1, 0xB6, 0xC0, 1, 0x27, 0x40, 1, 0xAD, 0x22, 1, 0xA9, 0x84},
                       {1, 0x28, 0x12}, Frames(3), {1, 0xAD, 0x22, 1, 0xA9, 0x1E}, Frames(60)});
  const struct {
    const char* Name;
    Bytes Log;
    double Hz;
  } cases[] = {
      {"PSG tone 1 at period 254", Cat({kPsgA4, Frames(60)}), 3579545.0 / (32 * 254)},
      {"PSG tone 3 at period 1016", Cat({{3, 0xC8, 3, 0x3F, 3, 0xD0}, Frames(60)}), 3579545.0 / (32 * 1016)},
      // Its period's low bits alone rewritten, 80 to 95: the MIDI file starts no note there.
      {"PSG tone 1 moved three semitones down within its note",
       Cat({{3, 0x80, 3, 0x05, 3, 0x90}, Frames(3), {3, 0x8F}, Frames(60)}), 3579545.0 / (32 * 95)},
      {"FM channel 1 at F-number 0x284 block 4", Cat({FmVoice(1, 7), kKeyOn, Frames(60)}),
       0x284 * 7670453.0 / 144 * 8 / 1048576},
      {"FM channel 3's operator 1 moved three semitones down within its note", operatorMoved,
       0x21E * 7670453.0 / 144 * 8 / 1048576},
  };
  TempDir dir;
  for (const auto& c : cases) {
    TGymFormat gym({.Furnace = true});
    WriteFile(dir / "song.fur", gym.ConvertImage(c.Log, false).Fur);
    const std::vector<double> heard = FurnaceRender(dir / "song.fur", dir);
    ASSERT_FALSE(heard.empty()) << c.Name << ": Furnace rendered nothing";
    EXPECT_NEAR(12 * std::log2(HeardHz(heard, 0.2, 0.8) / c.Hz), 0.0, 0.5) << c.Name << ": " << HeardHz(heard, 0.2, 0.8)
                                                                           << " Hz, the chip's " << c.Hz;
  }
}

// The root mean square of the samples between from and to seconds.
double Rms(const std::vector<double>& x, double from, double to) {
  const auto a = static_cast<std::size_t>(from * 44100), b = std::min(x.size(), static_cast<std::size_t>(to * 44100));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += x[i] * x[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
}

TEST(FurnaceOutput, AKeyTheMidiFileCannotNameStillSoundsInTheModule) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // Every operator at multiplier 15 on F-number 0x284 block 7 (C-7) sounds near 31 kHz, above
  // the MIDI file's highest key: the chip plays it (drivers make cymbals so), the MIDI file
  // has no note. At multiplier 8 from block 4 the note is named (C-7) until block 7 takes its
  // pitch out of the keys' range with the key held.
  const struct {
    const char* Name;
    Bytes Log;
    std::vector<int> ModuleKeys;
  } cases[] = {
      {"struck above the highest key", Cat({FmVoice(15, 7), {1, 0xA4, 0x3A, 1, 0xA0, 0x84, 1, 0x28, 0xF0}, Frames(63)}),
       {96}},
      {"moved above the highest key under the held key",
       Cat({FmVoice(8, 7), kKeyOn, Frames(3), {1, 0xA4, 0x3A, 1, 0xA0, 0x84}, Frames(60)}), {96}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    TGymFormat gym({.Furnace = true});
    const TConversionImages images = gym.ConvertImage(Cat({c.Log, {1, 0x28, 0x00}, Frames(2)}), false);
    WriteFile(dir / "song.fur", images.Fur);
    const std::string text = FurnaceText(dir / "song.fur", dir);
    ASSERT_FALSE(text.empty()) << c.Name << ": Furnace refused the module";
    EXPECT_EQ(ModuleKeys(text)[0], c.ModuleKeys) << c.Name;
    // Sounding until the key-off, which ends it.
    EXPECT_NE(text.find("\n3F |OFF"), std::string::npos) << c.Name;
    const std::vector<double> heard = FurnaceRender(dir / "song.fur", dir);
    EXPECT_GT(Rms(heard, 0.3, 0.9), 300.0) << c.Name << ": silent in Furnace";
  }
}

TEST(FurnaceOutput, CarriersTakenToSilenceStopANotesRelease) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // The voice's release rate 0 rings for minutes after the key-off; the driver then silences
  // the channel by taking every carrier to level 127, and the chip falls silent there.
  const Bytes silenced = {1, 0x40, 0x7F, 1, 0x44, 0x7F, 1, 0x48, 0x7F, 1, 0x4C, 0x7F};
  TempDir dir;
  TGymFormat gym({.Furnace = true});
  const TConversionImages images =
      gym.ConvertImage(Cat({FmVoice(1, 7), kKeyOn, Frames(30), {1, 0x28, 0x00}, Frames(4), silenced, Frames(60)}), false);
  WriteFile(dir / "song.fur", images.Fur);
  const std::vector<double> heard = FurnaceRender(dir / "song.fur", dir);
  ASSERT_FALSE(heard.empty()) << "Furnace rendered nothing";
  EXPECT_GT(Rms(heard, 0.1, 0.45), 300.0) << "the note itself is silent";
  EXPECT_LT(Rms(heard, 0.7, 1.4), 10.0) << "the release rings on after the carriers went silent";
}

// The tone periods a VGM writes on the PSG's first channel, in order, each once however often
// it is written again.
std::vector<int> VgmTone1Periods(const Bytes& vgm) {
  std::vector<int> periods;
  if (vgm.size() < 0x40) return periods;
  std::size_t at = 0x34 + (vgm[0x34] | vgm[0x35] << 8 | vgm[0x36] << 16 | static_cast<std::size_t>(vgm[0x37]) << 24);
  int latched = -1, period = 0;
  while (at < vgm.size()) {
    const std::uint8_t c = vgm[at];
    if (c == 0x66) break;
    if (c == 0x50 && at + 1 < vgm.size()) {
      const std::uint8_t d = vgm[at + 1];
      if (d & 0x80) latched = (d >> 4) & 7;
      if (latched == 0) {
        period = (d & 0x80) ? (period & 0x3F0) | (d & 15) : (period & 15) | ((d & 0x3F) << 4);
        if (!(d & 0x80) && (periods.empty() || periods.back() != period)) periods.push_back(period);
      }
      at += 2;
    } else if (c == 0x67 && at + 6 < vgm.size()) {
      at += 7 + (vgm[at + 3] | vgm[at + 4] << 8 | vgm[at + 5] << 16 | static_cast<std::size_t>(vgm[at + 6]) << 24);
    } else if (c == 0x61 || c == 0x52 || c == 0x53) {
      at += 3;
    } else if (c == 0x4F) {
      at += 2;
    } else if (c == 0xE0) {
      at += 5;
    } else {
      at += 1;  // 0x62, 0x63, 0x7n, 0x8n: waits alone
    }
  }
  return periods;
}

TEST(FurnaceOutput, ThePsgPlaysTheLogsPeriods) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // Every period from 20 to 1023, each a note of its own: Furnace's periods lie a step off the
  // pitch curve in places, and a third of these came out a step sharp when the fine pitch was
  // taken from the curve.
  Bytes log;
  std::vector<int> written;
  for (int period = 20; period <= 1023; ++period) {
    log = Cat({log, {3, static_cast<std::uint8_t>(0x80 | (period & 15)), 3, static_cast<std::uint8_t>(period >> 4), 3, 0x90},
               Frames(2), {3, 0x9F}, Frames(1)});
    written.push_back(period);
  }
  TempDir dir;
  TGymFormat gym({.Furnace = true});
  WriteFile(dir / "song.fur", gym.ConvertImage(log, false).Fur);
  const Bytes vgm = RunFurnace(dir / "song.fur", dir, "-loops 0 -vgmout", dir / "song.vgm");
  ASSERT_FALSE(vgm.empty()) << "Furnace wrote no VGM";
  std::vector<int> played = VgmTone1Periods(vgm);
  // Furnace sets the register up before the first note.
  while (!played.empty() && played.front() != written.front()) played.erase(played.begin());
  EXPECT_EQ(played, written);
}

TEST(FurnaceOutput, ChannelThreesOperatorsPlayApartInTheSpecialMode) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // Channel 3's voice (algorithm 7, every operator heard), then operator 1 at C-4 and operator 2
  // at G-4 on their own registers, keyed on together and let go.
  Bytes voice;
  for (std::uint8_t slot : {0x02, 0x06, 0x0A, 0x0E})
    voice.insert(voice.end(), {1, static_cast<std::uint8_t>(0x30 + slot), 0x01, 1, static_cast<std::uint8_t>(0x50 + slot),
                               0x1F, 1, static_cast<std::uint8_t>(0x40 + slot), 0x00});
  voice.insert(voice.end(), {1, 0xB2, 0x07});
  const Bytes pitches = {1, 0xAD, 0x22, 1, 0xA9, 0x84, 1, 0xAE, 0x23, 1, 0xAA, 0xC5, 1, 0xA6, 0x23, 1, 0xA2, 0xC5};
  const Bytes play = Cat({{1, 0x28, 0x32}, Frames(3), {1, 0x28, 0x02}, Frames(2)});
  TempDir dir;
  for (const bool special : {false, true}) {
    const Bytes mode = {1, 0x27, static_cast<std::uint8_t>(special ? 0x40 : 0x00)};
    TGymFormat gym({.Furnace = true});
    const TConversionImages images = gym.ConvertImage(Cat({voice, mode, pitches, play}), false);
    WriteFile(dir / "song.fur", images.Fur);
    const std::string text = FurnaceText(dir / "song.fur", dir);
    ASSERT_FALSE(text.empty()) << "Furnace refused the module";
    const std::vector<std::vector<int>> keys = ModuleKeys(text);
    if (special) {
      EXPECT_NE(text.find("Extended Channel 3"), std::string::npos);
      const std::vector<std::vector<int>> operators = {keys[2], keys[3], keys[4], keys[5]};
      EXPECT_EQ(operators, (std::vector<std::vector<int>>{{60}, {67}, {}, {}}));
      EXPECT_TRUE(keys[0].empty() && keys[6].empty());
    } else {
      // Without the mode the operators' registers are unheard: the plain chip's FM 3 plays the
      // channel's G-4 as the MIDI file does.
      EXPECT_EQ(text.find("Extended Channel 3"), std::string::npos);
      EXPECT_EQ(keys[2], std::vector<int>{67});
      EXPECT_EQ(keys[2], MidiKeys(images.Mid).at(2));
    }
  }
}

TEST(FurnaceOutput, APatchEditedInsideANoteIsAnFmEffect) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  // Furnace loads an instrument only at a note: the edit must reach the sounding note as an
  // effect, and the module keeps the one instrument the note started with.
  const struct {
    const char* Name;
    Bytes Edit;
    std::vector<std::string> Texts;
  } cases[] = {
      {"operator 1 attack", {1, 0x50, 0x0C}, {"1A0C"}},
      {"operator 2 multiplier and detune", {1, 0x38, 0x53}, {"1623", "5322"}},
      {"feedback and algorithm", {1, 0xB0, 0x3F}, {"1107", "6107"}},
      // The MIDI file strikes its note again here; the module's is a legato note.
      {"a modulator's level", {1, 0x40, 0x20}, {"EA01", "1220"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    TGymFormat gym({.Furnace = true});
    const TConversionImages images = gym.ConvertImage(Cat({FmVoice(1, 4), kKeyOn, Frames(2), c.Edit, Frames(2)}), false);
    WriteFile(dir / "song.fur", images.Fur);
    const std::string text = FurnaceText(dir / "song.fur", dir);
    ASSERT_FALSE(text.empty()) << c.Name << ": Furnace refused the module";
    for (const std::string& want : c.Texts) EXPECT_NE(text.find(want), std::string::npos) << c.Name << ": " << want;
    EXPECT_EQ(text.find("## 01:"), std::string::npos) << c.Name << ": an instrument for the edited voice";
  }
}

TEST(FurnaceOutput, ASongTooLongForTheFormatWritesNothing) {
  TempDir dir;
  const fs::path log = dir / "long.gym";
  WriteFile(log, Cat({kMiddleC, Frames(TFurnaceSong::kMostFrames + 1)}));
  TGymFormat gym({.Furnace = true});
  EXPECT_EQ(gym.Convert(log), -1);
  EXPECT_NE(gym.LastError.find("too long for a Furnace module"), std::string::npos) << gym.LastError;
  EXPECT_FALSE(fs::exists(dir / "long.fur"));
  EXPECT_FALSE(fs::exists(dir / "long.mid"));
}

// On a beat grid of 120 BPM a sixteenth lasts 7.5 frames: speed 8 at a virtual tempo of 16/15
// puts rows at ticks 0, 8, 15, 23, ... A key-on during frame 11 falls 3 ticks into the second
// row and its key-off 2 ticks later; a loop from frame 20 starts a row of its own there.
TEST(FurnaceOutput, OnABeatGridRowsFallOnSixteenthsAndEventsBetweenThemAreDelayed) {
  if (!HaveFurnace()) GTEST_SKIP() << "no Furnace player at " << VOXLANE_FURNACE;
  const auto bpm120 = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(120));
  const auto beatAt33 = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(120), 33.0);
  const TCase cases[] = {
      {"a note between rows", Cat({Frames(11), kMiddleC, Frames(2), {1, 0x28, 0x00}, Frames(30)}), 0,
       {"- speeds: 8\n", "- virtual tempo: 16/15\n", "\n01 |C-4 00 7F ED03 EC02"}},
      {"a loop on its own row",
       Cat({Gymx("Looped", 20), Frames(11), kMiddleC, Frames(9), {1, 0x28, 0x00}, Frames(30)}), 2,
       {"0B01", "ORDER 01"}},
      // 1919 frames fill one pattern of 256 rows: the song still stops instead of starting over.
      {"a full last pattern", Cat({kMiddleC, Frames(1919)}), 0, {"\nFF |", "FF00"}},
      {"a first bar after a pickup", Cat({kMiddleC, Frames(40)}), 0,
       {"\n00 |C-4 00 7F E581 0903", "\n01 |... .. .. 0908", "\n04 |... .. .. 0D00", "ORDER 01"}},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    // The first beat 33 frames in: rows 0-4 before the bar line make an order of their own.
    const bool late = std::string(c.Name) == "a first bar after a pickup";
    TGymFormat gym({.LoopPasses = c.Loops, .Furnace = true, .Clock = late ? beatAt33 : bpm120});
    const TConversionImages images = gym.ConvertImage(c.Log, false);
    ASSERT_FALSE(images.Fur.empty()) << c.Name;
    WriteFile(dir / "song.fur", images.Fur);
    const std::string text = FurnaceText(dir / "song.fur", dir);
    ASSERT_FALSE(text.empty()) << c.Name << ": Furnace refused the module";
    for (const std::string& want : c.Texts)
      EXPECT_NE(text.find(want), std::string::npos) << c.Name << ": " << want << "\n"
                                                     << text.substr(text.find("# Patterns"), 1000);
  }
}

TEST(FurnaceOutput, WithoutTheOptionNoModuleIsMade) {
  TGymFormat gym;
  EXPECT_TRUE(gym.ConvertImage(Cat({kMiddleC, Frames(3)}), false).Fur.empty());
}

}  // namespace
