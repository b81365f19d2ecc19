// GYM log reader and frame clock: replays a log into the chip models and drives one conversion
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../conversion/BeatFinderU.h"
#include "../conversion/FrameClockU.h"
#include "../conversion/StateConvU.h"
#include "../log/GymLoopU.h"
#include "../writers/VoiceFilesU.h"
#include "ConvertOptionsU.h"
#include "GymxLayout.h"

class TDrumTrack;
class TChipWriteTap;

// The optional GYMX header (GymxLayout.h), and how far a packed log may inflate.
struct TGymLayout : TGymxLayout {
  static constexpr std::uint32_t kMaxInflatedSize = 256u << 20;
};

// Where the outputs of one conversion go.
struct TGymOutputPaths {
  std::filesystem::path Mid;
  std::filesystem::path Wav;
  std::filesystem::path Vm3;
  std::filesystem::path Sf2;
  std::filesystem::path Fur;
};

class TGymFormat {
 public:
  static constexpr double kYm2612Clock = 7670428.0;
  static constexpr double kSn76489Clock = 3579545.0;
  static constexpr std::uint32_t kFramesPerBar = 120;
  static constexpr std::uint32_t kTicksPerBar = 192;
  static constexpr std::uint32_t kTempoNumerator = 23040;  // 192 x 120
  static constexpr std::uint32_t kMaxBarLength = TConvertOptions::kMaxBarLength;
  static constexpr const char* kExtraModeMarker = "extramode.txt";
  static constexpr std::uint32_t kMaxEveryFrameBarLength = TConvertOptions::kMaxEveryFrameBarLength;

  // A conversion made as options asks, the same for every log it converts.
  explicit TGymFormat(TConvertOptions options = {}) : Options(std::move(options)) {}

  // Converts the log at fileName. 0 on success, -1 when the conversion failed after the
  // log was loaded (LastError says why). A file that cannot be loaded or is no GYM log
  // raises EVoxlaneLoadError instead.
  std::int32_t Convert(const std::filesystem::path& fileName);
  // The same for a log already read, as if it were the file fileName: the outputs are named
  // and titled after it.
  std::int32_t ConvertLoaded(std::span<const std::uint8_t> file, const std::filesystem::path& fileName);

  // The whole conversion in memory: file bytes in, output images out. Raises
  // EVoxlaneLoadError for input that is no GYM log and EVoxlaneError for other failures.
  TConversionImages ConvertImage(std::span<const std::uint8_t> file, bool extraMode);

  // Ticks after a number of 1/60 s frames, evaluated in x87 extended precision in a fixed
  // order, so that the truncation lands where it always has.
  static std::uint32_t FrameToTick(std::uint32_t frames, std::uint32_t framesPerBar, std::uint32_t scale,
                                   std::uint32_t barLength);
  // Tempo in beats per minute for the bar length.
  std::uint32_t GetTempo() const { return kTempoNumerator / Options.BarLengthOrDefault(); }
  // Folder of the running program, with a trailing separator.
  static std::filesystem::path ExePath();
  // Output paths for an input: beside it, or in OutputDir when that is set.
  TGymOutputPaths OutputPathsFor(const std::filesystem::path& fileName) const;

  const TConvertOptions Options;  // what this conversion writes and how, fixed for its life

  // Called every few thousand commands with the read position and the log size, so a
  // window can process its events and a terminal can show progress.
  std::function<void(std::size_t position, std::size_t size)> ProcessEvents;
  std::string LastError;  // why the last Convert returned -1
  TBeatGrid FoundBeat;  // what the last conversion with Options.TempoAuto found

 private:
  // streamed: the MIDI and WAVE files are left to the images' MidStream and WavStream,
  // where the format allows.
  TConversionImages ConvertCommands(std::span<const std::uint8_t> file, std::span<const std::uint8_t> commands,
                                    bool extraMode, bool streamed = false);
  // Plays the log, its loop passes included; returns the number of frame ends read.
  std::uint32_t Replay(TStateConv& session, std::span<const std::uint8_t> commands, const TGymLoopPlan& loop,
                       TDrumTrack* drums, const TFrameClock* clock, TChipWriteTap* tap);
  // Moves the events of a conversion made on TFrameCountClock onto the beat found in them.
  void PlaceOnFoundBeat(TStateConv& session, std::uint32_t frames, const TNoteOnsets& onsets);
  std::string KitName;  // the song's name for this run's drum kit
};

// The name a song's voices carry: the GYMX title when there is one, else the file's name.
std::string SongName(std::span<const std::uint8_t> file, const std::filesystem::path& fileName);

// Whether the file's first bytes name another format; the reason when they do.
std::string RecogniseNonGym(std::span<const std::uint8_t> file);
// The command data of a log: after a GYMX header, or the whole file. A packed body is
// inflated into storage and the result points there.
std::span<const std::uint8_t> GymCommandData(std::span<const std::uint8_t> file,
                                             std::vector<std::uint8_t>& storage);
