// The options of a GYM conversion as one value: built once, by the command line or the window
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../conversion/FrameClockU.h"
#include "../writers/VoiceFilesU.h"

// What a conversion is asked to write and how; its defaults are the window's. The conversion
// only reads it. CheckConvertOptions says which combinations make no sense.
struct TConvertOptions {
  static constexpr std::uint32_t kDefaultBarLength = 192;
  static constexpr std::uint32_t kMaxBarLength = 3840;
  // The largest bar length at which every frame still reaches a tick of its own.
  static constexpr std::uint32_t kMaxEveryFrameBarLength = 307;

  bool Panpot = true;          // pan changes from the chips' output switches
  bool PitchBend = true;       // fine pitch followed with pitch bends
  bool BendPriority = false;   // one-semitone steps as bends of the sounding note
  bool DacToWave = false;      // FILE.wav: the DAC channel
  bool ProgramChange = false;  // programs from the song's own FM voices
  // Real-time length of one 192-tick bar, in 1/96 s; none given: kDefaultBarLength. Given,
  // it cannot go with a Clock or TempoAuto, which set the timing themselves.
  std::optional<std::uint32_t> BarLength{};

  // Plays a log's loop this many times in all (1 to 99) and marks it; 0: once, no markers.
  std::uint32_t LoopPasses = 0;
  bool Tags = false;       // the GYMX header's texts as meta events at the start
  bool Tracks = false;     // a format-1 file with one track per channel
  bool Drums = false;      // the PSG noise and the DAC's hits as drums on channel 10
  bool Legato = false;     // pitch slides without a key-on as held notes (CC 68)
  bool SoundFont = false;  // FILE.sf2: the song's voices, and with Drums its drum kit
  bool Furnace = false;    // FILE.fur: the song as a Furnace tracker module
  bool Stems = false;      // FILE.fm1.wav ... FILE.noise.wav: each channel as libgme plays it
  unsigned RenderThreads = 1;  // voices of the SoundFont, or stems, rendered at once

  bool ExtraMode = false;             // extra mode without the marker file
  TVoiceFormats VoiceFormats{};       // FM voice files to write; they need ProgramChange
  std::filesystem::path OutputDir{};  // empty: outputs beside the input

  // Where frames land in ticks, with the tempo events that go with it; none: the bar-length clock.
  std::shared_ptr<const TFrameClock> Clock{};
  // Find the song's beat and put the events on it; without a clear beat the bar-length
  // clock of the default bar length is used.
  bool TempoAuto = false;

  std::uint32_t BarLengthOrDefault() const { return BarLength.value_or(kDefaultBarLength); }
};

// Why the options make no sense together, in the command line's words; empty when they do.
std::string CheckConvertOptions(const TConvertOptions& options);
