// VOPM bank writer: text layout, operator order M1 C1 M2 C2, constants and clamping
#include "writers/OpmVoiceU.h"

#include <gtest/gtest.h>

#include "VoiceFixture.h"

namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The four operators hold different values, so a swapped pair or a swapped column shows in the
// exact comparison. Every space and CRLF counts too, because the whole text is compared at once.
TEST(OpmVoice, FourDifferentOperatorsGiveTheHandMadeFile) {
  const TFmVoice v = voicefixture::FourDifferentOperators();
  const std::string expected =
      "//MiOPMdrv sound bank Paramer Ver2002.04.22\r\n"
      "//FM voices of Song, taken from its YM2612 log by voxlane\r\n"
      "//LFO: LFRQ AMD PMD WF NFRQ\r\n"
      "//@:[Num] [Name]\r\n"
      "//CH: PAN FL CON AMS PMS SLOT NE\r\n"
      "//[OPname]: AR D1R D2R RR D1L TL KS MUL DT1 DT2 AMS-EN\r\n"
      "\r\n"
      "@:3 Song 03\r\n"
      "LFO:   0   0   0   0   0\r\n"
      "CH:  64   5   4   0   0 120   0\r\n"
      "M1:  31  20  10  15  14 100   3  15   7   0 128\r\n"
      "C1:  25  18   9  12  11  80   2  12   6   0   0\r\n"
      "M2:  19  16   8  10   8  60   1   9   1   0 128\r\n"
      "C2:  13  14   7   8   5  40   0   6   2   0   0\r\n";
  EXPECT_EQ(Text(BuildOpmBank(std::span(&v, 1), "Song")), expected);
}

// The second voice differs from the first in number, name, algorithm and operators 0 and 3, so a
// writer that repeats voice one or mixes up their order fails here.
TEST(OpmVoice, AnIndependentReaderGetsEveryVoiceBackInOrder) {
  TFmVoice a = voicefixture::FourDifferentOperators();
  TFmVoice b = a;
  b.Program = 7;
  b.Name = "Song 07";
  b.Algorithm = 2;
  std::swap(b.Op[0], b.Op[3]);
  b.Op[1].Dt = 4;  // OPM keeps the chip's code, also the second "no detune"
  const std::vector<TFmVoice> voices = {a, b};
  std::vector<voicereaders::Voice> read;
  std::string why;
  ASSERT_TRUE(voicereaders::ReadOpm(Text(BuildOpmBank(voices, "Song")), read, why)) << why;
  ASSERT_EQ(read.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].Number, voices[i].Program);
    EXPECT_EQ(read[i].Name, voices[i].Name);
    EXPECT_EQ(voicefixture::FieldsOf(read[i]), voicefixture::Expected(voices[i], true, true));
  }
}

// Each control byte becomes one space, so "c\x01" ends as "c " before the CRLF. A raw line break
// would split the "@:" record or the comment line.
TEST(OpmVoice, NamesStayOnTheirLine) {
  TFmVoice v;
  v.Name = "a\nb\rc\x01";
  const std::string text = Text(BuildOpmBank(std::span(&v, 1), "x\ny"));
  EXPECT_NE(text.find("@:0 a b c \r\n"), std::string::npos);
  EXPECT_NE(text.find("//FM voices of x y,"), std::string::npos);
}

TEST(OpmVoice, ValuesBeyondTheChipsRangesAreClampedNotMasked) {
  TFmVoice v;
  v.Algorithm = 15;
  v.Feedback = 9;
  // Clamping and masking part here: 32 clamped to five bits is 31, masked it would be 0. Likewise
  // feedback 9 gives 7, not 1. The final 3 is printed as 128.
  v.Op[2] = {63, 32, 40, 16, 20, 255, 7, 31, 15, 3};
  const std::string text = Text(BuildOpmBank(std::span(&v, 1), "s"));
  EXPECT_NE(text.find("CH:  64   7   7   0   0 120   0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("M2:  31  31  31  15  15 127   3  15   7   0 128\r\n"), std::string::npos) << text;
}

TEST(OpmVoice, NoVoicesGiveOnlyTheHeader) {
  const std::string text = Text(BuildOpmBank({}, "s"));
  // The search includes the line break because the header's own "//@:[Num]" line also contains
  // "@:".
  EXPECT_EQ(text.find("\n@:"), std::string::npos);
  EXPECT_EQ(text.find("\nLFO:"), std::string::npos);
}

}  // namespace
