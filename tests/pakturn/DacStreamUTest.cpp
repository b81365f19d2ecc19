// Tests of the DAC stream engine: silent streams skipped in one step match byte-by-byte play
#include "DacStreamU.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Drains every byte due before end.
std::vector<TStreamWrite> RunTo(TDacStreams& streams, std::uint64_t end, const std::vector<std::uint8_t>& bank) {
  std::vector<TStreamWrite> out;
  TStreamWrite w;
  while (streams.Next(end, bank, w)) out.push_back(w);
  return out;
}

void ExpectSameProgress(const TDacStream& played, const TDacStream& skipped, const std::string& where) {
  EXPECT_EQ(played.Active, skipped.Active) << where;
  if (!played.Active || !skipped.Active) return;
  EXPECT_EQ(played.Pos, skipped.Pos) << where;
  EXPECT_EQ(played.Remaining, skipped.Remaining) << where;
  EXPECT_EQ(played.J, skipped.J) << where;
  EXPECT_EQ(played.T0, skipped.T0) << where;
}

// Stream 0 writes every byte; stream 1 is its twin on the second chip, which writes nothing and
// is moved on in whole waits. Both must stand at the same place after every wait and command.
TEST(TDacStreams, SilentTwinKeepsPaceWithAWritingStream) {
  std::mt19937 rng(20240611);
  const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int scenario = 0; scenario < 3000; ++scenario) {
    TDacStreams streams;
    std::vector<std::uint8_t> bank(static_cast<std::size_t>(pick(0, 24)), 0x55);
    std::vector<TPcmBlock> blocks = {{0, bank.size() / 2}, {bank.size() / 2, bank.size() - bank.size() / 2}};
    streams.SetTarget(0, 0x02, 0, 0x2A);
    streams.SetTarget(1, 0x82, 0, 0x2A);
    std::uint64_t now = 0;
    for (int step = 0; step < 12; ++step) {
      const int what = pick(0, 9);
      const auto both = [&](auto&& f) { f(std::uint8_t{0}); f(std::uint8_t{1}); };
      if (what == 0) {
        const auto type = static_cast<std::uint8_t>(pick(0, 5) == 0 ? 1 : 0);
        const auto stride = static_cast<std::uint8_t>(pick(0, 4));
        const auto base = static_cast<std::uint8_t>(pick(0, 3));
        both([&](std::uint8_t id) { streams.SetData(id, type, stride, base); });
      } else if (what == 1) {
        const std::uint32_t hz = static_cast<std::uint32_t>(pick(0, 3) == 0 ? 0 : pick(1000, 50000));
        both([&](std::uint8_t id) { streams.SetFrequency(id, hz, now); });
      } else if (what == 2) {
        const std::uint32_t offset = pick(0, 5) == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(pick(0, 30));
        const auto mode = static_cast<std::uint8_t>(pick(0, 3) | (pick(0, 1) ? 0x80 : 0));
        const auto length = static_cast<std::uint32_t>(pick(0, 12));
        both([&](std::uint8_t id) { streams.Start(id, offset, mode, length, now, bank.size()); });
      } else if (what == 3) {
        const auto block = static_cast<std::uint16_t>(pick(0, 2));
        const auto flags = static_cast<std::uint8_t>(pick(0, 1));
        both([&](std::uint8_t id) { streams.FastStart(id, block, flags, now, blocks); });
      } else if (what == 4 && pick(0, 3) == 0) {
        both([&](std::uint8_t id) { streams.Stop(id); });
      } else {
        now += static_cast<std::uint64_t>(pick(0, 3) == 0 ? pick(100, 5000) : pick(0, 40));
        RunTo(streams, now, bank);
      }
      ExpectSameProgress(streams.Stream(0), streams.Stream(1),
                         "scenario " + std::to_string(scenario) + " step " + std::to_string(step));
    }
    if (HasFailure()) return;
  }
}

// Due times are carried from byte to byte; they must stay T0 + floor(J * 44100 / f) for every
// rate, also across a rate change (the byte due next keeps its time, the rest follow anew).
TEST(TDacStreams, EveryByteIsDueWhereTheFormulaPutsIt) {
  const std::vector<std::uint8_t> bank(4096, 0x80);
  for (const std::uint32_t first : {1u, 7u, 735u, 8000u, 22050u, 44099u, 44100u}) {
    for (const std::uint32_t second : {3u, 8363u, 44000u}) {  // each unlike every first
      TDacStreams streams;
      streams.SetTarget(0, 0x02, 0, 0x2A);
      streams.SetData(0, 0, 1, 0);
      streams.SetFrequency(0, first, 0);
      streams.Start(0, 0, 0x80, 0, 0, bank.size());  // loops over the whole bank
      streams.Start(0, 0, 0x83, 0, 100, bank.size());
      std::vector<TStreamWrite> writes = RunTo(streams, 100 + 44100 * 2, bank);
      const std::size_t before = writes.size();
      const std::uint64_t changeAt = 100 + 44100 * 2;
      streams.SetFrequency(0, second, changeAt);
      const std::uint64_t t0 = streams.Stream(0).T0;  // the next byte's time, kept
      const std::vector<TStreamWrite> after = RunTo(streams, changeAt + 44100, bank);
      writes.insert(writes.end(), after.begin(), after.end());
      for (std::size_t j = 0; j < before; ++j)
        ASSERT_EQ(writes[j].Time, 100 + j * 44100 / first) << first << " Hz, byte " << j;
      for (std::size_t j = before; j < writes.size(); ++j)
        ASSERT_EQ(writes[j].Time, t0 + (j - before) * 44100 / second)
            << first << " then " << second << " Hz, byte " << j;
      EXPECT_EQ(writes.size() - before, (changeAt + 44100 - t0) * second / 44100 +
                                            ((changeAt + 44100 - t0) * second % 44100 != 0));
    }
  }
}

TEST(TDacStreams, AdvanceAcrossManyLoopsLandsOnTheRightByte) {
  TDacStream s;
  s.HasData = true;
  s.Step = 2;
  s.Active = true;
  s.Loop = true;
  s.PassStart = s.Pos = 1;
  s.PassCount = s.Remaining = 10;  // the 9-byte bank cuts each pass to 4 bytes: 1 3 5 7
  TDacStreams::Advance(s, 1'000'000'003, 9);
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.Pos, 7u);  // 1e9+3 = 4 * 250000000 + 3: three bytes into a pass
  EXPECT_EQ(s.Remaining, 7u);
  EXPECT_EQ(s.J, 1'000'000'003u);
}

TEST(TDacStreams, RestartCancelsTheOldSchedule) {
  TDacStreams streams;
  const std::vector<std::uint8_t> bank = {1, 2, 3, 4, 5, 6};
  streams.SetTarget(3, 0x02, 1, 0x2A);
  streams.SetData(3, 0, 1, 0);
  streams.SetFrequency(3, 4410, 0);  // every 10 samples
  streams.Start(3, 0, 0x01, 6, 0, bank.size());
  EXPECT_EQ(RunTo(streams, 15, bank).size(), 2u);
  streams.Start(3, 4, 0x01, 2, 15, bank.size());
  const auto w = RunTo(streams, 1000, bank);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Time, 15u);
  EXPECT_EQ(w[0].Data, 5);
  EXPECT_EQ(w[0].Command, 2);
  EXPECT_EQ(w[1].Time, 25u);
  EXPECT_EQ(w[1].Data, 6);
  EXPECT_TRUE(streams.Idle());
}

}  // namespace
