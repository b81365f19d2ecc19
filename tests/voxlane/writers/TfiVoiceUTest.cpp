// TFI instrument writer: byte layout, operator order, detune convention and clamping
#include "writers/TfiVoiceU.h"

#include <gtest/gtest.h>

#include "VoiceFixture.h"

namespace {

TEST(TfiVoice, FourDifferentOperatorsGiveTheHandMadeFile) {
  // Algorithm, feedback; blocks of MUL DT TL RS AR DR SR RR SL SSG for operators 1, 3, 2, 4.
  const std::array<std::uint8_t, 42> expected = {
      4,  5,                                         //
      15, 0, 100, 3, 31, 20, 10, 15, 14, 0,          // operator 1
      9,  4, 60,  1, 19, 16, 8,  10, 8,  0,          // operator 3
      12, 1, 80,  2, 25, 18, 9,  12, 11, 0,          // operator 2
      6,  5, 40,  0, 13, 14, 7,  8,  5,  0,          // operator 4
  };
  EXPECT_EQ(BuildTfi(voicefixture::FourDifferentOperators()), expected);
}

TEST(TfiVoice, AnIndependentReaderGetsTheVoiceBack) {
  const TFmVoice v = voicefixture::FourDifferentOperators();
  const auto bytes = BuildTfi(v);
  voicereaders::Voice read;
  std::string why;
  ASSERT_TRUE(voicereaders::ReadTfi({bytes.begin(), bytes.end()}, read, why)) << why;
  EXPECT_EQ(read, voicefixture::Expected(v, false, false));
}

TEST(TfiVoice, DetuneIsThreePlusTheSignedDetune) {
  const std::array<std::uint8_t, 8> stored = {3, 4, 5, 6, 3, 2, 1, 0};
  for (std::uint8_t code = 0; code < 8; ++code) {
    TFmVoice v;
    v.Op[0].Dt = code;
    EXPECT_EQ(BuildTfi(v)[3], stored[code]) << int(code);
  }
}

TEST(TfiVoice, ValuesBeyondTheChipsRangesAreClampedNotMasked) {
  TFmVoice v;
  v.Algorithm = 9;
  v.Feedback = 200;
  v.Op[3] = {40, 33, 32, 16, 16, 128, 4, 16, 8, 2};
  const auto b = BuildTfi(v);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 7);
  const std::array<std::uint8_t, 10> op4 = {15, 0, 127, 3, 31, 31, 31, 15, 15, 0};  // Dt 8 -> 7 -> -3
  EXPECT_TRUE(std::equal(op4.begin(), op4.end(), b.begin() + 32));
}

}  // namespace
