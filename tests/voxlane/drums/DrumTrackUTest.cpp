// Channel 10 in whole conversions: levels, notes, the kit file, and real players reading them
#include "drums/DrumTrackU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "gym/GymUnit.h"

namespace {

using testsupport::Bytes;

// A GYM log: one frame of silence, then a DAC kick every 30 frames and a noise hit (with a
// data byte after the noise latch, which the channel-16 notes follow) every 20 frames.
Bytes DrumLog(int frames) {
  Bytes log;
  std::size_t k = 700;  // silent until the first kick
  for (int f = 0; f < frames; ++f) {
    if (f % 20 == 5) log.insert(log.end(), {3, 0xE4, 3, 0x05, 3, 0xF2});
    if (f % 20 == 8) log.insert(log.end(), {3, 0xFF});
    if (f % 30 == 1) k = 0;
    for (int b = 0; b < 133; ++b, ++k) {
      const double env = k < 700 ? 100.0 * std::pow(1.0 / 12.0, static_cast<double>(k) / 700.0) : 0.0;
      const double v = 128.0 + env * std::sin(2 * 3.14159265358979 * 90.0 * static_cast<double>(k) / 7980.0);
      log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(std::lround(v))});
    }
    log.push_back(0);
  }
  return log;
}

struct TChannelEvents {
  std::vector<testsupport::SmfEvent> Events;
  std::uint32_t End = 0;
};

TChannelEvents Parse(const Bytes& mid) {
  TChannelEvents e;
  EXPECT_TRUE(testsupport::ParseSmf(mid, e.Events, e.End));
  return e;
}

// Checks channel 10 and 16 of a file with drums and counts the drum notes by key: a level
// before the first note, no note on 16, every note ended, at least one tick long, and no key
// struck again while it sounds.
std::map<int, int> DrumNotes(const Bytes& mid) {
  const TChannelEvents e = Parse(mid);
  int level = -1;  // channel 10's expression as last sent
  std::map<int, int> ons;
  std::map<int, std::uint32_t> openAt;
  for (const auto& ev : e.Events) {
    const int status = ev.Data[0] & 0xF0, ch = ev.Data[0] & 0x0F;
    if (status == 0x90) {
      EXPECT_NE(ch, 15) << "a note on channel 16 at " << ev.Tick;
    }
    if (ch != 9) continue;
    if (status == 0xB0 && ev.Data[1] == 11) level = ev.Data[2];
    if (status == 0x90) {
      EXPECT_EQ(level, 127) << "a drum note before channel 10's level, at " << ev.Tick;
      EXPECT_FALSE(openAt.count(ev.Data[1])) << "key " << int(ev.Data[1]) << " struck while it sounds";
      openAt[ev.Data[1]] = ev.Tick;
      ++ons[ev.Data[1]];
    }
    if (status == 0x80) {
      EXPECT_TRUE(openAt.count(ev.Data[1]));
      EXPECT_GE(ev.Tick, openAt[ev.Data[1]] + 1);  // at least one tick long
      EXPECT_LE(ev.Tick, e.End);
      openAt.erase(ev.Data[1]);
    }
  }
  EXPECT_TRUE(openAt.empty());
  return ons;
}

TEST(DrumTrack, TheDrumsPlayOnChannelTenWithALevelFirstAndNothingOnSixteen) {
  const Bytes log = DrumLog(240);
  const Bytes plain = TGymFormat({.BarLength = 192}).ConvertImage(log, false).Mid;
  const TConversionImages drums = TGymFormat({.BarLength = 192, .Drums = true}).ConvertImage(log, false);
  EXPECT_TRUE(drums.Sf2.empty());  // no kit without --soundfont

  // Without drums the noise plays notes on channel 16.
  int plainSixteen = 0;
  for (const auto& ev : Parse(plain).Events)
    if ((ev.Data[0] & 0xF0) == 0x90 && (ev.Data[0] & 0x0F) == 15) ++plainSixteen;
  EXPECT_GT(plainSixteen, 0);

  std::map<int, int> ons = DrumNotes(drums.Mid);
  EXPECT_EQ(ons[38], 12);  // white N/1024 noise: snare, every 20 frames
  EXPECT_EQ(ons[36], 8);   // the DAC kick, every 30 frames
  EXPECT_EQ(ons.size(), 2u);
}

TEST(DrumTrack, ADacHitLandsWithTheFmNoteOfItsFrame) {
  // FM 1 keyed on in the frame each DAC kick starts in: the file puts the two at one tick,
  // with and without a tempo of its own, as the chip plays them at once.
  Bytes log = {1, 0x30, 0x01, 1, 0x34, 0x01, 1, 0x38, 0x01, 1, 0x3C, 0x01, 1, 0xB0, 0x07, 1, 0x4C, 0x00, 0};
  std::size_t k = 700;
  for (int f = 0; f < 120; ++f) {
    if (f % 30 == 1) {
      k = 0;
      log.insert(log.end(), {1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0});
    }
    if (f % 30 == 15) log.insert(log.end(), {1, 0x28, 0x00});
    for (int b = 0; b < 133; ++b, ++k) {
      const double env = k < 700 ? 100.0 * std::pow(1.0 / 12.0, static_cast<double>(k) / 700.0) : 0.0;
      const double v = 128.0 + env * std::sin(2 * 3.14159265358979 * 90.0 * static_cast<double>(k) / 7980.0);
      log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(std::lround(v))});
    }
    log.push_back(0);
  }
  for (bool tempoAuto : {false, true}) {
    SCOPED_TRACE(tempoAuto);
    const TConvertOptions options = tempoAuto ? TConvertOptions{.Drums = true, .TempoAuto = true}
                                              : TConvertOptions{.BarLength = 192, .Drums = true};
    const Bytes mid = TGymFormat(options).ConvertImage(log, false).Mid;
    std::vector<std::uint32_t> fm, dac;
    for (const auto& ev : Parse(mid).Events)
      if ((ev.Data[0] & 0xF0) == 0x90 && ev.Data[2] > 0) {
        if ((ev.Data[0] & 0x0F) == 0) fm.push_back(ev.Tick);
        if ((ev.Data[0] & 0x0F) == 9) dac.push_back(ev.Tick);
      }
    ASSERT_EQ(fm.size(), 4u);
    EXPECT_EQ(dac, fm);
  }
}

TEST(DrumTrack, FramesThatShareATickStillGiveWellFormedNotes) {
  // Bar lengths above 307 put several frames on one tick; at 3840 twelve or more.
  for (std::uint32_t bar : {308u, 1000u, 3840u}) {
    SCOPED_TRACE(bar);
    TGymFormat gym({.BarLength = bar, .Drums = true, .SoundFont = true});
    const TConversionImages images = gym.ConvertImage(DrumLog(300), false);
    const std::map<int, int> ons = DrumNotes(images.Mid);
    EXPECT_FALSE(ons.empty());
    EXPECT_FALSE(images.Sf2.empty());
  }
}

TEST(DrumTrack, DrumsLeaveTheOtherChannelsAndTheWaveAsTheyWere) {
  const Bytes log = DrumLog(120);
  const TConversionImages plain = TGymFormat({.DacToWave = true}).ConvertImage(log, false);
  const TConversionImages drums =
      TGymFormat({.DacToWave = true, .Drums = true, .SoundFont = true}).ConvertImage(log, false);
  EXPECT_EQ(drums.Wav, plain.Wav);
  EXPECT_FALSE(drums.Sf2.empty());
  // Apart from channels 10 and 16 after the set-up, the same events in the same order.
  const auto others = [](const Bytes& mid) {
    std::vector<std::string> out;
    for (const auto& ev : Parse(mid).Events) {
      const int ch = ev.Data[0] & 0x0F;
      if (ev.Data[0] < 0xF0 && ev.Tick > 0 && (ch == 9 || ch == 15)) continue;
      std::string line = std::to_string(ev.Tick);
      for (std::uint8_t x : ev.Data) {
        line += ' ';
        line += std::to_string(x);
      }
      out.push_back(line);
    }
    return out;
  };
  EXPECT_EQ(others(plain.Mid), others(drums.Mid));
}

TEST(DrumTrack, TheKitIsNamedForTheSong) {
  Bytes log(428, 0);
  const char magic[] = "GYMXMusic 02";
  std::copy(magic, magic + sizeof magic - 1, log.begin());
  const Bytes body = DrumLog(60);
  log.insert(log.end(), body.begin(), body.end());
  TGymFormat gym({.Drums = true, .SoundFont = true});
  const Bytes sf2 = gym.ConvertImage(log, false).Sf2;
  const std::string text(sf2.begin(), sf2.end());
  EXPECT_NE(text.find(std::string("Music 02 drums\0", 15)), std::string::npos);
}

TEST(DrumTrack, AllOutputsOrNone) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "song.gym", DrumLog(90));
  std::filesystem::create_directory(dir / "song.sf2");  // the kit cannot replace a folder
  TGymFormat gym({.Drums = true, .SoundFont = true});
  EXPECT_EQ(gym.Convert(dir / "song.gym"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "song.mid"));
  std::filesystem::remove(dir / "song.sf2");
  EXPECT_EQ(gym.Convert(dir / "song.gym"), 0) << gym.LastError;
  EXPECT_TRUE(std::filesystem::exists(dir / "song.mid"));
  EXPECT_TRUE(std::filesystem::exists(dir / "song.sf2"));
}

TEST(DrumTrack, AKitFileNamedLikeTheInputIsRefused) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "song.sf2", DrumLog(30));
  TGymFormat gym({.Drums = true, .SoundFont = true});
  EXPECT_EQ(gym.Convert(dir / "song.sf2"), -1);
  EXPECT_NE(gym.LastError.find("overwrite the input"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(dir / "song.sf2"), DrumLog(30));
}

// ---- Real players ----

struct TAudio {
  double Rate = 0;
  std::vector<double> Mono;
};

TAudio ReadWave(const std::filesystem::path& path) {
  const Bytes f = testsupport::ReadFile(path);
  TAudio a;
  int channels = 1;
  for (std::size_t p = 12; p + 8 <= f.size();) {
    const std::string tag(f.begin() + static_cast<std::ptrdiff_t>(p), f.begin() + static_cast<std::ptrdiff_t>(p + 4));
    const std::size_t size = f[p + 4] | (f[p + 5] << 8) | (f[p + 6] << 16) | (static_cast<std::size_t>(f[p + 7]) << 24);
    if (tag == "fmt ") {
      channels = f[p + 10];
      a.Rate = f[p + 12] | (f[p + 13] << 8) | (f[p + 14] << 16);
    } else if (tag == "data") {
      const std::size_t end = std::min(f.size(), p + 8 + size);
      for (std::size_t q = p + 8; q + 2 * channels <= end; q += 2 * channels) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) sum += static_cast<std::int16_t>(f[q + 2 * c] | (f[q + 2 * c + 1] << 8));
        a.Mono.push_back(sum / channels);
      }
    }
    p += 8 + size + (size & 1);
  }
  return a;
}

// Onset times in seconds: a 5 ms energy that rises 9 dB over the 20 ms before it and lies
// above a twentieth of the loudest, at most one per 50 ms.
std::vector<double> Onsets(const TAudio& a) {
  const std::size_t hop = static_cast<std::size_t>(a.Rate * 0.005);
  std::vector<double> e;
  for (std::size_t p = 0; p + hop <= a.Mono.size(); p += hop) {
    double s = 0;
    for (std::size_t i = p; i < p + hop; ++i) s += a.Mono[i] * a.Mono[i];
    e.push_back(s / static_cast<double>(hop));
  }
  const double loudest = e.empty() ? 0 : *std::max_element(e.begin(), e.end());
  std::vector<double> out;
  for (std::size_t h = 4; h < e.size(); ++h) {
    const double before = (e[h - 1] + e[h - 2] + e[h - 3] + e[h - 4]) / 4;
    if (e[h] > loudest / 400 && e[h] >= 7.94 * before) {
      const double t = static_cast<double>(h * hop) / a.Rate;
      if (out.empty() || t - out.back() > 0.05) out.push_back(t);
    }
  }
  return out;
}

// Words joined by blanks (one += at a time, which GCC's overlap warning accepts).
std::string Command(std::initializer_list<std::string> words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// How many of the times in a lie within two frames of one in b.
std::size_t Matched(const std::vector<double>& a, const std::vector<double>& b) {
  std::size_t near = 0;
  for (double t : a) {
    double best = 1e9;
    for (double u : b) best = std::min(best, std::abs(t - u));
    if (best <= 2.0 / 60.0) ++near;
  }
  return near;
}

TEST(DrumTrackPlayers, FluidsynthPlaysTheKitInTimeWithTheWave) {
  if (testsupport::Run("command -v fluidsynth >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "fluidsynth is not installed";
  const std::filesystem::path corpus = VOXLANE_CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "contra_hard_corps_stage_clear.vgm")) GTEST_SKIP() << "no corpus";
  testsupport::TempDir dir;
  for (const char* song : {"contra_hard_corps_stage_clear", "mml2vgm_ym2612_pcm_channel_test"}) {
    SCOPED_TRACE(song);
    const std::string d = testsupport::ShellQuote(dir.Path().string());
    testsupport::CommandResult r = testsupport::Run(
        Command({VOXLANE_PAKTURN_EXE, "-q -o", d, testsupport::ShellQuote((corpus / (std::string(song) + ".vgm")).string())}));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::filesystem::path gym = dir / (std::string(song) + ".gym");
    r = testsupport::Run(Command({VOXLANE_EXE, "-q --drums --soundfont --dac-to-wave", testsupport::ShellQuote(gym.string())}));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::filesystem::path sf2 = dir / (std::string(song) + ".sf2"), mid = dir / (std::string(song) + ".mid"),
                                wav = dir / (std::string(song) + ".wav"), out = dir / (std::string(song) + "-fs.wav");
    ASSERT_TRUE(std::filesystem::exists(sf2));
    // The font holds the song's melodic voices as well; the kit is heard alone here, from
    // the file's channel 10 and its tempo.
    if (!testsupport::HaveMido()) GTEST_SKIP() << "mido is not installed";
    const std::filesystem::path drumsOnly = dir / (std::string(song) + "-drums.mid");
    const std::string keepChannel10 =
        "import mido, sys\n"
        "m = mido.MidiFile(sys.argv[1])\n"
        "for t in m.tracks:\n"
        "    kept, carry = [], 0\n"
        "    for msg in t:\n"
        "        carry += msg.time\n"
        "        if msg.is_meta or getattr(msg, 'channel', 9) == 9:\n"
        "            kept.append(msg.copy(time=carry))\n"
        "            carry = 0\n"
        "    t[:] = kept\n"
        "m.save(sys.argv[2])\n";
    r = testsupport::Run(Command({"/usr/bin/python3 -c", testsupport::ShellQuote(keepChannel10),
                                  testsupport::ShellQuote(mid.string()), testsupport::ShellQuote(drumsOnly.string()), "2>&1"}));
    ASSERT_EQ(r.Status, 0) << r.Output;
    r = testsupport::Run(Command({"fluidsynth -ni -R 0 -C 0 -r 44100 -O s16 -T wav -F", testsupport::ShellQuote(out.string()),
                                  testsupport::ShellQuote(sf2.string()), testsupport::ShellQuote(drumsOnly.string()), "2>&1"}));
    ASSERT_EQ(r.Status, 0) << r.Output;
    // The only complaints allowed are about the melodic channels, which the kit does not
    // serve; nothing about the file and nothing about channel 10 (numbered 9 here).
    for (const std::string& line : testsupport::Lines(r.Output)) {
      if (line.find("warning") == std::string::npos && line.find("error") == std::string::npos) continue;
      EXPECT_NE(line.find("No preset found on channel"), std::string::npos) << line;
      EXPECT_EQ(line.find("channel 9 "), std::string::npos) << line;
    }

    const std::vector<double> played = Onsets(ReadWave(out));
    const std::vector<double> dac = Onsets(ReadWave(wav));
    ASSERT_GE(played.size(), 3u);
    // Both ways: the kit's hits fall on the DAC's, and the DAC's are played. A group's sound
    // is its first hit, so a later hit cut short on the DAC may ring on in the rendering and
    // show an onset of its own: a few of either side may go unmatched.
    std::ostringstream times;
    for (double t : played) times << ' ' << t;
    times << " /";
    for (double t : dac) times << ' ' << t;
    EXPECT_GE(Matched(played, dac) * 10, played.size() * 8) << times.str();
    EXPECT_GE(Matched(dac, played) * 10, dac.size() * 8) << times.str();
  }
}

TEST(DrumTrackPlayers, MidoSeesDrumsOnChannelTenOnly) {
  if (!testsupport::HaveMido()) GTEST_SKIP() << "python3-mido is not installed";
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "song.gym", DrumLog(120));
  const testsupport::CommandResult r =
      testsupport::Run(Command({VOXLANE_EXE, "-q --drums", testsupport::ShellQuote((dir / "song.gym").string())}));
  ASSERT_EQ(r.Status, 0) << r.Output;
  const testsupport::CommandResult m = testsupport::MidiEvents(dir / "song.mid");
  ASSERT_EQ(m.Status, 0) << m.Output;
  int ten = 0;
  for (const std::string& line : testsupport::Lines(m.Output)) {
    if (line.find("note_on") == std::string::npos) continue;
    EXPECT_EQ(line.find("channel=15"), std::string::npos) << line;
    if (line.find("channel=9 ") != std::string::npos) ++ten;
  }
  EXPECT_GT(ten, 0);
}

}  // namespace
