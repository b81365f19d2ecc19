// Tests of the arrays that grow without copying and of the mappings under them
#include "common/MemoryU.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Past each doubling the values already held are still there, in order.
TEST(GrowingArray, KeepsEveryValueAcrossGrowth) {
  TGrowingArray<std::int16_t> samples;
  EXPECT_TRUE(samples.empty());
  constexpr std::size_t kCount = (std::size_t{1} << 18) + 3;  // past three doublings
  for (std::size_t i = 0; i < kCount; ++i) samples.push_back(static_cast<std::int16_t>(i * 7919));
  ASSERT_EQ(samples.size(), kCount);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kCount; ++i) wrong += samples[i] != static_cast<std::int16_t>(i * 7919);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(samples.end() - samples.begin(), static_cast<std::ptrdiff_t>(kCount));
  samples.clear();
  EXPECT_TRUE(samples.empty());
  samples.push_back(5);
  EXPECT_EQ(samples[0], 5);
}

// Room taken in blocks, one of them larger than a whole doubling, lands after what is held.
TEST(GrowingArray, ExtendGivesRoomAfterTheLastValue) {
  TGrowingArray<std::int16_t> samples;
  samples.push_back(1);
  std::vector<std::int16_t> expected = {1};
  for (std::size_t count : {std::size_t{273}, std::size_t{0}, std::size_t{1} << 17, std::size_t{273}}) {
    std::int16_t* room = samples.Extend(count);
    for (std::size_t i = 0; i < count; ++i) {
      room[i] = static_cast<std::int16_t>(expected.size() * 31);
      expected.push_back(room[i]);
    }
  }
  ASSERT_EQ(samples.size(), expected.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin()));
}

// A mapping whose middle alone went onto huge pages is three regions to the system, which
// cannot simply be stretched in place or moved as one: growing it must still keep its bytes.
TEST(GrowingArray, AMappingSplitByHugePageAdviceStillGrows) {
  constexpr std::size_t kPage = 4096, kHuge = std::size_t{2} << 20;
  std::size_t bytes = 3 * kHuge + 2 * kPage;
  void* raw = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  auto* old = static_cast<std::uint8_t*>(raw);
  for (std::size_t i = 0; i < bytes; ++i) old[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  // Advice on whole pages inside the mapping, short of both ends, as the advice on a large
  // buffer's 2 MiB-aligned part gives.
  ASSERT_EQ(::madvise(old + kPage, bytes - 2 * kPage, MADV_HUGEPAGE), 0);
  const std::size_t oldBytes = bytes;
  bytes = 2 * oldBytes;
  auto* grown = static_cast<std::uint8_t*>(GrowMapping(old, oldBytes, bytes));
  ASSERT_GE(bytes, 2 * oldBytes);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < oldBytes; ++i) wrong += grown[i] != static_cast<std::uint8_t>(i * 131 + (i >> 12));
  EXPECT_EQ(wrong, 0u);
  grown[bytes - 1] = 1;  // the new room is there to write
  FreeMapping(grown, bytes);
}

}  // namespace
