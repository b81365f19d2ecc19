// The command bytes of a GYM log and the YM2612 registers that readers of it single out
#pragma once

#include <cstdint>

enum class TGymCommand : std::uint8_t {
  kFrameEnd = 0,     // wait 1/60 s
  kYm2612Port0 = 1,  // register, data
  kYm2612Port1 = 2,  // register, data
  kSn76489 = 3,      // data
};

constexpr std::uint8_t kDacDataRegister = 0x2A;
constexpr std::uint8_t kDacEnableRegister = 0x2B;
