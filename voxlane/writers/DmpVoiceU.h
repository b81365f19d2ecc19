// DefleMask preset (.dmp, version 11): one FM voice for the Genesis system
#pragma once

#include <array>
#include <cstdint>

#include "FmVoiceU.h"

constexpr std::size_t kDmpSize = 51;

// Layout, one byte per field:
//   0  file version, 11      3  LFO: FM sensitivity (FMS), 0   5  ALG 0-7
//   1  system, 2 = Genesis   4  FB 0-7                         6  LFO2: AM sensitivity (AMS), 0
//   2  instrument mode, 1 = FM
//   7 + 11n operator block n = 0..3, holding operators 1, 3, 2, 4 (the register order):
//     +0 MULT 0-15   +3 DR 0-31   +6 AM 0-1   +9 D2R 0-31
//     +1 TL 0-127    +4 SL 0-15   +7 RS 0-3   +10 SSG-EG, 0
//     +2 AR 0-31     +5 RR 0-15   +8 DT 0-6, 3 + signed detune (3 = none)
// The LFO sensitivities and SSG-EG are 0: the voice does not hold them.
std::array<std::uint8_t, kDmpSize> BuildDmp(const TFmVoice& voice);
