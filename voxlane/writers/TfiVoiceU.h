// TFI instrument file (TFM Music Maker): one FM voice in 42 bytes
#pragma once

#include <array>
#include <cstdint>

#include "FmVoiceU.h"

constexpr std::size_t kTfiSize = 42;

// Algorithm, feedback, then per operator in the format's order 1, 3, 2, 4: multiple, detune
// (3 + signed), total level, rate (key) scaling, attack, decay, sustain rate, release,
// sustain level, SSG-EG (always 0: the voice does not hold it).
std::array<std::uint8_t, kTfiSize> BuildTfi(const TFmVoice& voice);
