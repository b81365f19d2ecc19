// TFI instrument file (TFM Music Maker): one FM voice in 42 bytes
#pragma once

#include <array>
#include <cstdint>

#include "FmVoiceU.h"

constexpr std::size_t kTfiSize = 42;

// Layout, one byte per field:
//   0       algorithm 0-7
//   1       feedback 0-7
//   2 + 10n operator block n = 0..3, holding operators 1, 3, 2, 4 (the register order):
//     +0 multiple 0-15        +5 decay rate 0-31
//     +1 detune 0-6, 3 + signed detune (3 = none)
//     +2 total level 0-127    +6 sustain rate 0-31
//     +3 rate (key) scale 0-3 +7 release rate 0-15
//     +4 attack rate 0-31     +8 sustain level 0-15
//     +9 SSG-EG, always 0: the voice does not hold it
// There is no AM-enable field.
std::array<std::uint8_t, kTfiSize> BuildTfi(const TFmVoice& voice);
