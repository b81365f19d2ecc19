// Fuzz target: a VGM (or gzip-packed VGZ) log translated into a GYM log, in memory, both with
// and without the lone-stream shortcut and the plain loop
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PakFileU.h"
#include "PakturnU.h"

namespace {
// Far below the real cap, so that inputs driving the output towards it are refused
// quickly instead of running the fuzzer out of memory.
constexpr std::uint64_t kFuzzMaxGymBytes = std::uint64_t{1} << 20;

struct TOutcome {
  std::vector<std::uint8_t> Gym;
  std::string Error;
  bool Finished = false;
  std::uint32_t LoopStartFrames = 0;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Run(const std::uint8_t* data, std::size_t size, bool generalStreamsOnly, bool generalCommandsOnly = false) {
  TOutcome out;
  try {
    TgymWriter writer(false);
    TPakturn pakturn;
    pakturn.GeneralStreamsOnly = generalStreamsOnly;
    pakturn.GeneralCommandsOnly = generalCommandsOnly;
    const TRunResult r = pakturn.Translate(TPakturn::Unpack({data, data + size}), writer, kFuzzMaxGymBytes);
    out.Finished = r.Finished;
    out.LoopStartFrames = r.LoopStartFrames;
    if (r.Finished) out.Gym = writer.TakeImage();
  } catch (const TPakturnError& e) {
    out.Error = e.what();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const TGymTranslation t = TranslateVgmBytes(std::span(data, size), kFuzzMaxGymBytes);
    if (t.Gym.size() > kFuzzMaxGymBytes) __builtin_trap();
    if (!t.Run.Finished && !t.Gym.empty()) __builtin_trap();
  } catch (const TPakturnError&) {
  }
  // The shortcut for a lone DAC stream and the general scheduler must agree byte for byte,
  // on the loop start and on where the size limit stops the run.
  const TOutcome fast = Run(data, size, false);
  if (fast != Run(data, size, true)) __builtin_trap();
  // So must the plain loop and the general one.
  if (fast != Run(data, size, false, true)) __builtin_trap();
  return 0;
}
