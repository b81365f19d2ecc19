// DAC capture: the sample bytes the YM2612's DAC is given between two tick advances
#pragma once

#include <cstdint>
#include <vector>

class TDacCapture {
 public:
  // Keeps the bytes given to Append; without it the capture only notes that the DAC is in use.
  bool Keep = false;
  // The DAC has been seen in use: a sample written or the DAC switched on. Stays set.
  bool Active = false;
  // The bytes since the last tick advance, which takes them and clears the list.
  std::vector<std::uint8_t> Samples;

  void Append(std::uint8_t value) {
    if (Keep) Samples.push_back(value);
  }
};
