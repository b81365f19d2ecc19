// Loop plan of a GYM log: where the looped part starts and how long the played song gets
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How a log is played when its loop is to be repeated.
struct TGymLoopPlan {
  bool Loops = false;              // the log has a loop start L with 0 < L < FrameCount
  std::uint32_t FrameCount = 0;    // frame commands in one pass of the log
  std::uint32_t LoopFrame = 0;     // L
  std::size_t LoopOffset = 0;      // byte offset of the command after the L-th frame command
  std::uint32_t Passes = 1;        // how often the looped part is played
};

// The frame commands of a log: command 0 ends a frame, 1 and 2 carry two bytes, 3 one byte,
// and any other byte one byte, as the replay reads them.
constexpr std::uint64_t kMaxLoopedFrames = std::uint64_t{24} * 60 * 60 * 60;  // 24 hours of 1/60 s

// Plans passes plays of a log whose header gives loopStart. A loop start of 0, or one at or past
// the log's last frame, means no loop: the log is played once. Raises EVoxlaneError when the
// repeated song would pass kMaxLoopedFrames.
TGymLoopPlan PlanGymLoop(std::span<const std::uint8_t> commands, std::uint32_t loopStart, std::uint32_t passes);
