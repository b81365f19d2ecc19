// The SoundFont of a song's own voices: a melodic preset for every program its MIDI file selects
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../conversion/StateConvU.h"
#include "../writers/Sf2U.h"
#include "Fm3OperatorNotesU.h"
#include "HeardVoicesU.h"
#include "NoiseNotesU.h"
#include "UnnamedKeyNotesU.h"
#include "VoiceRenderU.h"
#include "ZoneVelocityU.h"

class TDrumTrack;

// One bank/program pair the MIDI file selects, what chip channel first plays it there, and
// the keys it plays.
struct TFontProgram {
  enum class TSource : std::uint8_t { kFm, kPsgTone, kPsgNoise };
  std::uint16_t Bank = 0;
  std::uint8_t Program = 0;
  TSource Source = TSource::kFm;
  std::uint8_t LowKey = 127;  // LowKey > HighKey: no note played
  std::uint8_t HighKey = 0;
};

class TVoiceFont : public TSessionExtra {
 public:
  static constexpr std::size_t kMostVoiceBytes = std::size_t{1} << 20;
  static constexpr std::uint64_t kMostFileBytes = std::uint64_t{256} << 20;
  static constexpr double kMostSeconds = 3.0;

  // drums, when given, adds its notes first and its kit to the same file.
  TVoiceFont(const TStateConv& session, std::string title, TDrumTrack* drums);
  // How far a DAC hit may fall below its sample before its note ends.
  static constexpr double kHitBelowSampleDb = 10.0;

  void Finish(TSmf& smf, std::uint32_t endTick, TConversionImages& images) override;
  // The noise's sounds, one per key its notes strike, rendered as the chip plays them.
  static std::vector<TSf2Sample> NoiseSounds(const TNoiseDrums& noise);

  // The programs of the file's channels, the drum channel left out: the bank is the last
  // bank-select MSB of the channel (players' default bank-select mode), the source the
  // channel's chip.
  static std::vector<TFontProgram> ProgramsOf(const TSmf& smf);
  // The MIDI key the conversion writes for a chip pitch is this many octaves above it.
  int OctaveShift(const TFmVoice& voice) const;
  // Root keys, one per octave of the played range (at least one).
  static std::vector<std::uint8_t> RootKeys(std::uint8_t low, std::uint8_t high);
  // Timecents from a note-off to silence for a voice's slowest carrier at a key.
  static std::int16_t ReleaseTimecents(const TFmVoice& voice, std::uint16_t fmPitch);
  // zoneRoots, when given, receives the root keys of every bank-0 program whose zones are
  // chosen by velocity (see ZoneVelocity), and restrikes the programs of those that also
  // start notes inside their samples.
  TSf2 Build(const std::vector<TFontProgram>& programs,
             std::map<std::uint8_t, std::vector<std::uint8_t>>* zoneRoots = nullptr,
             std::map<std::uint8_t, TRestrikeZones>* restrikes = nullptr) const;

  // Voices rendered at once; the conversion of several files at once sets it lower.
  unsigned Threads = 1;
  // The replay puts each frame end at a tick of its own (the tempo found afterwards moves
  // them), so the file's tempo does not yet give the notes' times.
  bool TicksAreFrames = false;
  const TStateConv& Session;
  std::string Title;
  TDrumTrack* Drums;
  // What the chip plays under programs whose captured voice cannot sound; the session tells it.
  THeardVoices Heard;
  // Channel 3's operators in the chip's special mode, and keys the MIDI file cannot name; the
  // replay's writes tell them both (Tap).
  TFm3OperatorNotes Operators{Session};
  TUnnamedKeyNotes Unnamed{Session};
  // The noise, where the conversion gives it no notes.
  TNoiseNotes NoiseNotes{Session};
  TChipWriteTap& Tap() { return Taps; }

 private:
  TChipWriteTapPair NoiseAndUnnamed{Unnamed, NoiseNotes};
  TChipWriteTapPair Taps{Operators, NoiseAndUnnamed};
};

// Shapes a rendered note into a sample: a loop of whole periods at a zero crossing where the
// sound holds, or its decay alone, trimmed, where it dies away. A held sound that falls at a
// steady rate, where fallsOn says its voice keeps falling, is levelled from the loop on and
// gives the envelope that falls on instead.
std::optional<TSf2Fall> ShapeSample(TSf2Sample& sample, double periodSamples, bool fallsOn = false);
