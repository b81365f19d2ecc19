// Fuzz target: a VGM log's GD3 tag read and turned into a GYMX header, in memory
#include <cstddef>
#include <cstdint>
#include <span>

#include "Gd3TagU.h"
#include "GymxWriterU.h"

namespace {

// Whether every text of the header's fields stops at a character boundary: no field may end
// inside a multi-byte character that the reader produced whole.
bool EndsOnACharacter(const TGymxHeader& h, std::size_t offset, std::size_t width) {
  std::size_t end = offset + width;
  while (end > offset && h[end - 1] == 0) --end;
  std::size_t i = offset;
  while (i < end) {
    const std::uint8_t lead = h[i];
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > end) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TGd3Tags tags = ReadGd3Tags(std::span(data, size));
  const TGymxHeader header = BuildGymxHeader(tags, 7);
  using L = TGymxLayout;
  for (const std::size_t offset : {L::kTitleOffset, L::kGameOffset, L::kEmulatorOffset, L::kDumpedByOffset})
    if (!EndsOnACharacter(header, offset, L::kShortTextSize)) __builtin_trap();
  if (!EndsOnACharacter(header, L::kCommentOffset, L::kCommentSize)) __builtin_trap();
  if (header[L::kLoopStartOffset] != 7) __builtin_trap();
  return 0;
}
