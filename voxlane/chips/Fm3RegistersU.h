// Channel 3's mode, key bits and four frequencies as the YM2612's writes leave them
#pragma once

#include <array>
#include <cstdint>

#include "YmPitchU.h"

// In the special mode (register 0x27, bits 6-7 of 01, or 10 with the timer's key-ons) each
// operator of channel 3 has its own key bit and operators 1-3 their own frequencies: 0xA9/0xAD
// operator 1, 0xAA/0xAE operator 2, 0xA8/0xAC operator 3; operator 4 keeps the channel's
// (0xA2/0xA6). A high byte (bit 2 of the register) is latched and taken with the low one.
class TFm3Registers {
 public:
  // A write to the first port; only the mode, channel 3's key-ons and frequencies matter.
  void Write(std::uint8_t reg, std::uint8_t data) {
    if (reg == 0x27) {
      const int mode = data >> 6;
      SpecialMode = mode == 1 || mode == 2;
      return;
    }
    if (reg == 0x28) {
      if ((data & 7) != kChannel3) return;
      for (std::size_t op = 0; op < 4; ++op) {
        const bool on = data & (0x10 << op);
        if (on && !Keys[op]) Struck[op] = true;
        Keys[op] = on;
      }
      return;
    }
    const int slot = FrequencySlot(reg);
    if (slot < 0) return;
    const auto s = static_cast<std::size_t>(slot);
    if (reg & 4) {
      High[s] = data;
      return;
    }
    FNum[s] = static_cast<std::uint16_t>(((High[s] & 7) << 8) | data);
    Block[s] = (High[s] >> 3) & 7;
  }

  bool Special() const { return SpecialMode; }
  bool KeyOn(int op) const { return Keys[static_cast<std::size_t>(op)]; }
  // Whether operator op (0-3) was keyed on since the last time this was asked of it.
  bool TakeStruck(int op) {
    const auto o = static_cast<std::size_t>(op);
    const bool struck = Struck[o];
    Struck[o] = false;
    return struck;
  }
  // Operator op's frequency: its own in the special mode, channel 3's otherwise.
  double Hz(int op, double clock) const {
    const auto s = static_cast<std::size_t>(SpecialMode && op < kOwnFrequencies ? op : kOwnFrequencies);
    return YmHz(FNum[s], Block[s], clock);
  }

 private:
  static constexpr int kChannel3 = 2;         // its key code, and its registers' offset
  static constexpr int kOwnFrequencies = 3;   // operators 1-3 have registers of their own

  static int FrequencySlot(std::uint8_t reg) {
    switch (reg) {
      case 0xA9: case 0xAD: return 0;
      case 0xAA: case 0xAE: return 1;
      case 0xA8: case 0xAC: return 2;
      case 0xA2: case 0xA6: return 3;
      default: return -1;
    }
  }

  bool SpecialMode = false;
  std::array<bool, 4> Keys{}, Struck{};
  std::array<std::uint16_t, 4> FNum{};
  std::array<std::uint8_t, 4> Block{};
  std::array<std::uint8_t, 4> High{};
};
