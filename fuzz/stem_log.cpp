// Fuzz target: the log the stems are played from, built from arbitrary command bytes
//
// The first input byte picks the loop: bits 0-1 the passes less one, bits 2-7 the loop start
// frame. The rest is the command data. libgme reads a frame ahead of where it plays and
// trusts every command to be whole, so the built log must parse to its end in whole
// commands and close with a frame end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/FileIoU.h"
#include "log/GymLoopU.h"
#include "stems/StemLogU.h"

namespace {

// Frame ends in a log read in whole commands; traps on a command cut off.
std::uint32_t WholeFrames(std::span<const std::uint8_t> log) {
  std::uint32_t frames = 0;
  for (std::size_t pos = 0; pos < log.size();) {
    const std::uint8_t c = log[pos];
    if (c > 3) __builtin_trap();
    const std::size_t length = c == 0 ? 1 : c == 3 ? 2 : 3;
    if (log.size() - pos < length) __builtin_trap();
    frames += c == 0;
    pos += length;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::span<const std::uint8_t> commands(data + 1, size - 1);
  try {
    const TGymLoopPlan loop = PlanGymLoop(commands, data[0] >> 2, (data[0] & 3u) + 1);
    const TStemLog log = BuildStemLog(commands, loop);
    if (log.Commands.empty() || log.Commands.back() != 0) __builtin_trap();
    if (WholeFrames(log.Commands) != log.Frames + 1) __builtin_trap();
    const auto may = ChannelsThatMaySound(log.Commands);
    for (unsigned keep = 0; keep < 16; ++keep) {
      const std::vector<std::uint8_t> kept = KeepPsgVoices(log.Commands, keep);
      if (kept.size() != log.Commands.size() || WholeFrames(kept) != log.Frames + 1) __builtin_trap();
      // Silencing the other voices leaves the kept ones as they were and the others silent.
      const auto left = ChannelsThatMaySound(kept);
      for (unsigned v = 0; v < 4; ++v) {
        const std::size_t c = static_cast<std::size_t>(TStemChannel::kPsg1) + v;
        if (left[c] != (((keep >> v) & 1u) != 0 && may[c])) __builtin_trap();
      }
    }
  } catch (const EVoxlaneError&) {
    // A loop too long to play is refused with a message.
  }
  return 0;
}
