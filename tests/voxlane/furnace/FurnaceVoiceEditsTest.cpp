/*
 * Checks the effects that turn the voice playing into the voice wanted. FurnaceVoiceEdits compares
 * two instruments and lists an effect for each difference, and FurnaceVoiceAfter applies the first
 * so many of a list to a voice. The tests start from one base voice and go from single changes,
 * through differences that count as none, to a nearly complete change played back in whole and in
 * part.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "furnace/FurnaceVoiceEditsU.h"

namespace {

// Each edit in the table below must differ from the value set here, or it would yield no effect
// and its row would fail.
TFurInstrument Voice() {
  TFurInstrument v;
  v.Algorithm = 4;
  v.Feedback = 5;
  for (int k = 0; k < 4; ++k) {
    TFurFmOperator& op = v.Op[k];
    op.Ar = 31, op.Dr = 10, op.D2r = 2, op.Rr = 7, op.Sl = 3, op.Tl = static_cast<std::uint8_t>(20 * k), op.Ks = 1;
    op.Mul = 1, op.Dt = 3, op.Am = 0, op.SsgEg = 0;
  }
  return v;
}

TEST(FurnaceVoiceEdits, EachParameterIsItsOwnEffectOnItsOperator) {
  // Effects name their operator in two ways. Level, attack and the decays have a code for each
  // operator and the plain value; multiplier, release and others share a code and put the operator
  // in the high digit, so operator 3 with multiplier 9 is 0x39.
  const struct {
    const char* Name;
    std::function<void(TFurInstrument&)> Edit;
    TFurEffect Want;
  } cases[] = {
      {"feedback", [](TFurInstrument& v) { v.Feedback = 2; }, {0x11, 0x02}},
      {"operator 2 level", [](TFurInstrument& v) { v.Op[1].Tl = 0x33; }, {0x13, 0x33}},
      {"operator 3 multiplier", [](TFurInstrument& v) { v.Op[2].Mul = 9; }, {0x16, 0x39}},
      {"operator 4 attack", [](TFurInstrument& v) { v.Op[3].Ar = 12; }, {0x1D, 12}},
      {"operator 1 AM", [](TFurInstrument& v) { v.Op[0].Am = 1; }, {0x50, 0x11}},
      {"operator 2 sustain level", [](TFurInstrument& v) { v.Op[1].Sl = 15; }, {0x51, 0x2F}},
      {"operator 3 release", [](TFurInstrument& v) { v.Op[2].Rr = 1; }, {0x52, 0x31}},
      // The chip's detune 5 (-1) is Furnace's 2.
      {"operator 4 detune", [](TFurInstrument& v) { v.Op[3].Dt = 5; }, {0x53, 0x42}},
      {"operator 1 key scale", [](TFurInstrument& v) { v.Op[0].Ks = 3; }, {0x54, 0x13}},
      {"operator 2 SSG-EG on", [](TFurInstrument& v) { v.Op[1].SsgEg = 8 | 5; }, {0x55, 0x25}},
      {"operator 1 decay", [](TFurInstrument& v) { v.Op[0].Dr = 30; }, {0x57, 30}},
      {"operator 4 second decay", [](TFurInstrument& v) { v.Op[3].D2r = 9; }, {0x5F, 9}},
      {"algorithm", [](TFurInstrument& v) { v.Algorithm = 7; }, {0x61, 7}},
      {"LFO pitch sensitivity", [](TFurInstrument& v) { v.Fms = 3; }, {0x62, 3}},
      {"LFO level sensitivity", [](TFurInstrument& v) { v.Ams = 2; }, {0x63, 2}},
  };
  for (const auto& c : cases) {
    TFurInstrument wanted = Voice();
    c.Edit(wanted);
    const std::vector<TFurEffect> edits = FurnaceVoiceEdits(Voice(), wanted);
    // Exactly one effect, so an edit that also touches a neighbouring parameter fails here.
    ASSERT_EQ(edits.size(), 1u) << c.Name;
    EXPECT_EQ(edits[0], c.Want) << c.Name;
  }
}

TEST(FurnaceVoiceEdits, WhatFurnaceCannotTellApartIsNoEdit) {
  TFurInstrument playing = Voice(), wanted = Voice();
  playing.Op[0].Dt = 0;  // +0 and -0 detune the same
  wanted.Op[0].Dt = 4;
  playing.Op[1].SsgEg = 3;  // a shape without the enable bit is no SSG-EG at all
  wanted.Op[1].SsgEg = 0;
  wanted.Transpose = -12;  // the arpeggio macro is the instrument's, loaded with a note
  EXPECT_TRUE(FurnaceVoiceEdits(playing, wanted).empty());
}

TEST(FurnaceVoiceEdits, TheEditsAppliedLeaveNothingToEdit) {
  TFurInstrument wanted;
  wanted.Algorithm = 2, wanted.Feedback = 7, wanted.Fms = 6, wanted.Ams = 1;
  for (int k = 0; k < 4; ++k) {
    TFurFmOperator& op = wanted.Op[k];
    op.Ar = static_cast<std::uint8_t>(3 + k), op.Dr = 17, op.D2r = 29, op.Rr = 2, op.Sl = 14;
    op.Tl = static_cast<std::uint8_t>(100 + k), op.Ks = 2, op.Mul = 15, op.Dt = static_cast<std::uint8_t>(4 + k);
    op.Am = 1, op.SsgEg = static_cast<std::uint8_t>(8 | k);
  }
  const std::vector<TFurEffect> edits = FurnaceVoiceEdits(Voice(), wanted);
  // Asking for further edits instead of comparing fields lets operator 1's detune of 4 come back
  // as 0, which counts as equal.
  EXPECT_TRUE(FurnaceVoiceEdits(FurnaceVoiceAfter(Voice(), edits, edits.size()), wanted).empty());
  // Applied in part, the rest is still to do, in the same order.
  const TFurInstrument half = FurnaceVoiceAfter(Voice(), edits, 10);
  // A caller may stop after any effect and compare again later: the ten already applied must drop
  // out and the others keep their order.
  const std::vector<TFurEffect> rest = FurnaceVoiceEdits(half, wanted);
  EXPECT_EQ(rest, std::vector<TFurEffect>(edits.begin() + 10, edits.end()));
}

}  // namespace
