// GYMX header builder: the 428-byte header that carries a VGM log's tags and loop into a GYM log
#include "GymxWriterU.h"

#include <algorithm>

namespace {

// The English text, or the Japanese one when the English is empty.
const std::string& EnglishFirst(const std::string& en, const std::string& jp) { return en.empty() ? jp : en; }

void PutText(TGymxHeader& header, std::size_t offset, std::size_t width, std::string_view text) {
  const std::string_view fitted = FitUtf8(text, width);
  std::copy(fitted.begin(), fitted.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PutLe32(TGymxHeader& header, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) header[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view FitUtf8(std::string_view text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t cut = width;
  // Step back over the continuation bytes of the character that the cut would split, as far
  // as its lead byte (a UTF-8 character has at most three of them).
  std::size_t back = 0;
  while (cut > 0 && back < 3 && IsContinuation(text[cut])) {
    --cut;
    ++back;
  }
  if (back == 0 || static_cast<unsigned char>(text[cut]) < 0xC0) return text.substr(0, width);
  return text.substr(0, cut);
}

std::string GymxComment(const TGd3Tags& tags) {
  std::string comment;
  const auto add = [&comment](std::string_view label, const std::string& text) {
    if (text.empty()) return;
    if (!comment.empty()) comment += '\n';
    comment.append(label).append(text);
  };
  add("Composer: ", EnglishFirst(tags.AuthorEn, tags.AuthorJp));
  add("Released: ", tags.Date);
  add("System: ", EnglishFirst(tags.SystemEn, tags.SystemJp));
  add("", tags.Notes);
  return comment;
}

TGymxHeader BuildGymxHeader(const TGd3Tags& tags, std::uint32_t loopStartFrames) {
  using L = TGymxLayout;
  TGymxHeader header{};
  std::copy_n("GYMX", 4, header.begin());
  PutText(header, L::kTitleOffset, L::kShortTextSize, EnglishFirst(tags.TrackEn, tags.TrackJp));
  PutText(header, L::kGameOffset, L::kShortTextSize, EnglishFirst(tags.GameEn, tags.GameJp));
  // The publisher stays empty: a GD3 tag has no such text.
  PutText(header, L::kEmulatorOffset, L::kShortTextSize, kGymxEmulatorName);
  PutText(header, L::kDumpedByOffset, L::kShortTextSize, tags.VgmBy);
  PutText(header, L::kCommentOffset, L::kCommentSize, GymxComment(tags));
  PutLe32(header, L::kLoopStartOffset, loopStartFrames);
  PutLe32(header, L::kPackedSizeOffset, 0);
  return header;
}
