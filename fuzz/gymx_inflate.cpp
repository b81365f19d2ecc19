// Fuzz target: the packed GYMX body, inflated in memory
//
// An input that begins with "GYMX" is used as the whole file. Any other input is read as
// a 4-byte packed size followed by the compressed body, and a header is built around it,
// so the fuzzer spends its time inside the inflation rather than finding the magic.
// A few KB of deflate inflate to MB, so a body may claim at most kMostClaimed bytes, or more
// than the reader accepts at all (refused before inflating).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/FileIoU.h"
#include "gym/GymUnit.h"

namespace {
constexpr std::uint32_t kMostClaimed = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file;
  std::uint32_t packed = 0;
  if (size >= 4 && std::memcmp(data, "GYMX", 4) == 0) {
    file.assign(data, data + size);
    if (size >= TGymLayout::kHeaderSize)
      std::memcpy(&packed, data + TGymLayout::kPackedSizeOffset, 4);
  } else {
    if (size < 4) return -1;
    file.assign(TGymLayout::kHeaderSize, 0);
    std::memcpy(file.data(), "GYMX", 4);
    std::memcpy(file.data() + TGymLayout::kPackedSizeOffset, data, 4);
    std::memcpy(&packed, data, 4);
    file.insert(file.end(), data + 4, data + size);
  }
  if (packed > kMostClaimed && packed <= TGymLayout::kMaxInflatedSize) return -1;
  std::vector<std::uint8_t> storage;
  try {
    const std::span<const std::uint8_t> commands = GymCommandData(file, storage);
    // What comes back must be exactly what the header promised, or the stored body.
    if (packed != 0 && commands.size() != packed) __builtin_trap();
    if (packed == 0 && commands.size() != file.size() - TGymLayout::kHeaderSize) __builtin_trap();
  } catch (const EVoxlaneError&) {
  }
  return 0;
}
