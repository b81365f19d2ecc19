// A listener to the log's chip writes as the replay reads them, frame by frame
#pragma once

#include <cstdint>

class TChipWriteTap {
 public:
  virtual ~TChipWriteTap() = default;
  virtual void Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) = 0;
  virtual void Psg(std::uint8_t data) = 0;
  // The end of one 1/60 s frame.
  virtual void FrameEnd() = 0;
};
