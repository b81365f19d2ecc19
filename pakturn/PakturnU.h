// VGM/VGZ log to GYM log translation: the VGM command stream walked into timed chip writes
#pragma once

#include "GymWriterU.h"
#include "PakFileU.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// The two texts a run can leave for the user.
inline constexpr const char* kMsgNotVgm = "Vgm ファイルではありません.";
inline constexpr const char* kMsgUnknownCommand = "未知のイベントが存在します.";

// A translated log may not pass 1 GiB; a larger one means the input is not music.
constexpr std::uint64_t kMaxGymBytes = std::uint64_t{1} << 30;

// How a translation ended.
struct TRunResult {
  std::string Message;          // empty, kMsgNotVgm or kMsgUnknownCommand
  bool Finished = true;         // false when an unknown command ended it (no GYM log then)
  std::uint8_t UnknownCommand = 0;
  std::uint64_t UnknownOffset = 0;  // file offset of that command
  // Waits in the GYM log before the first write that comes from a command at or after the
  // log's loop point; 0 when the log has no loop (or nothing is written from there on).
  std::uint32_t LoopStartFrames = 0;
};

// A whole run held in memory, for tests, fuzzing and measurements.
struct TGymTranslation {
  TRunResult Run;
  std::vector<std::uint8_t> Gym;  // the GYM log; empty when the run did not finish
};

// Translates one VGM log (optionally gzip-packed, as .vgz) into a GYM log.
class TPakturn {
public:
  // Loads the log at path and writes the GYM log named after it with the extension ".gym",
  // in outputDir when given, else beside the input. message receives the run's text. Returns
  // whether the GYM log was written; failures to load, read or write throw TPakturnError, and
  // then nothing is written. The input is never changed or replaced.
  // With gymx the log starts with a GYMX header that carries the VGM's tags and loop start;
  // the commands after it are the same bytes as without it.
  bool Convert(const std::filesystem::path& path, std::string& message,
               const std::filesystem::path& outputDir = {}, bool gymx = false) const;

  // Walks the command stream of a loaded (inflated) VGM image once, adding the YM2612 and
  // SN76489 writes to writer. On an unknown command the writer is cleared.
  TRunResult Translate(std::vector<std::uint8_t> image, TgymWriter& writer,
                       std::uint64_t maxGymBytes = kMaxGymBytes) const;
  // The same on a loaded file, which needs kRoomAfterLog bytes of room after its bytes; the
  // bytes are used up (the tag blanked, the PCM data moved) rather than copied.
  static constexpr std::size_t kRoomAfterLog = 16;
  TRunResult Translate(TLoadedFile& file, TgymWriter& writer,
                       std::uint64_t maxGymBytes = kMaxGymBytes) const;

  // Plays every DAC stream through the general scheduler, never the shortcut for a lone
  // stream; both give the same bytes, and tests hold them to it.
  bool GeneralStreamsOnly = false;
  // Runs every command through the general loop, never the plain loop that takes the chip
  // writes and waits of a writer that keeps no events; both give the same bytes, and tests
  // hold them to it.
  bool GeneralCommandsOnly = false;

  // The file's bytes as read, inflated when they are gzip.
  static std::vector<std::uint8_t> LoadImage(const std::filesystem::path& path);
  static std::vector<std::uint8_t> Unpack(std::vector<std::uint8_t> fileBytes);
  // Where Convert writes the GYM log of input.
  static std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                             const std::filesystem::path& outputDir = {});
};

// Unpack + Translate + BuildImage on bytes in memory; throws TPakturnError like Convert.
TGymTranslation TranslateVgmBytes(std::span<const std::uint8_t> fileBytes,
                                  std::uint64_t maxGymBytes = kMaxGymBytes);
