// Loop plan: frames counted as the replay reads commands, the loop offset, the 24-hour bound
#include "log/GymLoopU.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/FileIoU.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three frames; the 0 bytes inside operands are no frames. The loop offsets after frames 1
// and 2 are 4 and 7.
const Bytes kLog = {1, 0x00, 0x00, 0, 3, 0x00, 0, 0x55, 0x00, 2, 0x00, 0x00, 0};

TEST(GymLoop, CountsFramesAsTheReplayReadsThem) {
  const TGymLoopPlan p = PlanGymLoop(kLog, 1, 2);
  EXPECT_TRUE(p.Loops);
  EXPECT_EQ(p.FrameCount, 3u);
  EXPECT_EQ(p.LoopFrame, 1u);
  EXPECT_EQ(p.LoopOffset, 4u);
  EXPECT_EQ(p.Passes, 2u);
  EXPECT_EQ(PlanGymLoop(kLog, 2, 5).LoopOffset, 7u);
}

TEST(GymLoop, LoopStartsOutsideTheLogMeanNoLoop) {
  for (const std::uint32_t start : {0u, 3u, 4u, 0xFFFFFFFFu}) {
    const TGymLoopPlan p = PlanGymLoop(kLog, start, 3);
    EXPECT_FALSE(p.Loops) << start;
    EXPECT_EQ(p.FrameCount, 3u) << start;
    EXPECT_EQ(p.Passes, 1u) << start;
  }
  EXPECT_FALSE(PlanGymLoop(Bytes{}, 1, 2).Loops);
  // A log cut inside its last command still counts the frames before it.
  EXPECT_EQ(PlanGymLoop(Bytes{0, 0, 1, 0x28}, 1, 2).FrameCount, 2u);
}

TEST(GymLoop, TheRepeatedSongMayNotPass24Hours) {
  // 60 000 frames (1000 s) with the loop after the first frame: each pass adds 59 999.
  const Bytes log(60000, 0);
  EXPECT_EQ(PlanGymLoop(log, 1, 86).Passes, 86u);  // 5 159 915 frames
  EXPECT_THROW(PlanGymLoop(log, 1, 87), EVoxlaneError);  // 5 219 914 frames
  // Exactly 24 hours is allowed, one frame more is not.
  const Bytes half(2600000, 0);
  EXPECT_NO_THROW(PlanGymLoop(half, 16000, 2));
  EXPECT_THROW(PlanGymLoop(half, 15999, 2), EVoxlaneError);
  // A single pass is never refused: the bound is on what the loop adds.
  const Bytes day(kMaxLoopedFrames + 10, 0);
  EXPECT_NO_THROW(PlanGymLoop(day, 5, 1));
}

}  // namespace
