// Loop plan of a GYM log: where the looped part starts and how long the played song gets
#include "GymLoopU.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "../common/FileIoU.h"

namespace {

// Bytes a command takes with its operands; the last command may be cut off by the end.
std::size_t CommandLength(std::uint8_t command) {
  switch (command) {
    case 0: return 1;
    case 1:
    case 2: return 3;
    default: return 2;  // 3 carries one data byte, every other byte one ignored byte
  }
}

}  // namespace

TGymLoopPlan PlanGymLoop(std::span<const std::uint8_t> commands, std::uint32_t loopStart, std::uint32_t passes) {
  TGymLoopPlan plan;
  std::size_t loopOffset = 0;
  std::uint64_t frames = 0;
  for (std::size_t pos = 0; pos < commands.size(); pos += CommandLength(commands[pos])) {
    if (commands[pos] != 0) continue;
    ++frames;
    if (frames == loopStart) loopOffset = pos + 1;
  }
  plan.FrameCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, UINT32_MAX));
  if (loopStart == 0 || loopStart >= frames) return plan;

  plan.Loops = true;
  plan.LoopFrame = loopStart;
  plan.LoopOffset = loopOffset;
  plan.Passes = std::max<std::uint32_t>(passes, 1);
  const std::uint64_t played = frames + std::uint64_t{plan.Passes - 1} * (frames - loopStart);
  if (plan.Passes > 1 && played > kMaxLoopedFrames) {
    char hours[32];
    std::snprintf(hours, sizeof hours, "%.1f", static_cast<double>(played) / (60.0 * 60 * 60));
    throw EVoxlaneError("playing the loop " + std::to_string(plan.Passes) + " times would make the song " + hours +
                        " hours long; at most 24 hours are written");
  }
  return plan;
}
