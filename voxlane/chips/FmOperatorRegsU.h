// One YM2612 operator as a port's register image holds it
#pragma once

#include <array>
#include <cstdint>

#include "../writers/FmVoiceU.h"

// Where each operator's registers lie within a block of 16, operators 1-4: the chip's register
// slots run operator 1, 3, 2, 4.
inline constexpr std::array<int, 4> kFmSlotOffset = {0, 8, 4, 12};

// Operator k (0-3) of the channel whose registers lie at channel (0-2) of one port's image
// regs, at total level tl (the caller's choice).
inline TFmOperator FmOperatorAt(const std::uint8_t* regs, int channel, int k, std::uint8_t tl) {
  const int r = kFmSlotOffset[static_cast<std::size_t>(k)] + channel;
  TFmOperator op;
  op.Dt = (regs[0x30 + r] >> 4) & 7;
  op.Mul = regs[0x30 + r] & 15;
  op.Tl = tl;
  op.Ks = regs[0x50 + r] >> 6;
  op.Ar = regs[0x50 + r] & 31;
  op.Am = regs[0x60 + r] >> 7;
  op.D1r = regs[0x60 + r] & 31;
  op.D2r = regs[0x70 + r] & 31;
  op.Sl = regs[0x80 + r] >> 4;
  op.Rr = regs[0x80 + r] & 15;
  return op;
}
