// TFI instrument file (TFM Music Maker): one FM voice in 42 bytes
#include "TfiVoiceU.h"

namespace {

// TFI keeps the chip's register order, in which operators 2 and 3 trade places.
constexpr std::array<int, 4> kTfiOperatorOrder = {0, 2, 1, 3};

}  // namespace

std::array<std::uint8_t, kTfiSize> BuildTfi(const TFmVoice& voice) {
  const TFmVoice v = ClampToChipRanges(voice);
  std::array<std::uint8_t, kTfiSize> out{};
  std::size_t pos = 0;
  out[pos++] = v.Algorithm;
  out[pos++] = v.Feedback;
  for (int k : kTfiOperatorOrder) {
    const TFmOperator& op = v.Op[static_cast<std::size_t>(k)];
    out[pos++] = op.Mul;
    out[pos++] = DetuneAroundThree(op.Dt);
    out[pos++] = op.Tl;
    out[pos++] = op.Ks;
    out[pos++] = op.Ar;
    out[pos++] = op.D1r;
    out[pos++] = op.D2r;
    out[pos++] = op.Rr;
    out[pos++] = op.Sl;
    out[pos++] = 0;  // SSG-EG
  }
  return out;
}
