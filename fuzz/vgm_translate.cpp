// Fuzz target: a VGM (or gzip-packed VGZ) log translated into a GYM log, in memory, both with
// and without the lone-stream shortcut and the plain loop
//
// The three runs stream the log in pieces, as "pakturn -c" does: an image in memory grows a
// megabyte at a time, and touching that much memory three times over would cost each input
// far more than its translation. vgm_load checks the in-memory image against a streamed log.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PakFileU.h"
#include "PakturnU.h"
#include "memory_sink.h"

namespace {
// Far below the real cap, so that inputs driving the output towards it are refused quickly:
// each input is translated four times, and a few waits of a VGM log make a second of GYM
// frames. 64 KiB is some 18 minutes of frames or half a second of a DAC stream.
constexpr std::uint64_t kFuzzMaxGymBytes = std::uint64_t{1} << 16;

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
    TMemorySink sink;
    TgymWriter writer(false);
    writer.StreamTo(sink);
    TPakturn pakturn;
    pakturn.GeneralStreamsOnly = generalStreamsOnly;
    pakturn.GeneralCommandsOnly = generalCommandsOnly;
    const TRunResult r = pakturn.Translate(TPakturn::Unpack({data, data + size}), writer, kFuzzMaxGymBytes);
    out.Finished = r.Finished;
    out.LoopStartFrames = r.LoopStartFrames;
    if (r.Finished) {
      writer.Finish();
      out.Gym = std::move(sink.Bytes);
    }
  } catch (const TPakturnError& e) {
    out.Error = e.what();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The shortcut for a lone DAC stream and the general scheduler must agree byte for byte,
  // on the loop start and on where the size limit stops the run.
  const TOutcome fast = Run(data, size, false);
  if (fast.Gym.size() > kFuzzMaxGymBytes) __builtin_trap();
  if (!fast.Finished && !fast.Gym.empty()) __builtin_trap();
  if (fast != Run(data, size, true)) __builtin_trap();
  // So must the plain loop and the general one.
  if (fast != Run(data, size, false, true)) __builtin_trap();
  return 0;
}
