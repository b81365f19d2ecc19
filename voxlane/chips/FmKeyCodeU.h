// The FM channel that a write to the YM2612's key register (0x28) keys
#pragma once

#include <array>
#include <cstdint>

// The channel (0-5) of the key register's low three bits; codes 3 and 7 name no channel (-1).
inline int FmChannelOfKeyCode(std::uint8_t data) {
  constexpr std::array<int, 8> kChannel = {0, 1, 2, -1, 3, 4, 5, -1};
  return kChannel[data & 7];
}
