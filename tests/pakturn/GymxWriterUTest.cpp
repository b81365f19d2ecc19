// GYMX header builder: field places, text cuts at character boundaries, the comment's items
#include "GymxWriterU.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using L = TGymxLayout;

// Takes all width bytes of the field, then cuts at the first zero byte. A text that fills its
// field has no zero, so find gives npos and substr keeps the whole width.
std::string FieldText(const TGymxHeader& h, std::size_t offset, std::size_t width) {
  std::string s(h.begin() + static_cast<std::ptrdiff_t>(offset),
                h.begin() + static_cast<std::ptrdiff_t>(offset + width));
  return s.substr(0, s.find('\0'));
}

std::uint32_t Le32At(const TGymxHeader& h, std::size_t offset) {
  // Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more
  // cannot overflow a signed int. The loop value 1234 is stored as D2 04 00 00 and reads back as
  // 0xD2 + 0x400.
  return std::uint32_t{h[offset]} | (std::uint32_t{h[offset + 1]} << 8) | (std::uint32_t{h[offset + 2]} << 16) |
         (std::uint32_t{h[offset + 3]} << 24);
}

// Tags with only the named texts set.
TGd3Tags Tags(std::initializer_list<std::pair<std::string TGd3Tags::*, std::string>> texts) {
  TGd3Tags t;
  // Each pair holds a pointer to a member, so t.*field picks the text to set; texts not listed
  // stay empty.
  for (const auto& [field, text] : texts) t.*field = text;
  return t;
}

struct TFitCase {
  std::string Text;
  std::size_t Width;
  std::string Expected;
};

// Widths count bytes, not characters. "a" + ao is four bytes long: width 4 keeps it whole, while
// widths 3 and 2 would split the three-byte character and so leave just "a".
TEST(GymxWriter, FitUtf8CutsOnlyBetweenCharacters) {
  const std::string ao = "\xE3\x81\x82";  // あ, three bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
  const TFitCase cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"a" + ao, 4, "a" + ao},
      {"a" + ao, 3, "a"},
      {"a" + ao, 2, "a"},
      {ao + ao, 5, ao},
      {"ab\xC3\xA3", 3, "ab"},
      {clef + "x", 4, clef},
      {clef, 3, ""},
      {"x" + clef, 4, "x"},
      // Bytes that are no UTF-8 are cut where the width ends.
      {"ab\x80\x80\x80\x80", 3, "ab\x80"},
  };
  for (const TFitCase& c : cases) EXPECT_EQ(FitUtf8(c.Text, c.Width), c.Expected) << c.Text << " " << c.Width;
}

TEST(GymxWriter, CommentJoinsTheNonEmptyItems) {
  EXPECT_EQ(GymxComment({}), "");
  const TGd3Tags japaneseAuthor =
      Tags({{&TGd3Tags::SystemEn, "Sega Genesis"}, {&TGd3Tags::SystemJp, "Sega Mega Drive"}, {&TGd3Tags::AuthorJp, "くま"}});
  // The author falls back to the Japanese text because the English one is empty; the system has
  // both, so the English one wins.
  EXPECT_EQ(GymxComment(japaneseAuthor), "Composer: くま\nSystem: Sega Genesis");
  const TGd3Tags all = Tags({{&TGd3Tags::SystemEn, "Sega Genesis"}, {&TGd3Tags::AuthorEn, "kuma"},
                             {&TGd3Tags::AuthorJp, "くま"}, {&TGd3Tags::Date, "2018/01/31"}, {&TGd3Tags::Notes, "n"}});
  // Items stand in a fixed order, one to a line with no newline at the end, and the notes come
  // last without a label.
  EXPECT_EQ(GymxComment(all), "Composer: kuma\nReleased: 2018/01/31\nSystem: Sega Genesis\nn");
  const TGd3Tags notesOnly = Tags({{&TGd3Tags::Notes, "line 1\nline 2"}});
  EXPECT_EQ(GymxComment(notesOnly), "line 1\nline 2");
}

TEST(GymxWriter, PutsEachTextInItsField) {
  // The title has only a Japanese text, which is used as the fallback. The game has both, so "ゲーム"
  // must not appear in the header.
  const TGd3Tags t = Tags({{&TGd3Tags::TrackJp, "色々テスト"}, {&TGd3Tags::GameEn, "Game"}, {&TGd3Tags::GameJp, "ゲーム"},
                           {&TGd3Tags::Date, "1995"}, {&TGd3Tags::VgmBy, "-DJSW-"}});
  const TGymxHeader h = BuildGymxHeader(t, 1234);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "GYMX");
  EXPECT_EQ(FieldText(h, L::kTitleOffset, 32), "色々テスト");
  EXPECT_EQ(FieldText(h, L::kGameOffset, 32), "Game");
  EXPECT_EQ(FieldText(h, L::kPublisherOffset, 32), "");
  EXPECT_EQ(FieldText(h, L::kEmulatorOffset, 32), "pakturn");
  EXPECT_EQ(FieldText(h, L::kDumpedByOffset, 32), "-DJSW-");
  EXPECT_EQ(FieldText(h, L::kCommentOffset, 256), "Released: 1995");
  EXPECT_EQ(Le32At(h, L::kLoopStartOffset), 1234u);
  EXPECT_EQ(Le32At(h, L::kPackedSizeOffset), 0u);
}

TEST(GymxWriter, ATextMayFillItsWholeWidth) {
  // The title is cut from 40 bytes to 32, the game fits exactly, and the notes are cut from 300
  // bytes to 256.
  const TGd3Tags t = Tags({{&TGd3Tags::TrackEn, std::string(40, 'T')},
                           {&TGd3Tags::GameEn, std::string(32, 'G')},
                           {&TGd3Tags::Notes, std::string(300, 'n')}});
  const TGymxHeader h = BuildGymxHeader(t, 0);
  EXPECT_EQ(std::string(h.begin() + L::kTitleOffset, h.begin() + L::kTitleOffset + 32), std::string(32, 'T'));
  EXPECT_EQ(std::string(h.begin() + L::kGameOffset, h.begin() + L::kGameOffset + 32), std::string(32, 'G'));
  // The comment stops at the loop field, which keeps its value.
  EXPECT_EQ(std::string(h.begin() + L::kCommentOffset, h.begin() + L::kLoopStartOffset), std::string(256, 'n'));
  // A comment that ran over its field would leave bytes of 'n' (0x6E) here instead of zeros.
  EXPECT_EQ(Le32At(h, L::kLoopStartOffset), 0u);
}

TEST(GymxWriter, AnEmptyTagGivesOnlyTheEmulator) {
  const TGymxHeader h = BuildGymxHeader({}, 0);
  // Starts as all zeros, so comparing whole headers also proves that the unused bytes are zero.
  // The two copies leave out the terminators of their literals.
  TGymxHeader expected{};
  std::copy_n("GYMX", 4, expected.begin());
  std::copy_n("pakturn", 7, expected.begin() + L::kEmulatorOffset);
  EXPECT_EQ(h, expected);
}

}  // namespace
