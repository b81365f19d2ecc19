// Furnace tracker module (.fur): a plain description of one song on the Genesis pair, as bytes
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One effect of a pattern cell: Furnace's effect number and its value.
struct TFurEffect {
  std::uint8_t Code = 0;
  std::uint8_t Value = 0;
  auto operator<=>(const TFurEffect&) const = default;
};

// One row of one channel; -1 leaves a column empty.
struct TFurCell {
  static constexpr int kNoteOff = 180;
  std::int16_t Note = -1;  // 0 = C-(-5), 108 = C-4 (MIDI key 60), kNoteOff
  std::int16_t Instrument = -1;
  std::int16_t Volume = -1;
  std::vector<TFurEffect> Effects;  // at most kMostEffects

  bool Empty() const { return Note < 0 && Instrument < 0 && Volume < 0 && Effects.empty(); }
  auto operator<=>(const TFurCell&) const = default;
};

struct TFurPattern {
  std::vector<TFurCell> Rows;  // at most the song's pattern length
  bool operator==(const TFurPattern&) const = default;
};

// One YM2612 operator in the chip's own terms.
struct TFurFmOperator {
  std::uint8_t Ar = 31, Dr = 0, D2r = 0, Rr = 15, Sl = 0, Tl = 127, Ks = 0, Mul = 1, Dt = 3, Am = 0;
  std::uint8_t SsgEg = 0;  // bit 3 on, bits 0-2 the shape
};

// Furnace keeps detune as 0-6 around 3; the chip's 4-7 are the negative side.
constexpr std::uint8_t FurDetune(std::uint8_t chipDetune) {
  constexpr std::array<std::uint8_t, 8> kChipToFur = {3, 4, 5, 6, 3, 2, 1, 0};
  return kChipToFur[chipDetune & 7];
}

struct TFurInstrument {
  enum class TKind : std::uint8_t { kFm, kPsg, kSample };
  std::string Name;
  TKind Kind = TKind::kFm;
  // FM: algorithm, feedback, LFO sensitivities, operators 1-4 in voice order.
  std::uint8_t Algorithm = 0, Feedback = 0, Fms = 0, Ams = 0;
  std::array<TFurFmOperator, 4> Op{};
  // Sample: the sample it plays, at its own rate for every note.
  std::uint16_t Sample = 0;
  // FM: semitones every note plays away from its written key (an arpeggio macro that holds).
  std::int8_t Transpose = 0;
};

struct TFurSample {
  std::string Name;
  std::uint32_t RateHz = 0;          // the rate at which C-4 plays it
  std::vector<std::int8_t> Data;     // 8-bit signed PCM
};

// The Genesis pair: YM2612 channels 0-5, then the SN76489's three tones and its noise. With
// Fm3Operators the YM2612 is Furnace's extended chip, whose channel 3 is four channels, one an
// operator: FM 1, FM 2, FM 3 operators 1-4, FM 4-6, then the SN76489.
struct TFurSong {
  static constexpr int kChannels = 10;
  static constexpr int kMostChannels = 13;
  static constexpr int kMostRows = 256;
  static constexpr int kMostOrders = 256;
  static constexpr int kMostPatternsPerChannel = 256;
  static constexpr int kMostInstruments = 256;
  static constexpr int kMostSamples = 256;
  static constexpr int kMostEffects = 8;
  static constexpr int kMostSpeeds = 16;

  std::string Name, Author, Album, System = "Sega Genesis/Mega Drive";
  bool Fm3Operators = false;
  int Channels() const { return Fm3Operators ? kMostChannels : kChannels; }
  double YmClock = 7670453.0, PsgClock = 3579545.0;
  float TicksPerSecond = 60.0f;
  // Ticks per row, row after row in turn: 1 to 16 speeds.
  std::vector<std::uint16_t> Speeds{1};
  // Rows advance TempoNumerator / TempoDenominator ticks of the speeds per tick of the clock.
  std::uint16_t TempoNumerator = 150, TempoDenominator = 150;
  std::uint8_t HighlightA = 4, HighlightB = 16;
  std::uint16_t PatternLength = 256;
  // Orders[row][channel]: the pattern each channel plays at that step of the song.
  std::vector<std::array<std::uint8_t, kMostChannels>> Orders;
  // Patterns[channel][index].
  std::array<std::vector<TFurPattern>, kMostChannels> Patterns;
  std::array<std::uint8_t, kMostChannels> EffectColumns{};  // 0: as many as the cells need
  std::vector<TFurInstrument> Instruments;
  std::vector<TFurSample> Samples;
};

class TFurnaceModule {
 public:
  // The format version written: the newest the Furnace build the tests use reads.
  static constexpr std::uint16_t kVersion = 248;
  // The module, zlib-compressed as Furnace saves it. Raises EVoxlaneError when the song
  // does not fit the format's limits.
  static std::vector<std::uint8_t> Build(const TFurSong& song);
  // The same bytes before compression.
  static std::vector<std::uint8_t> BuildPlain(const TFurSong& song);
};
