// Fuzz target: a voxlane conversion with the Furnace module, of arbitrary bytes
//
// The first input byte picks the run's options, the rest is the file:
//   bit 0  play the GYMX loop twice (the module keeps one pass and jumps back)
//   bit 1  rows on a beat grid of 20 + 6 x (bits 2-7) BPM, its first beat 7 frames in
// Every module must inflate to the format's header and song info, and every element the
// song info points to must lie inside the file and carry its block id.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"

namespace {

constexpr std::uint32_t kMostFrames = 128;  // both passes together

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) __builtin_trap();
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::size_t SkipText(const std::vector<std::uint8_t>& b, std::size_t at) {
  while (at < b.size() && b[at] != 0) ++at;
  if (at >= b.size()) __builtin_trap();
  return at + 1;
}

void CheckModule(const std::vector<std::uint8_t>& packed) {
  std::vector<std::uint8_t> plain;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) __builtin_trap();
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  std::uint8_t chunk[65536];
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    plain.insert(plain.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) __builtin_trap();
  if (plain.size() < 40 || std::memcmp(plain.data(), "-Furnace module-", 16) != 0) __builtin_trap();
  const std::size_t info = Le32(plain, 20);
  if (info + 8 > plain.size() || std::memcmp(plain.data() + info, "INF2", 4) != 0) __builtin_trap();
  if (info + 8 + Le32(plain, info + 4) > plain.size()) __builtin_trap();
  std::size_t at = info + 8;
  for (int i = 0; i < 8; ++i) at = SkipText(plain, at);
  at += 4 + 1 + 4;
  if (at + 4 > plain.size()) __builtin_trap();
  const unsigned chips = plain[at + 2] | (plain[at + 3] << 8);
  at += 4 + chips * 16;
  at += 4 + 4 * Le32(plain, at) + 1;
  const char* ids[] = {"", "SNG2", "FLAG", "ADIR", "INS2", "WAVE", "SMP2", "PATN"};
  while (true) {
    if (at >= plain.size()) __builtin_trap();
    const std::uint8_t type = plain[at++];
    if (type == 0) break;
    if (type > 7) __builtin_trap();
    const std::uint32_t count = Le32(plain, at);
    at += 4;
    for (std::uint32_t k = 0; k < count; ++k, at += 4) {
      const std::size_t block = Le32(plain, at);
      if (block + 8 > plain.size() || std::memcmp(plain.data() + block, ids[type], 4) != 0) __builtin_trap();
      if (block + 8 + Le32(plain, block + 4) > plain.size()) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::uint32_t passes = (data[0] & 1) ? 2 : 1;
  const auto file = WithinFuzzBudget(std::span(data + 1, size - 1), kMostFrames / passes);
  if (!file) return -1;
  std::shared_ptr<const TFrameClock> clock;
  if (data[0] & 2) clock = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(20.0 + 6.0 * (data[0] >> 2)), 7.0);
  TGymFormat gym({.LoopPasses = (data[0] & 1) ? 2u : 0u, .Furnace = true, .Clock = clock});
  try {
    const TConversionImages images = gym.ConvertImage(*file, false);
    if (images.Fur.empty()) __builtin_trap();
    CheckModule(images.Fur);
  } catch (const EVoxlaneError&) {
    // Refusing bad input, or a song the format cannot hold, with a message is expected.
  }
  return 0;
}
