// GYMX header fields: the texts and loop start a headed GYM log carries
#include "GymxFieldsU.h"

#include <algorithm>
#include <cstring>

namespace {

// Takes a GYMX header's fixed-width texts and loop start out of the raw bytes: once the tag
// matches, each text goes through TextAt, which clips the field to the file's end and stops at the
// first 0 byte, so a truncated header gives shorter or empty texts.
std::string TextAt(std::span<const std::uint8_t> file, std::size_t offset, std::size_t width) {
  if (offset >= file.size()) return {};
  const std::span<const std::uint8_t> field = file.subspan(offset, std::min(width, file.size() - offset));
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

}  // namespace

TGymxFields ReadGymxFields(std::span<const std::uint8_t> file) {
  if (file.size() < 4 || std::memcmp(file.data(), "GYMX", 4) != 0) return {};
  using L = TGymxLayout;
  TGymxFields f;
  f.Title = TextAt(file, L::kTitleOffset, L::kShortTextSize);
  f.Game = TextAt(file, L::kGameOffset, L::kShortTextSize);
  f.Publisher = TextAt(file, L::kPublisherOffset, L::kShortTextSize);
  f.Emulator = TextAt(file, L::kEmulatorOffset, L::kShortTextSize);
  f.DumpedBy = TextAt(file, L::kDumpedByOffset, L::kShortTextSize);
  f.Comment = TextAt(file, L::kCommentOffset, L::kCommentSize);
  // Unlike the texts, a loop start cut off part way is not read and stays 0, no loop. The bytes
  // join lowest first: 2C 01 00 00 gives 300.
  if (file.size() >= L::kLoopStartOffset + 4) {
    const std::span<const std::uint8_t> b = file.subspan(L::kLoopStartOffset, 4);
    f.LoopStart = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                  (std::uint32_t{b[3]} << 24);
  }
  return f;
}
