// VOPM voice bank (.opm text): a song's FM voices in one file
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "FmVoiceU.h"

// A header comment naming the song, then per voice "@:n name", the LFO: and CH: lines and one
// line for each of M1, C1, M2, C2 (the chip's operators 1, 2, 3, 4). Lines end in CR LF.
std::vector<std::uint8_t> BuildOpmBank(std::span<const TFmVoice> voices, std::string_view songName);
