// Tests of the log the stems are played from
#include "stems/StemLogU.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using testsupport::Bytes;

namespace {

// Runs short hand-written command streams through the log builder, the PSG filter and the channel
// scan, and compares the results with exact expected values. In these streams 0 ends a frame, 1
// and 2 start an FM write of register and value on port 0 or 1, and 3 starts a PSG byte. The
// builder's cases cover cut-off input and repeated loop passes. The filter and the scan are given
// logs written out directly, so a failure there does not depend on the builder.
TGymLoopPlan Once() { return {}; }

}  // namespace

TEST(StemLog, KeepsWholeCommandsOnlyAndClosesWithAFrameEnd) {
  struct TCase {
    const char* What;
    Bytes In;
    Bytes Out;
    std::uint32_t Frames;
  };
  // In {0, 3, 0x90, 1, 0x28} the FM write lacks its value and is dropped, while the whole PSG
  // write stays. The 0 appended after it closes the log but is not counted, so Frames is 1.
  const TCase cases[] = {
      {"empty", {}, {0}, 0},
      {"one frame", {1, 0x28, 0xF0, 0}, {1, 0x28, 0xF0, 0, 0}, 1},
      {"unknown command and its byte left out", {7, 0x55, 3, 0x9F, 0}, {3, 0x9F, 0, 0}, 1},
      {"writes after the last frame end, the last one cut", {0, 3, 0x90, 1, 0x28}, {0, 3, 0x90, 0}, 1},
      {"a zero operand is no frame end", {2, 0x30, 0, 3, 0, 0}, {2, 0x30, 0, 3, 0, 0, 0}, 1},
      {"write cut off", {0, 2, 0x30}, {0, 0}, 1},
  };
  for (const TCase& c : cases) {
    const TStemLog log = BuildStemLog(c.In, Once());
    EXPECT_EQ(log.Commands, c.Out) << c.What;
    EXPECT_EQ(log.Frames, c.Frames) << c.What;
  }
}

TEST(StemLog, PlaysTheLoopsPassesOneAfterTheOther) {
  // Frames A, B, C; the loop starts after A; three passes: A B C B C B C.
  const Bytes commands = {3, 0x81, 0, 3, 0x82, 0, 3, 0x83, 0};
  TGymLoopPlan loop;
  loop.Loops = true;
  loop.FrameCount = 3;
  loop.LoopFrame = 1;
  // LoopOffset is the byte where frame B starts: A takes the three bytes 3, 0x81, 0. The first
  // pass plays 3 frames and the two others 2 each, which makes 7.
  loop.LoopOffset = 3;
  loop.Passes = 3;
  const TStemLog log = BuildStemLog(commands, loop);
  EXPECT_EQ(log.Frames, 7u);
  const Bytes expected = {3, 0x81, 0, 3, 0x82, 0, 3, 0x83, 0, 3, 0x82, 0, 3, 0x83, 0, 3, 0x82, 0, 3, 0x83, 0, 0};
  EXPECT_EQ(log.Commands, expected);
}

TEST(StemLog, SilencesTheAttenuationOfEveryOtherPsgVoiceAndNothingElse) {
  // Voice 1 (bits 5-6 = 01) gets a tone period and attenuation 2, then a data byte of
  // attenuation 4 while its attenuation is latched; voice 3 (the noise) attenuation 0;
  // the FM write of the same register byte stays as it is.
  const Bytes log = {3, 0xA5, 3, 0x12, 3, 0xB2, 3, 0x04, 3, 0xF0, 1, 0xB2, 0x00, 0, 0};
  // Silencing sets the low four bits, attenuation 15, and keeps the latch bits, so 0xF0 becomes
  // 0xFF.
  const Bytes onlyTone2 = {3, 0xA5, 3, 0x12, 3, 0xB2, 3, 0x04, 3, 0xFF, 1, 0xB2, 0x00, 0, 0};
  EXPECT_EQ(KeepPsgVoices(log, 1u << 1), onlyTone2);
  // The data byte 0x04 becomes 0x0F because voice 1's attenuation is latched; 0x12 follows a
  // period latch and must not change.
  const Bytes onlyNoise = {3, 0xA5, 3, 0x12, 3, 0xBF, 3, 0x0F, 3, 0xF0, 1, 0xB2, 0x00, 0, 0};
  EXPECT_EQ(KeepPsgVoices(log, 1u << 3), onlyNoise);
  const Bytes allSilent = {3, 0xA5, 3, 0x12, 3, 0xBF, 3, 0x0F, 3, 0xFF, 1, 0xB2, 0x00, 0, 0};
  EXPECT_EQ(KeepPsgVoices(log, 1u << 0), allSilent);
  EXPECT_EQ(KeepPsgVoices(log, (1u << 1) | (1u << 3)), log);
}

TEST(StemLog, NamesTheChannelsThatCanSound) {
  using C = TStemChannel;
  struct TCase {
    const char* What;
    Bytes Log;
    std::vector<TStemChannel> May;
  };
  // The low three bits of the key register pick the channel, 0 to 2 and 4 to 6, so 0x16 keys FM 6
  // and 3 names none. The high four bits are the operators; 0x02 has none set and is a key-off.
  const TCase cases[] = {
      {"nothing", {0, 0}, {}},
      {"FM 1 and FM 6 keyed on", {1, 0x28, 0xF0, 1, 0x28, 0x16, 0}, {C::kFm1, C::kFm6}},
      {"key-off only", {1, 0x28, 0x02, 0}, {}},
      {"no channel 4 in the key register", {1, 0x28, 0xF3, 0}, {}},
      {"FM 3 in CSM mode", {1, 0x27, 0x80, 0}, {C::kFm3}},
      {"DAC sample while disabled", {1, 0x2A, 0x40, 0}, {}},
      {"DAC sample while enabled", {1, 0x2B, 0x80, 1, 0x2A, 0x40, 0}, {C::kDac}},
      {"DAC on port 1 is no DAC", {2, 0x2B, 0x80, 2, 0x2A, 0x40, 0}, {}},
      {"PSG silent writes", {3, 0x9F, 3, 0xFF, 0}, {}},
      {"PSG tone 3 by a data byte, the noise by its latch", {3, 0xDF, 3, 0x03, 3, 0xF7, 0}, {C::kPsg3, C::kNoise}},
      {"a period is no attenuation", {3, 0x80, 3, 0x00, 0}, {}},
  };
  for (const TCase& c : cases) {
    // The whole array is compared, so a channel reported without cause fails the case just as a
    // missed one does.
    std::array<bool, kStemChannelCount> expected{};
    for (TStemChannel ch : c.May) expected[static_cast<std::size_t>(ch)] = true;
    EXPECT_EQ(ChannelsThatMaySound(c.Log), expected) << c.What;
  }
}
