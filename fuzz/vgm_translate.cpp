// Fuzz target: a VGM (or gzip-packed VGZ) log translated into a GYM log, in memory
#include <cstddef>
#include <cstdint>
#include <span>

#include "PakFileU.h"
#include "PakturnU.h"

namespace {
// Far below the real cap, so that inputs driving the output towards it are refused
// quickly instead of running the fuzzer out of memory.
constexpr std::uint64_t kFuzzMaxGymBytes = std::uint64_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const TGymTranslation t = TranslateVgmBytes(std::span(data, size), kFuzzMaxGymBytes);
    if (t.Gym.size() > kFuzzMaxGymBytes) __builtin_trap();
    if (!t.Run.Finished && !t.Gym.empty()) __builtin_trap();
  } catch (const TPakturnError&) {
  }
  return 0;
}
