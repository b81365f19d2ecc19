// GYMX header builder: the 428-byte header that carries a VGM log's tags and loop into a GYM log
#pragma once

#include "Gd3TagU.h"
#include "GymxLayout.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using TGymxHeader = std::array<std::uint8_t, TGymxLayout::kHeaderSize>;

inline constexpr const char* kGymxEmulatorName = "pakturn";

// The longest start of text that fits in width bytes without splitting a UTF-8 character.
// Bytes that are no UTF-8 count as characters of one byte.
std::string_view FitUtf8(std::string_view text, std::size_t width);

// The comment made of the tag's composer, release date, system and notes: the non-empty
// items of "Composer: ...", "Released: ...", "System: ..." and the notes, one a line.
std::string GymxComment(const TGd3Tags& tags);

// The header for a log with these tags and loop start (frames; 0 = no loop).
TGymxHeader BuildGymxHeader(const TGd3Tags& tags, std::uint32_t loopStartFrames);
