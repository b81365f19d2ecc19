// A Furnace instrument's FM operator as the YM2612's registers hold it
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "../chips/FmOperatorRegsU.h"
#include "../writers/FurnaceModuleU.h"

// Where each operator's registers lie within a block of 16, in the instrument's order.
inline constexpr std::array<int, 4> kFurSlotOffset = kFmSlotOffset;

// Operator k of the channel whose registers lie at channel (0-2) of one port's regs, at total
// level tl (the caller's choice: the register's, or with the volume column's share taken
// out). The bytes that tell it from another operator are appended to key.
inline TFurFmOperator FurOperatorOf(const std::uint8_t* regs, int channel, int k, std::uint8_t tl, std::string& key) {
  const int r = kFurSlotOffset[static_cast<std::size_t>(k)] + channel;
  const TFmOperator o = FmOperatorAt(regs, channel, k, tl);
  const TFurFmOperator op{o.Ar, o.D1r, o.D2r, o.Rr, o.Sl, o.Tl, o.Ks, o.Mul, o.Dt, o.Am, static_cast<std::uint8_t>(regs[0x90 + r] & 15)};
  for (std::uint8_t b : {static_cast<std::uint8_t>(regs[0x30 + r] & 0x7F), op.Tl, regs[0x50 + r], regs[0x60 + r],
                         static_cast<std::uint8_t>(regs[0x70 + r] & 31), regs[0x80 + r], op.SsgEg})
    key.push_back(static_cast<char>(b));
  return op;
}
