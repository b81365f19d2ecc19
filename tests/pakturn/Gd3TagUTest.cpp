// GD3 tag reader: well-formed tags decode to UTF-8, every malformed one to empty texts
#include "Gd3TagU.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace paktest;

namespace {

// UTF-16LE code units of an ASCII text, ended by 0x0000.
std::vector<std::uint16_t> Units(const std::string& ascii) {
  std::vector<std::uint16_t> u(ascii.begin(), ascii.end());
  u.push_back(0);
  return u;
}

// A tag block from code units, with its length field (or the one a test forces).
TBytes TagBlock(const std::vector<std::uint16_t>& units, std::optional<std::uint32_t> length = std::nullopt) {
  TBytes b = {'G', 'd', '3', ' ', 0x00, 0x01, 0x00, 0x00};
  const auto size = static_cast<std::uint32_t>(units.size() * 2);
  const std::uint32_t l = length.value_or(size);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(l >> (8 * i)));
  for (const std::uint16_t u : units) {
    b.push_back(static_cast<std::uint8_t>(u));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return b;
}

// Eleven texts: "t0" .. "t10", with the text at index special replaced by its units.
std::vector<std::uint16_t> ElevenTexts(std::size_t special = 99, const std::vector<std::uint16_t>& units = {}) {
  std::vector<std::uint16_t> all;
  for (std::size_t i = 0; i < 11; ++i) {
    std::string name = "t";  // appended, not "t" + ...: GCC 12 warns falsely about that
    name += std::to_string(i);
    const std::vector<std::uint16_t> t = i == special ? units : Units(name);
    all.insert(all.end(), t.begin(), t.end());
  }
  return all;
}

// A small log with the tag after its commands, the GD3 field pointing at it.
TBytes VgmWithTag(const TBytes& tag) {
  TVgmBuilder b;
  b.Psg(0x9F).Raw({0x66});
  const auto at = static_cast<std::uint32_t>(b.Size());
  b.Field(0x14, at - 0x14).Raw(tag);
  return b.Build();
}

TEST(Gd3Tag, ReadsTheElevenTextsInOrder) {
  const TGd3Tags t = ReadGd3Tags(VgmWithTag(TagBlock(ElevenTexts())));
  const TGd3Tags expected{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"};
  EXPECT_EQ(t, expected);
}

TEST(Gd3Tag, DecodesJapaneseAndSurrogatePairsToUtf8) {
  // 魂 (U+9B42), ã (U+00E3), 𝄞 (U+1D11E as D834 DD1E), ending 0.
  const TGd3Tags t = ReadGd3Tags(VgmWithTag(TagBlock(ElevenTexts(1, {0x9B42, 0x00E3, 0xD834, 0xDD1E, 0}))));
  EXPECT_EQ(t.TrackJp, "\xE9\xAD\x82\xC3\xA3\xF0\x9D\x84\x9E");
  EXPECT_EQ(t.Notes, "t10");
}

TEST(Gd3Tag, ExtraTextsOfLaterVersionsAreIgnored) {
  std::vector<std::uint16_t> units = ElevenTexts();
  const std::vector<std::uint16_t> extra = Units("twelfth");
  units.insert(units.end(), extra.begin(), extra.end());
  EXPECT_EQ(ReadGd3Tags(VgmWithTag(TagBlock(units))).Notes, "t10");
}

// Each malformed tag reads as no tag at all.
struct TBadTag {
  const char* Name;
  TBytes Vgm;
};

std::vector<TBadTag> BadTags() {
  const TBytes good = VgmWithTag(TagBlock(ElevenTexts()));
  std::vector<TBadTag> rows;
  rows.push_back({"NoGd3Field", TVgmBuilder().Psg(0x9F).Build()});
  rows.push_back({"ShorterThanTheField", TBytes{'V', 'g', 'm', ' ', 0, 0}});
  TBytes past = good;
  past[0x14] = 0xF0; past[0x15] = 0xFF; past[0x16] = 0xFF; past[0x17] = 0xFF;
  rows.push_back({"OffsetPastTheEnd", past});
  TBytes magic = good;
  magic[magic.size() - TagBlock(ElevenTexts()).size()] = 'X';
  rows.push_back({"WrongMagic", magic});
  rows.push_back({"LengthPastTheEnd", VgmWithTag(TagBlock(ElevenTexts(), 0xFFFFFFF0))});
  rows.push_back({"LengthOneBytePastTheEnd",
                  VgmWithTag(TagBlock(ElevenTexts(), static_cast<std::uint32_t>(ElevenTexts().size() * 2 + 1)))});
  // The last text loses its end inside the declared length.
  rows.push_back({"LastTextWithoutItsEnd",
                  VgmWithTag(TagBlock(ElevenTexts(), static_cast<std::uint32_t>(ElevenTexts().size() * 2 - 2)))});
  rows.push_back({"OnlyTenTexts", [] {
                    std::vector<std::uint16_t> u = ElevenTexts();
                    u.resize(u.size() - Units("t10").size());
                    return VgmWithTag(TagBlock(u));
                  }()});
  rows.push_back({"LoneHighSurrogate", VgmWithTag(TagBlock(ElevenTexts(3, {0xD834, 0x0041, 0})))});
  rows.push_back({"HighSurrogateAtTheEnd", VgmWithTag(TagBlock(ElevenTexts(3, {0xD834, 0})))});
  rows.push_back({"LoneLowSurrogate", VgmWithTag(TagBlock(ElevenTexts(3, {0xDD1E, 0})))});
  // The end of the last text is cut in half.
  rows.push_back({"OddLength",
                  VgmWithTag(TagBlock(ElevenTexts(), static_cast<std::uint32_t>(ElevenTexts().size() * 2 - 1)))});
  rows.push_back({"TagHeaderCutOff", [&good] {
                    TBytes v = good;
                    v.resize(v.size() - TagBlock(ElevenTexts()).size() + 10);
                    return v;
                  }()});
  return rows;
}

class Gd3BadTag : public ::testing::TestWithParam<TBadTag> {};

TEST_P(Gd3BadTag, GivesEmptyTexts) { EXPECT_EQ(ReadGd3Tags(GetParam().Vgm), TGd3Tags{}); }

INSTANTIATE_TEST_SUITE_P(Rows, Gd3BadTag, ::testing::ValuesIn(BadTags()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every cut of a tagged log reads without touching a byte past the cut (the sanitizer build
// sees to that) and gives either the whole tag or nothing.
TEST(Gd3Tag, EveryPrefixReadsWholeOrEmpty) {
  const TBytes whole = VgmWithTag(TagBlock(ElevenTexts()));
  const TGd3Tags full = ReadGd3Tags(whole);
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const TGd3Tags t = ReadGd3Tags(cut);
    EXPECT_TRUE(t == full || t == TGd3Tags{}) << n;
    if (n == whole.size()) {
      EXPECT_EQ(t, full);
    }
  }
}

}  // namespace
