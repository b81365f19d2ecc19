// A patch edited inside a sounding note as Furnace's FM parameter effects
#include "FurnaceVoiceEditsU.h"

#include <cstdint>

namespace {

// Operator effects name operators 1-4 in voice order, as TFurInstrument::Op keeps them.
std::uint8_t OpNibble(int k, std::uint8_t value) { return static_cast<std::uint8_t>(((k + 1) << 4) | (value & 15)); }

// Furnace's SSG-EG value: the shape 0-7 when the envelope is on, 8 when it is off.
std::uint8_t FurSsg(std::uint8_t chip) { return (chip & 8) ? (chip & 7) : 8; }

}  // namespace

// Compares the two voices field by field and gives an empty list when nothing differs. The order
// of the blocks matters, since FurnaceVoiceAfter can apply just the front of the list.
std::vector<TFurEffect> FurnaceVoiceEdits(const TFurInstrument& playing, const TFurInstrument& wanted) {
  std::vector<TFurEffect> edits;
  const auto put = [&](std::uint8_t code, std::uint8_t value) { edits.push_back({code, value}); };
  if (playing.Feedback != wanted.Feedback) put(0x11, wanted.Feedback & 7);
  for (int k = 0; k < 4; ++k) {
    const TFurFmOperator &a = playing.Op[k], &b = wanted.Op[k];
    if (a.Tl != b.Tl) put(static_cast<std::uint8_t>(0x12 + k), b.Tl & 127);
  }
  for (int k = 0; k < 4; ++k)
    if (playing.Op[k].Mul != wanted.Op[k].Mul) put(0x16, OpNibble(k, wanted.Op[k].Mul));
  // An attack needs five bits, too many for a nibble beside the operator number, so the operator
  // is in the effect code: attack 31 on the third operator (k = 2) is 1C 1F.
  for (int k = 0; k < 4; ++k)
    if (playing.Op[k].Ar != wanted.Op[k].Ar) put(static_cast<std::uint8_t>(0x1A + k), wanted.Op[k].Ar & 31);
  // These six go operator by operator, so one operator's 50xy-55xy come before the next one's.
  for (int k = 0; k < 4; ++k) {
    const TFurFmOperator &a = playing.Op[k], &b = wanted.Op[k];
    if (a.Am != b.Am) put(0x50, OpNibble(k, b.Am & 1));
    if (a.Sl != b.Sl) put(0x51, OpNibble(k, b.Sl));
    if (a.Rr != b.Rr) put(0x52, OpNibble(k, b.Rr));
    if (FurDetune(a.Dt) != FurDetune(b.Dt)) put(0x53, OpNibble(k, FurDetune(b.Dt)));
    if (a.Ks != b.Ks) put(0x54, OpNibble(k, b.Ks & 3));
    // Compared as Furnace values: chip values 0 and 3 both have the envelope off, become 8 and
    // need no effect.
    if (FurSsg(a.SsgEg) != FurSsg(b.SsgEg)) put(0x55, OpNibble(k, FurSsg(b.SsgEg)));
  }
  for (int k = 0; k < 4; ++k)
    if (playing.Op[k].Dr != wanted.Op[k].Dr) put(static_cast<std::uint8_t>(0x57 + k), wanted.Op[k].Dr & 31);
  for (int k = 0; k < 4; ++k)
    if (playing.Op[k].D2r != wanted.Op[k].D2r) put(static_cast<std::uint8_t>(0x5C + k), wanted.Op[k].D2r & 31);
  if (playing.Algorithm != wanted.Algorithm) put(0x61, wanted.Algorithm & 7);
  if (playing.Fms != wanted.Fms) put(0x62, wanted.Fms & 7);
  if (playing.Ams != wanted.Ams) put(0x63, wanted.Ams & 3);
  return edits;
}

// Works on its own copy of playing. Edits beyond count stay unapplied, so comparing the result
// with the wanted voice finds them again.
TFurInstrument FurnaceVoiceAfter(TFurInstrument playing, const std::vector<TFurEffect>& effects, std::size_t count) {
  // Indexed by Furnace's detune, 3 giving chip value 0. It has to undo FurDetune, or the same
  // detune edit would be found again.
  constexpr std::uint8_t kFurToChipDetune[8] = {7, 6, 5, 0, 1, 2, 3, 4};
  for (std::size_t i = 0; i < count && i < effects.size(); ++i) {
    const auto [code, value] = effects[i];
    // For the xy effects, 0x3A gives k = 2 and y = 10. Whole-value effects ignore k, but the mask
    // keeps the index within the four operators: 0x05 gives 3.
    const int k = ((value >> 4) - 1) & 3;
    const std::uint8_t y = value & 15;
    TFurFmOperator& op = playing.Op[k];
    if (code == 0x11) playing.Feedback = value & 7;
    else if (code >= 0x12 && code <= 0x15) playing.Op[code - 0x12].Tl = value & 127;
    else if (code == 0x16) op.Mul = y;
    else if (code >= 0x1A && code <= 0x1D) playing.Op[code - 0x1A].Ar = value & 31;
    else if (code == 0x50) op.Am = y & 1;
    else if (code == 0x51) op.Sl = y;
    else if (code == 0x52) op.Rr = y;
    else if (code == 0x53) op.Dt = kFurToChipDetune[y & 7];
    else if (code == 0x54) op.Ks = y & 3;
    else if (code == 0x55) op.SsgEg = y >= 8 ? 0 : static_cast<std::uint8_t>(8 | y);
    else if (code >= 0x57 && code <= 0x5A) playing.Op[code - 0x57].Dr = value & 31;
    else if (code >= 0x5C && code <= 0x5F) playing.Op[code - 0x5C].D2r = value & 31;
    else if (code == 0x61) playing.Algorithm = value & 7;
    else if (code == 0x62) playing.Fms = value & 7;
    else if (code == 0x63) playing.Ams = value & 3;
  }
  return playing;
}
