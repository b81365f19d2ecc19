// Layout of the GYMX header: pakturn writes it and voxlane reads it, so it is defined once
#pragma once

#include <cstddef>

// Little-endian numbers; texts padded with 0 bytes, and a text may fill its whole width with
// no 0 byte after it:
//   0    4  "GYMX"
//   4   32  song title
//  36   32  game
//  68   32  publisher
// 100   32  emulator (the program that made the log)
// 132   32  dumped by
// 164  256  comment
// 420    4  loop start, in 1/60 s frames from the start of the commands; 0 = no loop
// 424    4  packed size: 0 = stored, otherwise the zlib-inflated size of the command data
// 428    -  command data
struct TGymxLayout {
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
static_assert(TGymxLayout::kCommentOffset + TGymxLayout::kCommentSize == TGymxLayout::kLoopStartOffset);
