// A GYM log sink that keeps the streamed pieces in memory, for the targets that compare logs
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "PakFileU.h"

class TMemorySink : public TLogSink {
 public:
  void Append(std::span<const std::uint8_t> bytes) override { Bytes.insert(Bytes.end(), bytes.begin(), bytes.end()); }
  void Restart() override { Bytes.clear(); }
  std::vector<std::uint8_t> Bytes;
};
