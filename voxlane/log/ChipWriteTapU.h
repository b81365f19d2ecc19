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

// Two listeners told of every write and frame, the first before the second.
class TChipWriteTapPair : public TChipWriteTap {
 public:
  TChipWriteTapPair(TChipWriteTap& first, TChipWriteTap& second) : First(first), Second(second) {}
  void Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) override {
    First.Ym(port, reg, data);
    Second.Ym(port, reg, data);
  }
  void Psg(std::uint8_t data) override {
    First.Psg(data);
    Second.Psg(data);
  }
  void FrameEnd() override {
    First.FrameEnd();
    Second.FrameEnd();
  }

 private:
  TChipWriteTap& First;
  TChipWriteTap& Second;
};
