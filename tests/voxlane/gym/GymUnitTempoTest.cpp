// The reader on a frame clock: --bpm ticks, and the beat found in songs composed at known tempos
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "SongComposer.h"
#include "TestSupport.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"

namespace {

using songcomposer::TFeel;
using songcomposer::TNoteAt;
using songcomposer::TSongSpec;
using testsupport::Bytes;
using testsupport::SmfEvent;

struct TParsed {
  std::vector<SmfEvent> Events;
  std::uint32_t End = 0;
};

TParsed Parse(const Bytes& mid) {
  TParsed p;
  EXPECT_TRUE(testsupport::ParseSmf(mid, p.Events, p.End));
  return p;
}

std::vector<std::uint32_t> NoteOnTicks(const TParsed& p, int channel = -1) {
  std::vector<std::uint32_t> ticks;
  for (const SmfEvent& e : p.Events)
    if ((e.Data[0] & 0xF0) == 0x90 && e.Data[2] != 0 && (channel < 0 || (e.Data[0] & 0x0F) == channel))
      ticks.push_back(e.Tick);
  return ticks;
}

// Tempo events as (tick, microseconds per quarter note).
std::vector<std::pair<std::uint32_t, std::uint32_t>> Tempos(const TParsed& p) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const SmfEvent& e : p.Events)
    if (e.Data.size() == 6 && e.Data[0] == 0xFF && e.Data[1] == 0x51)
      out.emplace_back(e.Tick, (e.Data[3] << 16) | (e.Data[4] << 8) | e.Data[5]);
  return out;
}

std::vector<std::string> Texts(const TParsed& p) {
  std::vector<std::string> out;
  for (const SmfEvent& e : p.Events)
    if (e.Data.size() >= 3 && e.Data[0] == 0xFF && e.Data[1] == 0x01) out.emplace_back(e.Data.begin() + 3, e.Data.end());
  return out;
}

TEST(GymBpm, NotesLandOnTheTickOfTheirOwnTimeAlsoAfterAnHour) {
  // Note starts at frames 0, 7, 60, 3600 and 216000 (one hour).
  const std::vector<std::uint32_t> frames = {0, 7, 60, 3600, 216000};
  std::vector<TNoteAt> notes;
  for (std::uint32_t f : frames) notes.push_back({f, 0, 0});
  const Bytes log = songcomposer::ComposePsgLog(notes, 216010);
  struct Case {
    double bpm;
    std::uint32_t micros;
    std::vector<std::uint32_t> ticks;  // exact fractions, see the frame clock's test
  };
  const Case cases[] = {
      {120.0, 500000, {0, 11, 96, 5760, 345600}},
      {132.05, 454373, {0, 12, 106, 6338, 380304}},
      {97.3, 616650, {0, 9, 78, 4670, 280224}},
      {400.0, 150000, {0, 37, 320, 19200, 1152000}},
  };
  for (const Case& c : cases) {
    TGymFormat gym({.Clock = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(c.bpm))});
    const TParsed p = Parse(gym.ConvertImage(log, false).Mid);
    EXPECT_EQ(NoteOnTicks(p, 6), c.ticks) << c.bpm;
    const auto tempos = Tempos(p);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_EQ(tempos[0], std::make_pair(0u, c.micros));
    // The tempo stays the first event of the file.
    EXPECT_EQ(p.Events[0].Data[1], 0x51);
  }
}

TEST(GymBpm, WithoutAClockTheOutputIsTheBarLengthOne) {
  const Bytes log = songcomposer::ComposePsgLog({{3, 0, 0}, {40, 1, 2}}, 100);
  TGymFormat plain({.BarLength = 192});
  TGymFormat same({.BarLength = 192, .Clock = nullptr});
  EXPECT_TRUE(plain.ConvertImage(log, false).Mid == same.ConvertImage(log, false).Mid);
}

struct TTempoCase {
  const char* Name;
  TSongSpec Song;
};

class GymTempoAuto : public testing::TestWithParam<TTempoCase> {};

TEST_P(GymTempoAuto, FindsTheTempoAndPhaseOfAComposedSong) {
  const TSongSpec& song = GetParam().Song;
  const Bytes log = songcomposer::ComposePsgLog(songcomposer::SongNotes(song), songcomposer::SongFrames(song));
  TGymFormat gym({.TempoAuto = true});
  const TParsed p = Parse(gym.ConvertImage(log, false).Mid);
  const TBeatGrid& beat = gym.FoundBeat;
  ASSERT_TRUE(beat.Found) << "clarity " << beat.Clarity;
  EXPECT_NEAR(beat.Bpm() / song.Bpm, 1.0, 0.001) << beat.Bpm();
  const double period = 3600.0 / song.Bpm;
  const double off = std::remainder(beat.FirstBeat - song.FirstBeat, period);
  EXPECT_LE(std::abs(off), 1.0) << "first beat " << beat.FirstBeat;

  // In the file: a pickup when the first beat is not at the start, the song's tempo, the text.
  const auto tempos = Tempos(p);
  const std::uint32_t micros = static_cast<std::uint32_t>(std::llround(beat.Period / 60.0 * 1e6));
  ASSERT_FALSE(tempos.empty());
  EXPECT_EQ(tempos.back().second, micros);
  if (tempos.size() == 2) {
    EXPECT_EQ(tempos[0].first, 0u);
    EXPECT_EQ(tempos[1].first, 48u);
    EXPECT_NEAR(tempos[0].second, beat.FirstBeat / 60.0 * 1e6, 1.0);
  } else {
    EXPECT_LT(beat.FirstBeat * 800000.0 / micros, 0.5);
  }
  char text[64];
  std::snprintf(text, sizeof text, "tempo %.2f BPM (auto)", 60e6 / micros);
  EXPECT_EQ(Texts(p), std::vector<std::string>{text});

  // The beat notes (MIDI channel 6) lie on quarter notes, exactly when the song has no jitter.
  // (A short pickup has short ticks, so there a frame is many of them; it is left out.)
  std::vector<std::uint32_t> beats = NoteOnTicks(p, 6);
  std::erase_if(beats, [](std::uint32_t t) { return t < 48; });
  std::size_t onQuarter = 0;
  // Notes sit on whole frames, up to a tick from their beat, and ticks round by up to half one.
  for (std::uint32_t t : beats) onQuarter += std::min(t % 48, 48 - t % 48) <= (song.Jitter ? 3u : 2u);
  EXPECT_GE(onQuarter, beats.size() * (song.Jitter ? 90 : 100) / 100) << onQuarter << " of " << beats.size();
}

TEST_P(GymTempoAuto, EqualsAConversionMadeOnTheFoundClockDirectly) {
  const TSongSpec& song = GetParam().Song;
  const Bytes log = songcomposer::ComposePsgLog(songcomposer::SongNotes(song), songcomposer::SongFrames(song));
  TGymFormat found({.DacToWave = true, .TempoAuto = true});
  const TConversionImages a = found.ConvertImage(log, false);
  ASSERT_TRUE(found.FoundBeat.Found);
  TGymFormat direct({.DacToWave = true,
                     .Clock = std::make_shared<TBeatClock>(
                         static_cast<std::uint32_t>(std::llround(found.FoundBeat.Period / 60.0 * 1e6)),
                         found.FoundBeat.FirstBeat)});
  const TConversionImages b = direct.ConvertImage(log, false);
  TParsed pa = Parse(a.Mid);
  TParsed pb = Parse(b.Mid);
  // The same tempo events; the one at tick 48 may stand before or after that tick's notes.
  EXPECT_EQ(Tempos(pa), Tempos(pb));
  for (TParsed* p : {&pa, &pb}) std::erase_if(p->Events, [](const SmfEvent& e) { return e.Data[0] == 0xFF; });
  ASSERT_EQ(pa.Events.size(), pb.Events.size());
  for (std::size_t i = 0; i < pa.Events.size(); ++i)
    ASSERT_TRUE(pa.Events[i] == pb.Events[i]) << "event " << i << " at tick " << pa.Events[i].Tick << " / " << pb.Events[i].Tick;
  EXPECT_EQ(pa.End, pb.End);
  EXPECT_TRUE(a.Wav == b.Wav);
}

const TTempoCase kTempoCases[] = {
    {"Bpm120SixteenthsOf7p5Frames", {120.0, 0.0, TFeel::kSixteenths, false, false}},
    {"Bpm132p05JitterAndPickup", {132.05, 11.3, TFeel::kSixteenths, false, true}},
    {"Bpm96SwingRestsJitter", {96.0, 20.0, TFeel::kSwing, true, true}},
    {"Bpm150EighthsJitter", {150.0, 3.0, TFeel::kEighths, false, true}},
    {"Bpm83p7SixteenthsRestsPickup", {83.7, 30.5, TFeel::kSixteenths, true, false}},
    {"Bpm141EighthsRests", {141.0, 7.0, TFeel::kEighths, true, false}},
    {"Bpm107p3SwingShort", {107.3, 5.0, TFeel::kSwing, false, false, 30.0}},
};
INSTANTIATE_TEST_SUITE_P(Songs, GymTempoAuto, testing::ValuesIn(kTempoCases),
                         [](const testing::TestParamInfo<TTempoCase>& info) { return info.param.Name; });

TEST(GymTempoAutoFallback, NotesAtRandomTimesKeepTheDefaultBarLengthByteForByte) {
  std::vector<TNoteAt> notes;
  std::uint32_t rng = 777, frame = 5;
  for (int i = 0; i < 400; ++i) {
    rng = rng * 1103515245u + 12345u;
    frame += 3 + (rng >> 16) % 37;
    notes.push_back({frame, static_cast<int>(i % 3), static_cast<int>((rng >> 8) % 10)});
  }
  const Bytes log = songcomposer::ComposePsgLog(notes, frame + 30);
  for (const bool dac : {false, true}) {
    TGymFormat plain({.DacToWave = dac});
    TGymFormat automatic({.DacToWave = dac, .TempoAuto = true});
    const TConversionImages a = automatic.ConvertImage(log, false);
    EXPECT_FALSE(automatic.FoundBeat.Found) << automatic.FoundBeat.Bpm() << " " << automatic.FoundBeat.Clarity;
    const TConversionImages b = plain.ConvertImage(log, false);
    EXPECT_TRUE(a.Mid == b.Mid);
    EXPECT_TRUE(a.Wav == b.Wav);
  }
  // Logs too short or empty to have a beat, as well.
  for (const Bytes& tiny : {Bytes{}, Bytes{0, 0, 0}, songcomposer::ComposePsgLog({{1, 0, 0}}, 10)}) {
    TGymFormat plain;
    TGymFormat automatic({.TempoAuto = true});
    EXPECT_TRUE(automatic.ConvertImage(tiny, false).Mid == plain.ConvertImage(tiny, false).Mid);
  }
}

// The found tempo sets the timing itself; without a clear beat it falls back on the default.
TEST(GymTempoAutoFallback, ABarLengthBesideItIsRefused) {
  TGymFormat gym({.BarLength = TConvertOptions::kDefaultBarLength, .TempoAuto = true});
  EXPECT_THROW(gym.ConvertImage(Bytes{0, 0}, false), EVoxlaneError);
}

}  // namespace
