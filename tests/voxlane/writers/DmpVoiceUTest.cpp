// DefleMask preset writer: version 11 header, operator order, detune convention and clamping
#include "writers/DmpVoiceU.h"

#include <gtest/gtest.h>

#include "VoiceFixture.h"

namespace {

TEST(DmpVoice, FourDifferentOperatorsGiveTheHandMadeFile) {
  // Version 11, Genesis, FM; FMS, FB, ALG, AMS; blocks of MULT TL AR DR SL RR AM RS DT D2R
  // SSGEG for operators 1, 3, 2, 4.
  const std::array<std::uint8_t, 51> expected = {
      11, 2,  1,  0,  5,  4,  0,               //
      15, 100, 31, 20, 14, 15, 1, 3, 0, 10, 0,  // operator 1
      9,  60, 19, 16, 8,  10, 1, 1, 4, 8,  0,   // operator 3
      12, 80, 25, 18, 11, 12, 0, 2, 1, 9,  0,   // operator 2
      6,  40, 13, 14, 5,  8,  0, 0, 5, 7,  0,   // operator 4
  };
  EXPECT_EQ(BuildDmp(voicefixture::FourDifferentOperators()), expected);
}

TEST(DmpVoice, AnIndependentReaderGetsTheVoiceBack) {
  const TFmVoice v = voicefixture::FourDifferentOperators();
  const auto bytes = BuildDmp(v);
  voicereaders::Voice read;
  std::string why;
  ASSERT_TRUE(voicereaders::ReadDmp({bytes.begin(), bytes.end()}, read, why)) << why;
  EXPECT_EQ(read, voicefixture::Expected(v, true, false));
}

TEST(DmpVoice, DetuneIsThreePlusTheSignedDetune) {
  const std::array<std::uint8_t, 8> stored = {3, 4, 5, 6, 3, 2, 1, 0};
  for (std::uint8_t code = 0; code < 8; ++code) {
    TFmVoice v;
    v.Op[0].Dt = code;
    EXPECT_EQ(BuildDmp(v)[7 + 8], stored[code]) << int(code);
  }
}

TEST(DmpVoice, ValuesBeyondTheChipsRangesAreClampedNotMasked) {
  TFmVoice v;
  v.Algorithm = 8;
  v.Feedback = 8;
  v.Op[1] = {32, 40, 255, 31, 17, 200, 5, 20, 255, 9};
  const auto b = BuildDmp(v);
  EXPECT_EQ(b[4], 7);
  EXPECT_EQ(b[5], 7);
  // Operator 2 is the third block.
  const std::array<std::uint8_t, 11> op2 = {15, 127, 31, 31, 15, 15, 1, 3, 0, 31, 0};
  EXPECT_TRUE(std::equal(op2.begin(), op2.end(), b.begin() + 7 + 22));
}

}  // namespace
