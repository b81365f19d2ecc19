// A voice whose four operators differ in every field, and comparisons with what readers return
#pragma once

#include "VoiceFileReaders.h"
#include "writers/FmVoiceU.h"

namespace voicefixture {

// Detunes 7, 6, 1, 2 are -3, -2, +1, +2: stored as 0, 1, 4, 5 in TFI and DMP.
inline TFmVoice FourDifferentOperators() {
  TFmVoice v;
  v.Program = 3;
  v.Algorithm = 4;
  v.Feedback = 5;
  v.Name = "Song 03";
  //       Ar  D1r D2r Rr  Sl  Tl   Ks Mul Dt Am
  v.Op[0] = {31, 20, 10, 15, 14, 100, 3, 15, 7, 1};
  v.Op[1] = {25, 18, 9, 12, 11, 80, 2, 12, 6, 0};
  v.Op[2] = {19, 16, 8, 10, 8, 60, 1, 9, 1, 1};
  v.Op[3] = {13, 14, 7, 8, 5, 40, 0, 6, 2, 0};
  return v;
}

// What a reader should see for a voice; formats without AM enable read it as 0, and the chip's
// two codes of "no detune" (0 and 4) read back as 0 from the formats that store -3..+3.
inline voicereaders::Voice Expected(const TFmVoice& v, bool holdsAm, bool holdsDetuneCode) {
  voicereaders::Voice e;
  e.Algorithm = v.Algorithm;
  e.Feedback = v.Feedback;
  for (int k = 0; k < 4; ++k) {
    const TFmOperator& o = v.Op[static_cast<std::size_t>(k)];
    e.Op[k] = {o.Ar, o.D1r, o.D2r, o.Rr, o.Sl, o.Tl, o.Ks, o.Mul, o.Dt, o.Am};
    if (!holdsAm) e.Op[k].Am = 0;
    if (!holdsDetuneCode && o.Dt == 4) e.Op[k].Dt = 0;
  }
  return e;
}

// Fields only, without the number and name that OPM alone carries.
inline voicereaders::Voice FieldsOf(voicereaders::Voice v) {
  v.Number = -1;
  v.Name.clear();
  return v;
}

}  // namespace voicefixture
