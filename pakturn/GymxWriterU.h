// GYMX header builder: the 428-byte header that carries a VGM log's tags and loop into a GYM log
#pragma once

#include "Gd3TagU.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Layout of the header (little-endian numbers; texts UTF-8, padded with 0 bytes, and a text
// may fill its whole width with no 0 byte after it):
//   0    4  "GYMX"
//   4   32  song title
//  36   32  game
//  68   32  publisher
// 100   32  emulator (the program that made the log)
// 132   32  dumped by
// 164  256  comment
// 420    4  loop start, in 1/60 s frames from the start of the commands; 0 = no loop
// 424    4  packed size: 0, the commands that follow are stored as they are
// 428    -  command data
struct TGymxWriterLayout {
  static constexpr std::size_t kTitleOffset = 4;
  static constexpr std::size_t kGameOffset = 36;
  static constexpr std::size_t kPublisherOffset = 68;
  static constexpr std::size_t kEmulatorOffset = 100;
  static constexpr std::size_t kDumpedByOffset = 132;
  static constexpr std::size_t kCommentOffset = 164;
  static constexpr std::size_t kShortTextSize = 32;
  static constexpr std::size_t kCommentSize = 256;
  static constexpr std::size_t kLoopStartOffset = 420;
  static constexpr std::size_t kPackedSizeOffset = 424;
  static constexpr std::size_t kHeaderSize = 428;
};
static_assert(TGymxWriterLayout::kCommentOffset + TGymxWriterLayout::kCommentSize ==
              TGymxWriterLayout::kLoopStartOffset);

using TGymxHeader = std::array<std::uint8_t, TGymxWriterLayout::kHeaderSize>;

inline constexpr const char* kGymxEmulatorName = "pakturn";

// The longest start of text that fits in width bytes without splitting a UTF-8 character.
// Bytes that are no UTF-8 count as characters of one byte.
std::string_view FitUtf8(std::string_view text, std::size_t width);

// The comment made of the tag's composer, release date, system and notes: the non-empty
// items of "Composer: ...", "Released: ...", "System: ..." and the notes, one a line.
std::string GymxComment(const TGd3Tags& tags);

// The header for a log with these tags and loop start (frames; 0 = no loop).
TGymxHeader BuildGymxHeader(const TGd3Tags& tags, std::uint32_t loopStartFrames);
