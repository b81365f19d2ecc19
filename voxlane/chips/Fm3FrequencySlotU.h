// Which of channel 3's four frequencies a YM2612 register write sets, for the chip's special mode
#pragma once

#include <cstdint>

// In the special mode (register 0x27, bits 6-7 of 01 or 10) operators 1-3 of channel 3 take
// frequencies of their own: 0xA9/0xAD operator 1, 0xAA/0xAE operator 2, 0xA8/0xAC operator
// 3; operator 4 keeps the channel's (0xA2/0xA6). The slot is the operator (0-3); -1 for every
// other register. A high byte (bit 2 of the register) is latched and taken with the low one.
inline int Fm3FrequencySlot(std::uint8_t reg) {
  switch (reg) {
    case 0xA9: case 0xAD: return 0;
    case 0xAA: case 0xAE: return 1;
    case 0xA8: case 0xAC: return 2;
    case 0xA2: case 0xA6: return 3;
    default: return -1;
  }
}

// Whether register 0x27's value turns the special mode on (01, or 10 with the timer's key-ons).
inline bool Fm3Special(std::uint8_t modeRegister) {
  const int mode = modeRegister >> 6;
  return mode == 1 || mode == 2;
}
