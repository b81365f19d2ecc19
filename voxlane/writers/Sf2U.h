// SoundFont 2.01 writer: samples, instruments made of key zones, and presets in banks
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// 16-bit mono sound data and how it is pitched.
struct TSf2Sample {
  std::string Name;                 // up to 20 characters are kept
  std::vector<std::int16_t> Pcm;
  std::uint32_t Rate = 22050;       // Hz
  std::uint8_t RootKey = 60;        // the key at which it plays at its own rate
  bool Loop = false;                // loop while the key is held
  std::size_t LoopStart = 0;        // loop from this sample on ...
  std::size_t LoopEnd = 0;          // ... to just before this one; 0: the sample's end
};

// An envelope time in the format's timecents (1200 x log2 seconds), within the range it gives
// envelope times (1 ms to about 100 s).
inline std::int16_t Sf2Timecents(double seconds) {
  return static_cast<std::int16_t>(
      std::clamp(std::lround(1200.0 * std::log2(std::max(seconds, 0.001))), -12000L, 8000L));
}

// The seconds an envelope time in timecents stands for.
inline double Sf2Seconds(std::int16_t timecents) { return std::exp2(timecents / 1200.0); }

// A held note's level: full until Hold after the key-on, then falling at 100 dB per Decay
// while the key is held (both as timecents, 1200 x log2 seconds).
struct TSf2Fall {
  std::int16_t HoldTimecents = 0;
  std::int16_t DecayTimecents = 0;
};

// How a sample is tuned and let go, for the samples that need more than the defaults.
struct TSf2Tuning {
  std::int8_t Correction = 0;  // cents to add to the root key's pitch
  // Seconds from the note-off to silence where it plays, as timecents (1200 x log2
  // seconds); none: the players' default, an instant cut.
  std::optional<std::int16_t> ReleaseTimecents;
  // none: the level holds as the sample has it.
  std::optional<TSf2Fall> Fall;
};

// A modulator of the format: how a controller moves a generator (Source and Transform in
// the format's coding). One at the instrument level replaces the player's default one of
// the same source and destination.
struct TSf2Modulator {
  std::uint16_t Source = 0;
  std::uint16_t Destination = 0;
  std::int16_t Amount = 0;
  std::uint16_t AmountSource = 0;
  std::uint16_t Transform = 0;
};

// One key and velocity range of an instrument and the sample it plays there.
struct TSf2Zone {
  std::uint8_t KeyLow = 0;
  std::uint8_t KeyHigh = 127;
  std::size_t Sample = 0;           // index into TSf2::Samples
  std::uint8_t VelocityLow = 0;
  std::uint8_t VelocityHigh = 127;
  std::uint32_t StartOffset = 0;    // samples of the sample skipped where the zone starts it
  std::vector<TSf2Modulator> Modulators{};  // the zone's own, after the instrument's
};

struct TSf2Instrument {
  std::string Name;
  std::vector<TSf2Zone> Zones;
};

// A bank/program pair that plays one instrument over all keys; bank 128 is the drum bank.
struct TSf2Preset {
  std::string Name;
  std::uint16_t Bank = 0;
  std::uint16_t Program = 0;
  std::size_t Instrument = 0;       // index into TSf2::Instruments
};

class TSf2 {
 public:
  static constexpr std::size_t kNameLength = 20;
  static constexpr std::size_t kSampleGap = 46;  // zero samples after every sample

  std::size_t AddSample(TSf2Sample sample, TSf2Tuning tuning = {});
  // modulators apply to every zone of the instrument.
  std::size_t AddInstrument(TSf2Instrument instrument, std::vector<TSf2Modulator> modulators = {});
  void AddPreset(TSf2Preset preset);
  bool Empty() const { return Presets.empty(); }
  // Takes over another bank's samples, instruments and presets, renumbered to follow ours.
  void Append(const TSf2& other);
  // Bytes of sample data the file will hold.
  std::uint64_t SampleBytes() const;
  // The whole file; empty when there is no preset.
  std::vector<std::uint8_t> BuildImage() const;

  std::string BankName = "voxlane";  // INAM
  std::vector<TSf2Sample> Samples;
  std::vector<TSf2Tuning> Tunings;  // one per sample when AddSample made them
  std::vector<TSf2Instrument> Instruments;
  std::vector<std::vector<TSf2Modulator>> Modulators;  // one list per instrument when AddInstrument made them
  std::vector<TSf2Preset> Presets;
};

// Names are plain ASCII in the format; a Japanese title's bytes would show as garbage.
inline std::string Sf2Ascii(std::string s) {
  for (char& c : s)
    if (c < 0x20 || c > 0x7E) c = '_';
  return s;
}

// A preset's or instrument's name: title, cut so that suffix still fits, then suffix.
inline std::string Sf2Name(const std::string& title, const std::string& suffix) {
  return Sf2Ascii(title.substr(0, TSf2::kNameLength - 1 - std::min(suffix.size(), TSf2::kNameLength - 1))) + suffix;
}
