// A Furnace instrument's FM operator as the YM2612's registers hold it
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "../writers/FurnaceModuleU.h"

// Where each operator's registers lie within a block of 16, in the instrument's order: the
// chip's register slots run operator 1, 3, 2, 4.
inline constexpr std::array<int, 4> kFurSlotOffset = {0, 8, 4, 12};

// Operator k of the channel whose registers lie at channel (0-2) of one port's regs, at total
// level tl (the caller's choice: the register's, or with the volume column's share taken
// out). The bytes that tell it from another operator are appended to key.
inline TFurFmOperator FurOperatorOf(const std::uint8_t* regs, int channel, int k, std::uint8_t tl, std::string& key) {
  const int r = kFurSlotOffset[static_cast<std::size_t>(k)] + channel;
  TFurFmOperator op;
  op.Dt = (regs[0x30 + r] >> 4) & 7;
  op.Mul = regs[0x30 + r] & 15;
  op.Tl = tl;
  op.Ks = regs[0x50 + r] >> 6;
  op.Ar = regs[0x50 + r] & 31;
  op.Am = regs[0x60 + r] >> 7;
  op.Dr = regs[0x60 + r] & 31;
  op.D2r = regs[0x70 + r] & 31;
  op.Sl = regs[0x80 + r] >> 4;
  op.Rr = regs[0x80 + r] & 15;
  op.SsgEg = regs[0x90 + r] & 15;
  for (std::uint8_t b : {static_cast<std::uint8_t>(regs[0x30 + r] & 0x7F), op.Tl, regs[0x50 + r], regs[0x60 + r],
                         static_cast<std::uint8_t>(regs[0x70 + r] & 31), regs[0x80 + r], op.SsgEg})
    key.push_back(static_cast<char>(b));
  return op;
}
