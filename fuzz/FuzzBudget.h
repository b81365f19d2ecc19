// How much of a log one fuzz input may have converted, so that every input costs about the same
//
// A conversion's work grows with the frames it replays (ticks, DAC blocks of 273 samples,
// notes, rows, the tempo search's onsets), so each conversion target replays at most a fixed
// number of frames in all, loop passes counted: as many as its paths need (the tempo search
// needs 180 frames of onsets, the drum track a few dozen hits), no more. Every command and
// header field is reached within them; a longer song only repeats them. The cut comes right after a frame end, so
// the commands before it stay whole, and a log within the budget keeps its cut-off last write.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <span>
#include <system_error>
#include <vector>

#include "gym/GymUnit.h"

// The largest packed GYMX body an input may claim: a few KB of deflate inflate to MB of
// commands, which the plain logs' length limit never reaches.
constexpr std::uint32_t kFuzzMostPackedBytes = 4096;

// The file with its command data cut after its frames-th frame end; nothing (refuse the input) when a packed body claims more than the budget. A
// packed body is left as it is: its claimed size bounds it.
inline std::optional<std::span<const std::uint8_t>> WithinFuzzBudget(std::span<const std::uint8_t> file,
                                                                     std::uint32_t frames) {
  std::size_t start = 0;
  if (file.size() >= 4 && std::memcmp(file.data(), "GYMX", 4) == 0) {
    if (file.size() < TGymLayout::kHeaderSize) return file;
    std::uint32_t packed = 0;
    for (int i = 3; i >= 0; --i) packed = (packed << 8) | file[TGymLayout::kPackedSizeOffset + i];
    if (packed > kFuzzMostPackedBytes) return std::nullopt;
    if (packed != 0) return file;
    start = TGymLayout::kHeaderSize;
  }
  std::uint32_t seen = 0;
  for (std::size_t pos = start; pos < file.size();) {
    const std::uint8_t c = file[pos];
    if (c == 0 && ++seen == frames) return file.first(pos + 1);
    pos += c == 0 ? 1 : c <= 2 ? 3 : 2;
  }
  return file;
}

// A folder of the process's own for a target's files, in memory when the machine has such a
// file system: the outputs are written as the program writes them, with an fsync each, which
// on a disk costs more than the conversion itself. Removed when the process ends.
inline const std::filesystem::path& FuzzScratchFolder(const std::string& name) {
  struct TFolder {
    std::filesystem::path Path;
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  static const TFolder folder = [&] {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return TFolder{base / (name + "-" + std::to_string(::getpid()))};
  }();
  return folder.Path;
}

// A file's bytes, none when it is missing; read whole, as a byte-by-byte read cost more than
// the conversion.
inline std::vector<std::uint8_t> ReadBack(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::vector<std::uint8_t> bytes(size);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}
