// The chip model interface: one logged register write at a time into the chips' outputs
#pragma once

#include <cstdint>

#include "ChipOutputsU.h"

// The interface through which the log reader drives both chip models.
class TSndBase {
 public:
  TSndBase() = default;
  TSndBase(const TSndBase&) = delete;
  TSndBase& operator=(const TSndBase&) = delete;
  virtual ~TSndBase() = default;

  // Master clock in Hz as last given to SetClock.
  virtual double GetClock() const = 0;
  // Master clock in Hz from which the model derives pitches.
  virtual void SetClock(double clock) = 0;
  // Applies one logged register write to the model and to what it writes into.
  virtual void Write(TChipOutputs& out, std::uint8_t port, std::uint8_t reg, std::uint8_t data) = 0;
};
