// GYMX header fields: the texts and loop start a headed GYM log carries
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "GymxLayout.h"

// The header's texts, each up to its first 0 byte, as the bytes stand (no check that they
// are UTF-8: a tag written by another tool keeps its own encoding).
struct TGymxFields {
  std::string Title;
  std::string Game;
  std::string Publisher;
  std::string Emulator;
  std::string DumpedBy;
  std::string Comment;
  std::uint32_t LoopStart = 0;  // frames; 0 = no loop

  bool operator==(const TGymxFields&) const = default;
};

// The fields of a log that begins with "GYMX"; empty fields for any other log. Reads only
// the bytes the file has: a field cut off by the end is read as far as it goes.
TGymxFields ReadGymxFields(std::span<const std::uint8_t> file);
