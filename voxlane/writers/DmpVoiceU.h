// DefleMask preset (.dmp, version 11): one FM voice for the Genesis system
#pragma once

#include <array>
#include <cstdint>

#include "FmVoiceU.h"

constexpr std::size_t kDmpSize = 51;

// Version 11, system Genesis, FM mode; LFO (FMS), FB, ALG, LFO2 (AMS); then per operator in
// the format's order 1, 3, 2, 4: MULT, TL, AR, DR, SL, RR, AM, RS, DT (3 + signed), D2R,
// SSG-EG. The LFO sensitivities and SSG-EG are 0: the voice does not hold them.
std::array<std::uint8_t, kDmpSize> BuildDmp(const TFmVoice& voice);
