// The conversion switches the fuzz targets take from their first input byte
#pragma once

#include <cstdint>

#include "gym/ConvertOptionsU.h"

// Bits 0-5 of the byte: panpot, DAC to WAVE, program change, pitch bend, bend priority,
// extra mode; every other option as its default.
inline TConvertOptions SwitchesOf(std::uint8_t bits) {
  TConvertOptions o;
  o.Panpot = (bits & 0x01) != 0;
  o.DacToWave = (bits & 0x02) != 0;
  o.ProgramChange = (bits & 0x04) != 0;
  o.PitchBend = (bits & 0x08) != 0;
  o.BendPriority = (bits & 0x10) != 0;
  o.ExtraMode = (bits & 0x20) != 0;
  return o;
}
