// The DAC byte stream cut into drum hits, the hits grouped by sound, and a GM key per group
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "NoiseDrumsU.h"

// One sound of the song's kit: the hits that play the same sample.
struct TDacDrumGroup {
  std::size_t First = 0;      // index of its first hit, which the grouping compares with
  std::size_t Sound = 0;      // index of its longest hit, whose bytes are the kit's sample
  std::uint8_t Note = 0;      // GM percussion key
  // Measures of the first hit that choose the key.
  double CentroidHz = 0.0;    // where the spectrum's energy lies
  double DecayMs = 0.0;       // until the level is 20 dB below its peak
  double Tonality = 0.0;      // best normalised autocorrelation over 50-800 Hz, 0-1
  double PitchHz = 0.0;       // the period of that autocorrelation peak
};

struct TDacDrumHit {
  std::size_t Start = 0;      // first byte, an index into the captured stream
  std::size_t End = 0;        // one past the last byte of its sound
  std::uint32_t StartTick = 0;
  std::uint32_t EndTick = 0;  // at least StartTick + 1
  std::uint8_t Peak = 0;      // largest distance from mid-scale, 0-128
  std::size_t Group = 0;
  double RateHz = 0.0;        // bytes per second where it played
};

// Captures the DAC bytes frame by frame, then finds hits and groups them.
class TDacDrums {
 public:
  static constexpr double kOnsetRiseDb = 9.0;   // rise of short-time energy that starts a hit
  static constexpr double kHistoryMs = 20.0;    // ... over the mean of this much before it
  static constexpr double kRefractoryMs = 30.0; // no second onset closer than this
  static constexpr double kSilenceRms = 2.0;    // below this (8-bit steps) the DAC is idle
  static constexpr double kQuietEndMs = 40.0;   // ... and a hit ends once it stays so this long
  static constexpr double kCompareMs = 40.0;    // how much of a hit the grouping compares
  static constexpr double kSameSound = 0.9;     // normalised correlation for the same sample
  static constexpr double kSameRate = 0.03;     // rates this far apart (a quarter tone) are one
  static constexpr double kLongestHitMs = 2000.0;
  static constexpr std::size_t kMostGroups = 40;

  // Hits cut for the MIDI drum track and its kit: a hit ends where the DAC stops or stays
  // quiet, the kit's sound is a group's longest hit, rates a quarter tone apart are two
  // sounds, and a hit lands where its frame ends, as a MIDI file puts the frame's writes.
  // Without it (a tracker module's rows) hits are cut as the module has always had them.
  bool ForDrumTrack = false;
  // A note ends where its hit's own sound falls this far below the kit's sample for the
  // rest of the hit: a sound's longest hit may go on loud (a driver mixing the next sound
  // in) where a shorter one of the same start has faded, and the player would hold the
  // sample's loud part there. 0: notes end where their hits do (the drum track's MIDI file
  // keeps them so; the song's SoundFont plays the sample).
  double EndBelowSampleDb = 0.0;
  // Keys the groups leave to other sounds of the kit (the noise's, where the kit plays it).
  std::vector<std::uint8_t> KeysTaken;

  void Byte(std::uint8_t value) { Bytes.push_back(value); }
  // The end of a frame; tick is the tick at which the next frame starts.
  void EndFrame(std::uint32_t tick);
  // Cuts the stream into hits, groups them and gives each group its key. endTick bounds
  // the notes' ends.
  void Analyse(std::uint32_t endTick);
  // The channel-10 notes of the hits, in time order. A hit's velocity says how loud it
  // played beside its group's sample, which holds the DAC's own level.
  std::vector<TDrumNote> Notes() const;
  // The sound of a group as 16-bit samples (its longest hit), and the rate it played at.
  std::vector<std::int16_t> GroupSound(std::size_t group) const;
  double GroupRate(std::size_t group) const { return Hits[Groups[group].Sound].RateHz; }

  // The GM key of a sound from its measures; taken keys are skipped so no two groups share.
  static std::uint8_t ChooseNote(const TDacDrumGroup& g, const std::vector<bool>& taken);

  std::vector<std::uint8_t> Bytes;
  std::vector<std::size_t> FrameStarts{0};     // byte index at which each frame starts
  std::vector<std::uint32_t> FrameTicks{0};    // tick at which each frame starts
  std::vector<TDacDrumHit> Hits;
  std::vector<TDacDrumGroup> Groups;

 private:
  double RateAt(std::size_t firstFrame, std::size_t lastFrame) const;
  // Where a hit's note ends under EndBelowSampleDb, a tick after StartTick at the earliest.
  std::uint32_t EndBesideSample(const TDacDrumHit& h, double played) const;
  std::size_t FrameOf(std::size_t byte) const;
  std::uint32_t TickOf(std::size_t byte) const;
  void FindHits();
  void GroupHits();
  void Measure(TDacDrumGroup& g) const;
  double TypicalRate = 0.0;
};
