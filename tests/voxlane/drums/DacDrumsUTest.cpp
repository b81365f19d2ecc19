// DAC drum hits: onsets, grouping by sound, keys, and the corpus's real drum kits
#include "drums/DacDrumsU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "gym/GymUnit.h"

namespace {

constexpr std::size_t kBytesPerFrame = 133;  // about 8 kHz

std::uint32_t TickAtFrame(std::uint32_t frame) { return TGymFormat::FrameToTick(frame, 120, 1, 192); }

// The DAC as the drum track cuts it.
TDacDrums TrackDac() {
  TDacDrums d;
  d.ForDrumTrack = true;
  return d;
}

// Feeds a byte stream frame by frame, as the reader does at the default bar length.
void Feed(TDacDrums& d, const std::vector<std::uint8_t>& stream, bool endLastFrame = true) {
  std::uint32_t frame = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    d.Byte(stream[i]);
    if ((i + 1) % kBytesPerFrame == 0 && (endLastFrame || i + 1 < stream.size())) d.EndFrame(TickAtFrame(++frame));
  }
}

std::uint32_t EndTickOf(const std::vector<std::uint8_t>& stream) {
  return TickAtFrame(static_cast<std::uint32_t>(stream.size() / kBytesPerFrame + 2));
}

// The drum track's DAC after a whole stream, every frame ended.
TDacDrums AnalysedDac(const std::vector<std::uint8_t>& stream) {
  TDacDrums d = TrackDac();
  Feed(d, stream);
  d.Analyse(EndTickOf(stream));
  return d;
}

std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(128.0 + v), 0L, 255L)); }

// A low decaying sine, like a kick: from amplitude amp down to a twelfth of it.
std::vector<std::uint8_t> Kick(double amp, std::size_t length = 800) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < length; ++i) {
    const double env = amp * std::pow(1.0 / 12.0, static_cast<double>(i) / length);
    out.push_back(ToByte(env * std::sin(2 * 3.14159265358979 * 90.0 * static_cast<double>(i) / 7980.0)));
  }
  return out;
}

// Decaying noise, like a snare.
std::vector<std::uint8_t> Snare(double amp, std::size_t length = 700) {
  std::vector<std::uint8_t> out;
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    s = s * 1664525u + 1013904223u;
    const double r = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
    out.push_back(ToByte(amp * std::pow(1.0 / 12.0, static_cast<double>(i) / length) * r));
  }
  return out;
}

struct TPlaced {
  std::size_t Start;
  int Sound;
};

TEST(DacDrums, TwoSamplesBackToBackGiveTwoGroupsAndEveryHit) {
  // Kick, snare, kick, snare ... with no silence between, then the kick at a lower volume.
  std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
  std::vector<TPlaced> placed;
  const auto place = [&](const std::vector<std::uint8_t>& s, int sound) {
    placed.push_back({stream.size(), sound});
    stream.insert(stream.end(), s.begin(), s.end());
  };
  for (int round = 0; round < 4; ++round) {
    place(Kick(round < 2 ? 100.0 : 40.0), 0);
    place(Snare(100.0), 1);
  }
  stream.resize(stream.size() + kBytesPerFrame * 3, 128);
  TDacDrums d = AnalysedDac(stream);

  ASSERT_EQ(d.Hits.size(), placed.size());
  ASSERT_EQ(d.Groups.size(), 2u);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const TDacDrumHit& h = d.Hits[i];
    EXPECT_NEAR(static_cast<double>(h.Start), static_cast<double>(placed[i].Start), 12.0) << "hit " << i;
    EXPECT_EQ(h.Group, static_cast<std::size_t>(placed[i].Sound)) << "hit " << i;
    // The note starts at the tick of the byte where the sound starts, a frame on (where the
    // frame's other writes land), as near as the frame clock's whole ticks allow.
    const double frame = static_cast<double>(placed[i].Start) / kBytesPerFrame + 1.0;
    EXPECT_NEAR(h.StartTick, frame * 1.6, 2.0) << "hit " << i;
    EXPECT_GT(h.EndTick, h.StartTick);
  }
  EXPECT_GT(d.Hits[0].Peak, d.Hits[4].Peak);  // the quieter kick has the lower velocity
  const std::vector<TDrumNote> notes = d.Notes();
  EXPECT_GT(notes[0].Velocity, notes[4].Velocity);
  EXPECT_NE(d.Groups[0].Note, d.Groups[1].Note);
  EXPECT_EQ(d.Groups[0].Note, 36);  // low and short: kick
  EXPECT_EQ(d.Groups[1].Note, 38);  // mid and noisy: snare
  // The kit's sound of a group is its first hit as played.
  const std::vector<std::int16_t> kick = d.GroupSound(0);
  ASSERT_GE(kick.size(), 700u);
  EXPECT_NEAR(d.Hits[0].RateHz, 7980.0, 1.0);
}

TEST(DacDrums, AnAttackThatRisesOverSeveralWindowsIsStillAHit) {
  // A kick whose tail still sounds, then a sound that swells to full over 12 ms: no 4 ms
  // window of the swell stands out from the one before it, the whole swell does.
  std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
  for (std::size_t i = 0; i < 1200; ++i) {
    const double env = 100.0 * std::pow(0.3, static_cast<double>(i) / 1200.0);
    stream.push_back(ToByte(env * std::sin(2 * 3.14159265358979 * 90.0 * static_cast<double>(i) / 7980.0)));
  }
  const std::size_t swellStart = stream.size();
  constexpr std::size_t kSwell = 96;
  for (std::size_t i = 0; i < 900; ++i) {
    const double env = i < kSwell ? 120.0 * static_cast<double>(i) / kSwell
                                  : 120.0 * std::pow(1.0 / 12.0, static_cast<double>(i - kSwell) / 900.0);
    stream.push_back(ToByte(env * std::sin(2 * 3.14159265358979 * 200.0 * static_cast<double>(i) / 7980.0)));
  }
  stream.resize(stream.size() + kBytesPerFrame * 3, 128);
  TDacDrums d = AnalysedDac(stream);
  ASSERT_EQ(d.Hits.size(), 2u);
  EXPECT_GT(d.Hits[1].Start, swellStart);
  EXPECT_LT(d.Hits[1].Start, swellStart + kSwell);
  EXPECT_EQ(d.Hits[0].End, d.Hits[1].Start);
  EXPECT_EQ(d.Groups.size(), 2u);
}

TEST(DacDrums, AHitAfterTheDacPausedStartsWhereItResumed) {
  // A kick, a few bytes of its tail, two frames with the DAC off, then a snare: the energy
  // window that spans the pause holds tail and snare alike, but the snare starts where the
  // bytes resumed, two frames after the tail was played.
  std::vector<std::vector<std::uint8_t>> frames(3, std::vector<std::uint8_t>(kBytesPerFrame, 128));
  const std::vector<std::uint8_t> kick = Kick(100.0, 6 * kBytesPerFrame);
  for (std::size_t f = 0; f < 6; ++f)
    frames.emplace_back(kick.begin() + static_cast<std::ptrdiff_t>(f * kBytesPerFrame),
                        kick.begin() + static_cast<std::ptrdiff_t>((f + 1) * kBytesPerFrame));
  frames.push_back(std::vector<std::uint8_t>(14, 128 + 7));
  frames.resize(frames.size() + 2);  // the DAC off
  const std::size_t snareFrame = frames.size();
  const std::vector<std::uint8_t> snare = Snare(100.0, 5 * kBytesPerFrame);
  for (std::size_t f = 0; f < 5; ++f)
    frames.emplace_back(snare.begin() + static_cast<std::ptrdiff_t>(f * kBytesPerFrame),
                        snare.begin() + static_cast<std::ptrdiff_t>((f + 1) * kBytesPerFrame));
  frames.resize(frames.size() + 3, std::vector<std::uint8_t>(kBytesPerFrame, 128));
  for (bool track : {true, false}) {
    SCOPED_TRACE(track);
    TDacDrums d;
    d.ForDrumTrack = track;
    std::size_t resumed = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (f == snareFrame) resumed = d.Bytes.size();
      for (std::uint8_t b : frames[f]) d.Byte(b);
      d.EndFrame(TickAtFrame(static_cast<std::uint32_t>(f + 1)));
    }
    d.Analyse(TickAtFrame(static_cast<std::uint32_t>(frames.size() + 2)));
    ASSERT_EQ(d.Hits.size(), 2u);
    EXPECT_GE(d.Hits[1].Start, resumed);
    EXPECT_LE(d.Hits[1].Start, resumed + 4);
    // The drum track's hit lands where its frame ends, as the frame's other writes; a
    // tracker module's where its frame starts, on the row of that frame.
    EXPECT_EQ(d.Hits[1].StartTick, TickAtFrame(static_cast<std::uint32_t>(snareFrame + (track ? 1 : 0))));
  }
}

TEST(DacDrums, AHitEndsWhereTheDacStops) {
  // A snare cut off loud by the DAC stopping for ten frames; the bytes resume at the idle
  // level and a kick starts a little later. The chip is silent through the pause, so the
  // snare's note ends at it, not where the kick begins.
  std::vector<std::vector<std::uint8_t>> frames(3, std::vector<std::uint8_t>(kBytesPerFrame, 128));
  const std::size_t snareFrame = frames.size();
  const std::vector<std::uint8_t> snare = Snare(100.0, 3 * kBytesPerFrame);
  for (std::size_t f = 0; f < 3; ++f)
    frames.emplace_back(snare.begin() + static_cast<std::ptrdiff_t>(f * kBytesPerFrame),
                        snare.begin() + static_cast<std::ptrdiff_t>((f + 1) * kBytesPerFrame));
  const std::size_t pauseFrame = frames.size();
  frames.resize(frames.size() + 10);  // the DAC off
  std::vector<std::uint8_t> resumed(40, 128);
  const std::vector<std::uint8_t> kick = Kick(100.0, 5 * kBytesPerFrame - 40);
  resumed.insert(resumed.end(), kick.begin(), kick.end());
  for (std::size_t f = 0; f < 5; ++f)
    frames.emplace_back(resumed.begin() + static_cast<std::ptrdiff_t>(f * kBytesPerFrame),
                        resumed.begin() + static_cast<std::ptrdiff_t>((f + 1) * kBytesPerFrame));
  frames.resize(frames.size() + 3, std::vector<std::uint8_t>(kBytesPerFrame, 128));
  TDacDrums d = TrackDac();
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::uint8_t b : frames[f]) d.Byte(b);
    d.EndFrame(TickAtFrame(static_cast<std::uint32_t>(f + 1)));
  }
  d.Analyse(TickAtFrame(static_cast<std::uint32_t>(frames.size() + 2)));
  ASSERT_EQ(d.Hits.size(), 2u);
  EXPECT_EQ(d.Hits[0].StartTick, TickAtFrame(static_cast<std::uint32_t>(snareFrame + 1)));
  EXPECT_EQ(d.Hits[0].End, 3 * kBytesPerFrame * 2);  // the last byte before the pause
  EXPECT_LE(d.Hits[0].EndTick, TickAtFrame(static_cast<std::uint32_t>(pauseFrame + 1)) + 1);
  EXPECT_GE(d.Hits[1].StartTick, TickAtFrame(static_cast<std::uint32_t>(pauseFrame + 11)));
}

TEST(DacDrums, ATailThatFlickersAboutTheIdleLevelStillSounds) {
  // A snare whose tail hums on for twelve frames at about 2.5 steps rms, a slow wave: the
  // 4 ms windows about its zero crossings dip below the idle level's threshold, the tail as
  // a whole does not, and the chip plays it to its end.
  std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
  const std::size_t start = stream.size();
  const std::vector<std::uint8_t> snare = Snare(100.0, 3 * kBytesPerFrame);
  stream.insert(stream.end(), snare.begin(), snare.end());
  for (std::size_t i = 0; i < 12 * kBytesPerFrame; ++i)
    stream.push_back(ToByte(3.5 * std::sin(2 * 3.14159265358979 * 60.0 * static_cast<double>(i) / 7980.0)));
  const std::size_t tailEnd = stream.size();
  stream.resize(stream.size() + kBytesPerFrame * 20, 128);
  TDacDrums d = AnalysedDac(stream);
  ASSERT_EQ(d.Hits.size(), 1u);
  EXPECT_NEAR(static_cast<double>(d.Hits[0].Start), static_cast<double>(start), 12.0);
  constexpr double window = 7980.0 * 0.004;  // the energy window, 4 ms
  EXPECT_GE(static_cast<double>(d.Hits[0].End), static_cast<double>(tailEnd) - 3 * window);
  EXPECT_LE(static_cast<double>(d.Hits[0].End), static_cast<double>(tailEnd) + window);
}

TEST(DacDrums, TheKitPlaysTheLongestHitOfASound) {
  // The kick's first hit is cut short by a snare; later it plays whole. The kit's kick is
  // the whole one, and the cut hit's note still ends where the snare begins.
  std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
  const std::vector<std::uint8_t> kick = Kick(30.0);
  stream.insert(stream.end(), kick.begin(), kick.begin() + 300);
  const std::vector<std::uint8_t> snare = Snare(120.0);
  stream.insert(stream.end(), snare.begin(), snare.end());
  stream.resize(stream.size() + kBytesPerFrame * 3, 128);
  stream.insert(stream.end(), kick.begin(), kick.end());
  stream.resize(stream.size() + kBytesPerFrame * 3, 128);
  TDacDrums d = AnalysedDac(stream);
  ASSERT_EQ(d.Hits.size(), 3u);
  ASSERT_EQ(d.Groups.size(), 2u);
  EXPECT_EQ(d.Hits[0].Group, d.Hits[2].Group);
  EXPECT_EQ(d.Hits[0].End, d.Hits[1].Start);
  EXPECT_GE(d.GroupSound(d.Hits[0].Group).size(), 2 * 300u);  // to where its tail falls quiet
  EXPECT_DOUBLE_EQ(d.GroupRate(d.Hits[0].Group), 7980.0);
}

TEST(DacDrums, VelocitiesScaleTheKitsSampleToEachHitsLevel) {
  // One sample at full level, then at half. The kit's sample holds the level it played at,
  // so the loud hit is struck at full velocity; a player scales a sample's amplitude by the
  // square of velocity / 127, so half the amplitude is 127 / sqrt(2).
  std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
  for (double amp : {60.0, 120.0, 60.0}) {
    const std::vector<std::uint8_t> kick = Kick(amp);
    stream.insert(stream.end(), kick.begin(), kick.end());
    stream.resize(stream.size() + kBytesPerFrame * 3, 128);
  }
  TDacDrums d = AnalysedDac(stream);
  ASSERT_EQ(d.Hits.size(), 3u);
  ASSERT_EQ(d.Groups.size(), 1u);
  const std::vector<TDrumNote> notes = d.Notes();
  EXPECT_EQ(notes[1].Velocity, 127);
  EXPECT_NEAR(notes[0].Velocity, 127.0 / std::sqrt(2.0), 2.0);
  EXPECT_EQ(notes[0].Velocity, notes[2].Velocity);
}

TEST(DacDrums, OneSampleAtTwoRatesIsTwoSounds) {
  // One kick played at 133 bytes a frame, at 120 (a tone and a half lower, as a driver
  // pitches a tom) and at 134 (the first rate, a frame's count jittering by a byte).
  const std::vector<std::uint8_t> kick = Kick(100.0, 6 * 120);
  TDacDrums d = TrackDac();
  std::uint32_t frame = 0;
  const auto play = [&](const std::vector<std::uint8_t>& bytes, std::size_t perFrame) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      d.Byte(bytes[i]);
      if ((i + 1) % perFrame == 0) d.EndFrame(TickAtFrame(++frame));
    }
  };
  const std::vector<std::uint8_t> silence(3 * 120, 128);
  play(silence, 120);
  for (std::size_t rate : {133u, 120u, 134u}) {
    play(kick, rate);
    play(silence, 120);
  }
  d.Analyse(TickAtFrame(frame + 2));
  ASSERT_EQ(d.Hits.size(), 3u);
  EXPECT_EQ(d.Hits[0].Group, d.Hits[2].Group);
  EXPECT_NE(d.Hits[0].Group, d.Hits[1].Group);
  EXPECT_NEAR(d.GroupRate(d.Hits[1].Group), 7200.0, 1.0);
}

TEST(DacDrums, KeysFollowTheSoundAndNeverRepeat) {
  struct TCase {
    double Centroid, Decay, Tonality, Pitch;
    std::uint8_t Note;
  };
  const TCase cases[] = {
      {150, 80, 0.3, 60, 36},      // low and short: kick
      {1200, 120, 0.2, 0, 38},     // mid, noisy: snare
      {6000, 40, 0.1, 0, 42},      // high, short: closed hat
      {6000, 600, 0.1, 0, 49},     // high, long: crash
      {800, 300, 0.8, 90, 45},     // tonal and low: low tom
      {800, 300, 0.8, 150, 47},    // low-mid tom
      {800, 300, 0.8, 300, 50},    // high tom
      {300, 600, 0.2, 0, 39},      // low but long and noisy: none of them, hand clap
  };
  std::vector<bool> taken(128, false);
  for (const TCase& c : cases) {
    TDacDrumGroup g;
    g.CentroidHz = c.Centroid;
    g.DecayMs = c.Decay;
    g.Tonality = c.Tonality;
    g.PitchHz = c.Pitch;
    EXPECT_EQ(TDacDrums::ChooseNote(g, std::vector<bool>(128, false)), c.Note) << c.Centroid << " " << c.Decay;
  }
  // A second kick takes the other bass drum, a third the next free key.
  TDacDrumGroup kick;
  kick.CentroidHz = 150;
  kick.DecayMs = 80;
  std::set<int> keys;
  for (int i = 0; i < 40; ++i) {
    const std::uint8_t k = TDacDrums::ChooseNote(kick, taken);
    EXPECT_TRUE(keys.insert(k).second) << int(k);
    taken[k] = true;
  }
  EXPECT_TRUE(keys.count(36) && keys.count(35) && keys.count(39));
}

TEST(DacDrums, SoundsLeaveTheKeysTakenToTheOthers) {
  // A kick and a snare whose own keys the kit gives to the noise: they take their relatives.
  std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
  for (const std::vector<std::uint8_t>& s : {Kick(100.0), Snare(100.0)}) {
    stream.insert(stream.end(), s.begin(), s.end());
    stream.resize(stream.size() + kBytesPerFrame * 3, 128);
  }
  const auto keys = [&](std::vector<std::uint8_t> taken) {
    TDacDrums d = TrackDac();
    d.KeysTaken = std::move(taken);
    Feed(d, stream);
    d.Analyse(EndTickOf(stream));
    std::vector<int> out;
    for (const TDacDrumGroup& g : d.Groups) out.push_back(g.Note);
    return out;
  };
  EXPECT_EQ(keys({}), (std::vector<int>{36, 38}));
  EXPECT_EQ(keys({36, 38, 42}), (std::vector<int>{35, 40}));
}

TEST(DacDrums, ADacThatIsNeverSilentGivesBoundedHits) {
  std::vector<std::uint8_t> stream;
  std::uint32_t s = 99;
  for (std::size_t i = 0; i < kBytesPerFrame * 1200; ++i) {  // 20 s of loud noise
    s = s * 1664525u + 1013904223u;
    stream.push_back(static_cast<std::uint8_t>(s >> 24));
  }
  TDacDrums d = AnalysedDac(stream);
  ASSERT_GE(d.Hits.size(), 1u);
  EXPECT_LE(d.Hits.size(), 20u);
  for (const TDacDrumHit& h : d.Hits) EXPECT_LE(h.End - h.Start, static_cast<std::size_t>(7980 * 2 + 1));
  EXPECT_LE(d.Groups.size(), TDacDrums::kMostGroups);
}

TEST(DacDrums, ASoundLongerThanTheKitsLongestSampleGoesOnAsTheNextHit) {
  // Five seconds of one steady sound after a rest (a driver streaming a long sample): the
  // drum track plays it to its end, one longest sample after the other, never falling silent
  // while the DAC still sounds.
  std::vector<std::uint8_t> stream(kBytesPerFrame * 6, 128);
  const std::size_t from = stream.size();
  std::uint32_t s = 7;
  for (std::size_t i = 0; i < kBytesPerFrame * 300; ++i) {
    s = s * 1664525u + 1013904223u;
    stream.push_back(ToByte(60.0 * std::sin(i * 0.3) + static_cast<double>(s >> 28) - 8.0));
  }
  // The drum track's cut and the Furnace module's alike.
  for (const bool track : {true, false}) {
    TDacDrums d;
    d.ForDrumTrack = track;
    Feed(d, stream);
    d.Analyse(EndTickOf(stream));
    ASSERT_GE(d.Hits.size(), 3u) << track;
    EXPECT_LE(d.Hits.front().Start, from + kBytesPerFrame) << track;
    for (std::size_t k = 1; k < d.Hits.size(); ++k) EXPECT_EQ(d.Hits[k].Start, d.Hits[k - 1].End) << track << " " << k;
    EXPECT_GE(d.Hits.back().End, stream.size() - kBytesPerFrame) << track;
  }
}

TEST(DacDrums, AFullScaleSquareIsOneSoundAndNoiseFree) {
  std::vector<std::uint8_t> stream(kBytesPerFrame * 2, 128);
  for (std::size_t i = 0; i < kBytesPerFrame * 300; ++i) stream.push_back((i / 20) % 2 ? 0xFF : 0x00);
  TDacDrums d = AnalysedDac(stream);
  ASSERT_GE(d.Hits.size(), 1u);
  EXPECT_EQ(d.Groups.size(), 1u);
  EXPECT_EQ(d.Notes().front().Velocity, 127);
}

TEST(DacDrums, AHitInTheVeryLastFrameEndsBeforeTheSong) {
  for (bool ended : {true, false}) {
    std::vector<std::uint8_t> stream(kBytesPerFrame * 10, 128);
    const std::vector<std::uint8_t> kick = Kick(100.0, 100);  // cut off by the song's end
    stream.insert(stream.end(), kick.begin(), kick.end());
    TDacDrums d = TrackDac();
    Feed(d, stream, ended);
    const std::uint32_t end = TickAtFrame(12) + 1;
    d.Analyse(end);
    ASSERT_EQ(d.Hits.size(), 1u) << ended;
    // Its frame ends with the song: it lands on the song's last tick.
    EXPECT_EQ(d.Hits[0].StartTick, end - 1);
    EXPECT_GT(d.Hits[0].EndTick, d.Hits[0].StartTick);
    EXPECT_LE(d.Hits[0].EndTick, end);
  }
}

TEST(DacDrums, NoBytesNoHits) {
  TDacDrums d = TrackDac();
  for (std::uint32_t f = 1; f < 100; ++f) d.EndFrame(TickAtFrame(f));
  d.Analyse(200);
  EXPECT_TRUE(d.Hits.empty());
  EXPECT_TRUE(d.Groups.empty());
  EXPECT_TRUE(d.Notes().empty());
}

TEST(DacDrums, ANoteEndsWhereItsHitFallsAwayFromTheKitsSample) {
  // One sound held for 14 frames (the kit's sample), then struck again: whole at half the
  // amplitude, or for 3 frames and on at a 25th of it (not silence, so the hit lasts on).
  // Only the last parts from the sample; with no limit every note ends with its hit.
  struct TCase {
    const char* What;
    double Amp;
    std::size_t LoudFrames;
    bool Parts;
  };
  for (const TCase c : {TCase{"the same at half the level", 50.0, 14, false}, TCase{"faded after 3 frames", 100.0, 3, true}}) {
    const auto sine = [](double amp, std::size_t frames, std::size_t from) {
      std::vector<std::uint8_t> out;
      for (std::size_t i = from; i < from + frames * kBytesPerFrame; ++i)
        out.push_back(ToByte(amp * std::sin(2 * 3.14159265358979 * 90.0 * static_cast<double>(i) / 7980.0)));
      return out;
    };
    std::vector<std::uint8_t> stream(kBytesPerFrame * 3, 128);
    const std::vector<std::uint8_t> held = sine(100.0, 14, 0);
    stream.insert(stream.end(), held.begin(), held.end());
    stream.resize(stream.size() + kBytesPerFrame * 6, 128);
    const std::size_t second = stream.size();
    const std::vector<std::uint8_t> loud = sine(c.Amp, c.LoudFrames, 0);
    stream.insert(stream.end(), loud.begin(), loud.end());
    if (c.LoudFrames < 14) {
      const std::vector<std::uint8_t> tail = sine(4.0, 8, loud.size());
      stream.insert(stream.end(), tail.begin(), tail.end());
    }
    stream.resize(stream.size() + kBytesPerFrame * 6, 128);
    for (const double limit : {0.0, 10.0}) {
      TDacDrums d = TrackDac();
      d.EndBelowSampleDb = limit;
      Feed(d, stream);
      d.Analyse(EndTickOf(stream));
      ASSERT_EQ(d.Hits.size(), 2u) << c.What;
      ASSERT_EQ(d.Hits[0].Group, d.Hits[1].Group) << c.What;
      ASSERT_NEAR(static_cast<double>(d.Hits[1].Start), static_cast<double>(second), 8.0) << c.What;
      const std::vector<TDrumNote> notes = d.Notes();
      EXPECT_EQ(notes[0].End, d.Hits[0].EndTick) << c.What << ": the sample's own hit";
      if (!c.Parts || limit == 0.0) {
        EXPECT_EQ(notes[1].End, d.Hits[1].EndTick) << c.What << ", limit " << limit;
      } else {
        // Its third frame's end, landing a frame later as the hit does.
        const std::uint32_t frame = static_cast<std::uint32_t>(second / kBytesPerFrame);
        EXPECT_GE(notes[1].End, TickAtFrame(frame + 1 + 3)) << c.What;
        EXPECT_LE(notes[1].End, TickAtFrame(frame + 1 + 4)) << c.What;
        EXPECT_LT(notes[1].End, d.Hits[1].EndTick) << c.What;
      }
    }
  }
}

// The corpus's songs with DAC drums, read as GYM logs (VGMs through pakturn).
TEST(DacDrumsCorpus, EachSongHasAPlausibleKitOfDistinctKeys) {
  const std::filesystem::path corpus = VOXLANE_CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "s3k_icecap_zone_1.vgm")) GTEST_SKIP() << "no corpus";
  testsupport::TempDir dir;
  const char* songs[] = {"comix_zone_options.vgm",  "contra_hard_corps_stage_clear.vgm",
                         "s3k_icecap_zone_1.vgm",   "deflemask_green_hill_cover.vgm",
                         "vgmmaker_singularity.vgm", "rheobolt_blue_marys_blues_cover.vgm",
                         "mml2vgm_ym2612_pcm_channel_test.vgm"};
  std::string command = VOXLANE_PAKTURN_EXE;
  command += " -q -o ";
  command += testsupport::ShellQuote(dir.Path().string());
  for (const char* s : songs) {
    command += ' ';
    command += testsupport::ShellQuote((corpus / s).string());
  }
  const testsupport::CommandResult r = testsupport::Run(command);
  ASSERT_EQ(r.Status, 0) << r.Output;
  for (const char* s : songs) {
    const std::filesystem::path gym = dir / (std::filesystem::path(s).stem().string() + ".gym");
    const testsupport::Bytes file = testsupport::ReadFile(gym);
    std::vector<std::uint8_t> storage;
    const std::span<const std::uint8_t> cmds = GymCommandData(file, storage);
    TDacDrums d = TrackDac();
    std::uint32_t frames = 0;
    for (std::size_t p = 0; p < cmds.size();) {
      const std::uint8_t c = cmds[p++];
      if (c == 0) {
        d.EndFrame(TickAtFrame(++frames));
      } else if (c == 1 || c == 2) {
        if (p + 2 > cmds.size()) break;
        if (cmds[p] == 0x2A) d.Byte(cmds[p + 1]);
        p += 2;
      } else {
        ++p;
      }
    }
    d.Analyse(TickAtFrame(frames) + 2);
    EXPECT_GE(d.Groups.size(), 2u) << s;
    EXPECT_LE(d.Groups.size(), 24u) << s;
    std::set<int> keys;
    for (const TDacDrumGroup& g : d.Groups) EXPECT_TRUE(keys.insert(g.Note).second) << s << " key " << int(g.Note);
    EXPECT_GE(d.Hits.size(), 2 * d.Groups.size()) << s;  // sounds repeat: a kit, not noise
  }
}

}  // namespace
