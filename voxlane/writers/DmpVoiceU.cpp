// DefleMask preset (.dmp, version 11): one FM voice for the Genesis system
#include "DmpVoiceU.h"

namespace {

constexpr std::uint8_t kDmpVersion = 11;
constexpr std::uint8_t kSystemGenesis = 0x02;
constexpr std::uint8_t kModeFm = 1;

// DefleMask lists the operators in the chip's register order, operators 2 and 3 swapped.
constexpr std::array<int, 4> kDmpOperatorOrder = {0, 2, 1, 3};

}  // namespace

std::array<std::uint8_t, kDmpSize> BuildDmp(const TFmVoice& voice) {
  const TFmVoice v = ClampToChipRanges(voice);
  std::array<std::uint8_t, kDmpSize> out{};
  std::size_t pos = 0;
  out[pos++] = kDmpVersion;
  out[pos++] = kSystemGenesis;
  out[pos++] = kModeFm;
  out[pos++] = 0;  // LFO: FMS
  out[pos++] = v.Feedback;
  out[pos++] = v.Algorithm;
  out[pos++] = 0;  // LFO2: AMS
  for (int k : kDmpOperatorOrder) {
    const TFmOperator& op = v.Op[static_cast<std::size_t>(k)];
    out[pos++] = op.Mul;
    out[pos++] = op.Tl;
    out[pos++] = op.Ar;
    out[pos++] = op.D1r;
    out[pos++] = op.Sl;
    out[pos++] = op.Rr;
    out[pos++] = op.Am;
    out[pos++] = op.Ks;
    out[pos++] = DetuneAroundThree(op.Dt);
    out[pos++] = op.D2r;
    out[pos++] = 0;  // SSG-EG
  }
  return out;
}
