// GYMX header fields: the texts and loop start a headed GYM log carries
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Layout of the header's fields (little-endian numbers; texts padded with 0 bytes, and a
// text may fill its whole width with no 0 byte after it):
//   4   32  song title
//  36   32  game
//  68   32  publisher
// 100   32  emulator (the program that made the log)
// 132   32  dumped by
// 164  256  comment
// 420    4  loop start, in 1/60 s frames from the start of the commands; 0 = no loop
struct TGymxFieldLayout {
  static constexpr std::size_t kTitleOffset = 4;
  static constexpr std::size_t kGameOffset = 36;
  static constexpr std::size_t kPublisherOffset = 68;
  static constexpr std::size_t kEmulatorOffset = 100;
  static constexpr std::size_t kDumpedByOffset = 132;
  static constexpr std::size_t kCommentOffset = 164;
  static constexpr std::size_t kShortTextSize = 32;
  static constexpr std::size_t kCommentSize = 256;
  static constexpr std::size_t kLoopStartOffset = 420;
};

// The header's texts, each up to its first 0 byte, as the bytes stand (no check that they
// are UTF-8: a tag written by another tool keeps its own encoding).
struct TGymxFields {
  std::string Title;
  std::string Game;
  std::string Publisher;
  std::string Emulator;
  std::string DumpedBy;
  std::string Comment;
  std::uint32_t LoopStart = 0;  // frames; 0 = no loop

  bool operator==(const TGymxFields&) const = default;
};

// The fields of a log that begins with "GYMX"; empty fields for any other log. Reads only
// the bytes the file has: a field cut off by the end is read as far as it goes.
TGymxFields ReadGymxFields(std::span<const std::uint8_t> file);
