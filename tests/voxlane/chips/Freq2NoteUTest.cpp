// Tests of the frequency to note conversion
#include "chips/Freq2NoteU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

struct TPitchCase {
  double Hz;
  int Note;
  int Fine;
};

void PrintTo(const TPitchCase& c, std::ostream* os) { *os << c.Hz << " Hz"; }

class Freq2NoteTest : public testing::TestWithParam<TPitchCase> {};

TEST_P(Freq2NoteTest, GivesNearestNoteAndFine) {
  const TPitchCase& c = GetParam();
  TFreq2Note converter;
  converter.Convert(c.Hz);
  EXPECT_EQ(converter.Note, c.Note);
  EXPECT_EQ(converter.Fine, c.Fine);
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, Freq2NoteTest,
    testing::Values(
        TPitchCase{440.0, 69, 32},      // the reference pitch
        TPitchCase{0.0, 0, 32},         // silence
        TPitchCase{250.745, 59, 40},    // v 1896: sharp side
        TPitchCase{452.0, 69, 47},      // v 2223: the sharpest offset that stays on the note
        TPitchCase{269.29, 61, 16},     // v 1936: exactly half a semitone goes up
        TPitchCase{8.0, 0, 32},         // below note 0
        TPitchCase{8.1758, 0, 32},      // v 0 is still "no pitch"
        TPitchCase{8.3, 0, 40},         // v 8: note 0 with an offset
        TPitchCase{8.5, 1, 22},         // v 22: stepped up from note 0
        TPitchCase{1e-300, 0, 32},      // far below the scale
        TPitchCase{12543.85, 127, 32},  // the top note
        TPitchCase{13000.0, 127, 52},   // v 4084: no note above 127 to step up to
        TPitchCase{13270.0, 127, 63},   // v 4095: the last step on the scale
        TPitchCase{13289.75, 0, 32},    // v 4096: note 128 is out of range
        TPitchCase{111860.78125, 0, 32}));

// Frequencies whose scaled pitch is an exact tie in double arithmetic; the tie must go to the
// even step, so neither rounding half up nor truncation passes both.
TEST(Freq2Note, TiesRoundToEven) {
  struct TTie {
    double Hz;
    double Scaled;
    int Fine;
  };
  const TTie ties[] = {
      {0x1.b865b51d3460dp+8, 2208.5, 32},  // to 2208
      {0x1.b93165e4bf469p+8, 2209.5, 34},  // to 2210
  };
  for (const TTie& tie : ties) {
    const double scaled = (std::log2(tie.Hz / 440.0) * 12.0 + 69.0) * 32.0;
    if (scaled != tie.Scaled) GTEST_SKIP() << "this libm's log2 does not produce the tie";
    TFreq2Note converter;
    converter.Convert(tie.Hz);
    EXPECT_EQ(converter.Note, 69) << tie.Scaled;
    EXPECT_EQ(converter.Fine, tie.Fine) << tie.Scaled;
  }
}

TEST(PitchCache, AnswersLikeAFreshConversionAndConvertsEachSlotOnce) {
  // slot -> frequency, asked in an order that repeats slots and comes back to them.
  const std::vector<std::pair<std::size_t, double>> asks = {
      {3, 440.0}, {3, 440.0}, {0, 0.0}, {7, 250.745}, {3, 440.0}, {5, 13000.0}, {0, 0.0}, {6, 8.5}};
  TPitchCache cache;
  TFreq2Note cached, fresh;
  int conversions = 0;
  for (const auto& ask : asks) {
    const double hz = ask.second;
    cache.Convert(cached, 1.0, 8, ask.first, [&] { ++conversions; return hz; });
    fresh.Convert(hz);
    EXPECT_EQ(cached.Note, fresh.Note) << hz;
    EXPECT_EQ(cached.Fine, fresh.Fine) << hz;
  }
  EXPECT_EQ(conversions, 5);
}

TEST(PitchCache, ANewClockForgetsTheAnswers) {
  TPitchCache cache;
  TFreq2Note converter;
  cache.Convert(converter, 1.0, 4, 2, [] { return 440.0; });
  EXPECT_EQ(converter.Note, 69);
  cache.Convert(converter, 2.0, 4, 2, [] { return 880.0; });
  EXPECT_EQ(converter.Note, 81);
  // Back to the first clock: asked afresh, not answered from the other clock's entry.
  cache.Convert(converter, 1.0, 4, 2, [] { return 440.0; });
  EXPECT_EQ(converter.Note, 69);
}


TEST(PitchCache, ChipsAskingAtOneClockShareTheAnswersAndOtherClocksDoNot) {
  // One frequencyOf for every cache, as one chip's call site is the same for every conversion.
  int conversions = 0;
  double hz = 440.0;
  const auto frequencyOf = [&] { ++conversions; return hz; };
  TFreq2Note converter;
  {
    TPitchCache first;
    first.Convert(converter, 3.0, 16, 9, frequencyOf);
  }
  TPitchCache second;
  hz = 1000.0;  // would give another note if it were asked again
  second.Convert(converter, 3.0, 16, 9, frequencyOf);
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(converter.Note, 69);
  second.Convert(converter, 4.0, 16, 9, frequencyOf);
  EXPECT_EQ(conversions, 2);
  EXPECT_EQ(converter.Note, 83);
  // A clock that is not a number keeps its answers too, rather than asking every time.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  second.Convert(converter, nan, 16, 9, frequencyOf);
  second.Convert(converter, nan, 16, 9, frequencyOf);
  EXPECT_EQ(conversions, 3);
}

}  // namespace
