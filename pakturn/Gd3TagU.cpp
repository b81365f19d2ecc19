// GD3 tag reader: the eleven UTF-16LE texts of a VGM log's tag block, as UTF-8
#include "Gd3TagU.h"

#include "PakFileU.h"

#include <array>
#include <cstring>
#include <optional>

namespace {

constexpr std::size_t kGd3OffsetField = 0x14;  // relative to itself
constexpr std::size_t kTagHeaderBytes = 12;   // magic, version, length
constexpr std::size_t kTextCount = 11;

// Picks the shortest UTF-8 form for the code point: 0xE9 needs two bytes, 0xC0 | 3 and 0x80 |
// 0x29, giving C3 A9. Surrogates must not arrive here; ReadText combines or rejects them first.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one 0x0000-ended text starting at pos within texts; pos moves past its end.
// Nothing when the text has no end or holds an unpaired surrogate.
std::optional<std::string> ReadText(std::span<const std::uint8_t> texts, std::size_t& pos) {
  std::string out;
  const auto unitAt = [&](std::size_t at) { return GetLe16(texts.subspan(at, 2)); };
  while (true) {
    // pos never passes texts.size(), so the subtraction cannot wrap. A single leftover byte counts
    // as a missing end.
    if (texts.size() - pos < 2) return std::nullopt;
    const std::uint32_t unit = unitAt(pos);
    pos += 2;
    if (unit == 0) return out;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;  // a low half with no high half
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (texts.size() - pos < 2) return std::nullopt;
      const std::uint32_t low = unitAt(pos);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      pos += 2;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      AppendUtf8(out, unit);
    }
  }
}

}  // namespace

TGd3Tags ReadGd3Tags(std::span<const std::uint8_t> vgm) {
  if (vgm.size() < kGd3OffsetField + 4) return {};
  const std::uint32_t field = GetLe32(vgm.subspan(kGd3OffsetField, 4));
  if (field == 0) return {};
  // Summed in 64 bits, since a field of 0xFFFFFFFF would wrap to 0x13 in 32 bits and pass the
  // range check.
  const std::uint64_t start = kGd3OffsetField + std::uint64_t{field};
  // The first test keeps the subtraction in the second from wrapping.
  if (start > vgm.size() || vgm.size() - start < kTagHeaderBytes) return {};
  const std::span<const std::uint8_t> tag = vgm.subspan(static_cast<std::size_t>(start));
  if (std::memcmp(tag.data(), "Gd3 ", 4) != 0) return {};
  const std::uint32_t length = GetLe32(tag.subspan(8, 4));
  // Compared by subtraction, which the header check above keeps from going below zero; adding 12
  // to length could overflow instead.
  if (length > tag.size() - kTagHeaderBytes) return {};
  const std::span<const std::uint8_t> texts = tag.subspan(kTagHeaderBytes, length);

  // Texts are collected here first, so a failure in a later one discards those already read and
  // the caller gets all eleven or none. Bytes after the eleventh text are ignored.
  std::array<std::string, kTextCount> read;
  std::size_t pos = 0;
  for (std::string& text : read) {
    std::optional<std::string> t = ReadText(texts, pos);
    if (!t) return {};
    text = std::move(*t);
  }
  // The order must match the member order of TGd3Tags, because aggregate initialization assigns by
  // position and all members are strings, so a swap would still compile.
  return {std::move(read[0]), std::move(read[1]), std::move(read[2]), std::move(read[3]),
          std::move(read[4]), std::move(read[5]), std::move(read[6]), std::move(read[7]),
          std::move(read[8]), std::move(read[9]), std::move(read[10])};
}
