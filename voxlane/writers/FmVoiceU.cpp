// One FM voice with the chip's own field values: the common input of the voice file writers
#include "FmVoiceU.h"

#include <algorithm>

namespace {

std::uint8_t AtMost(std::uint8_t value, std::uint8_t max) { return std::min(value, max); }

}  // namespace

TFmVoice ClampToChipRanges(const TFmVoice& voice) {
  TFmVoice v = voice;
  v.Algorithm = AtMost(v.Algorithm, 7);
  v.Feedback = AtMost(v.Feedback, 7);
  for (TFmOperator& op : v.Op) {
    op.Ar = AtMost(op.Ar, 31);
    op.D1r = AtMost(op.D1r, 31);
    op.D2r = AtMost(op.D2r, 31);
    op.Rr = AtMost(op.Rr, 15);
    op.Sl = AtMost(op.Sl, 15);
    op.Tl = AtMost(op.Tl, 127);
    op.Ks = AtMost(op.Ks, 3);
    op.Mul = AtMost(op.Mul, 15);
    op.Dt = AtMost(op.Dt, 7);
    op.Am = AtMost(op.Am, 1);
  }
  return v;
}

std::uint8_t DetuneAroundThree(std::uint8_t chipCode) {
  const int step = chipCode & 3;
  const int signedDetune = (chipCode & 4) ? -step : step;
  return static_cast<std::uint8_t>(3 + signedDetune);
}
