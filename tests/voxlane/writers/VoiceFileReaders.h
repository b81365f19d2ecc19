// Readers of VOPM .opm, TFI and DefleMask .dmp voices, written from the formats' published
// descriptions for the tests; they share no code or table with voxlane's writers
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace voicereaders {

// Operator fields as the YM2612's registers hold them; Dt is the chip's 3-bit detune code.
struct Operator {
  int Ar = -1, D1r = -1, D2r = -1, Rr = -1, Sl = -1, Tl = -1, Ks = -1, Mul = -1, Dt = -1, Am = -1;
  bool operator==(const Operator&) const = default;
};

struct Voice {
  int Number = -1;  // OPM only
  std::string Name; // OPM only
  int Algorithm = -1, Feedback = -1;
  Operator Op[4];   // the YM2612's operators 1, 2, 3, 4
  bool operator==(const Voice&) const = default;
};

// The -3..+3 detune that TFI and DMP store as 0..6 back into the chip's code (bit 2 = down).
inline int ChipDetuneFromOffset(int stored) {
  const int offset = stored - 3;
  return offset >= 0 ? offset : 4 - offset;
}

// Where the n-th operator block of a TFI or DMP file (n = 0..3) belongs: the blocks follow
// the chip's register slots S1, S3, S2, S4.
inline int OperatorOfBlock(int n) {
  switch (n) {
    case 0: return 0;  // S1
    case 1: return 2;  // S3
    case 2: return 1;  // S2
    default: return 3; // S4
  }
}

// TFI: 42 bytes. AL, FB, then four blocks of MT DT TL RS AR DR SR RR SL SSG-EG.
inline bool ReadTfi(const std::vector<std::uint8_t>& f, Voice& v, std::string& why) {
  if (f.size() != 42) { why = "TFI size " + std::to_string(f.size()); return false; }
  v = Voice{};
  v.Algorithm = f[0];
  v.Feedback = f[1];
  for (int n = 0; n < 4; ++n) {
    const std::uint8_t* b = f.data() + 2 + 10 * n;
    Operator& o = v.Op[OperatorOfBlock(n)];
    o.Mul = b[0];
    if (b[1] > 6) { why = "TFI detune above 6"; return false; }
    o.Dt = ChipDetuneFromOffset(b[1]);
    o.Tl = b[2];
    o.Ks = b[3];
    o.Ar = b[4];
    o.D1r = b[5];
    o.D2r = b[6];
    o.Rr = b[7];
    o.Sl = b[8];
    o.Am = 0;  // TFI has no AM enable
    if (b[9] != 0) { why = "TFI SSG-EG not 0"; return false; }
  }
  return true;
}

// DMP version 11: FILE_VERSION 11, SYSTEM 2 (Genesis), INSTRUMENT_MODE 1 (FM), LFO (FMS),
// FB, ALG, LFO2 (AMS), then four blocks of MULT TL AR DR SL RR AM RS DT D2R SSGEG.
inline bool ReadDmp(const std::vector<std::uint8_t>& f, Voice& v, std::string& why) {
  if (f.size() != 51) { why = "DMP size " + std::to_string(f.size()); return false; }
  if (f[0] != 11 || f[1] != 2 || f[2] != 1) { why = "DMP header"; return false; }
  if (f[3] != 0 || f[6] != 0) { why = "DMP LFO sensitivities not 0"; return false; }
  v = Voice{};
  v.Feedback = f[4];
  v.Algorithm = f[5];
  for (int n = 0; n < 4; ++n) {
    const std::uint8_t* b = f.data() + 7 + 11 * n;
    Operator& o = v.Op[OperatorOfBlock(n)];
    o.Mul = b[0];
    o.Tl = b[1];
    o.Ar = b[2];
    o.D1r = b[3];
    o.Sl = b[4];
    o.Rr = b[5];
    o.Am = b[6];
    o.Ks = b[7];
    if (b[8] > 6) { why = "DMP detune above 6"; return false; }
    o.Dt = ChipDetuneFromOffset(b[8]);
    o.D2r = b[9];
    if (b[10] != 0) { why = "DMP SSG-EG not 0"; return false; }
  }
  return true;
}

// VOPM text: "@:n name", "LFO: LFRQ AMD PMD WF NFRQ", "CH: PAN FL CON AMS PMS SLOT NE" and
// per operator "M1:" ... "AR D1R D2R RR D1L TL KS MUL DT1 DT2 AMS-EN". OPM's M1, C1, M2, C2
// take the places of the OPN's operators 1, 2, 3, 4. Lines starting with "//" are comments.
inline bool ReadOpm(const std::string& text, std::vector<Voice>& voices, std::string& why) {
  voices.clear();
  std::istringstream in(text);
  std::string line;
  int opLines = 0;
  const auto numbers = [](const std::string& rest) {
    std::vector<int> out;
    std::istringstream s(rest);
    for (int n; s >> n;) out.push_back(n);
    return out;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (line.rfind("@:", 0) == 0) {
      if (!voices.empty() && opLines != 4) { why = "voice without four operators"; return false; }
      Voice v;
      std::size_t digits = 0;
      v.Number = std::stoi(line.substr(2), &digits);
      const std::size_t nameStart = 2 + digits + 1;  // one space between number and name
      v.Name = nameStart <= line.size() ? line.substr(nameStart) : "";
      voices.push_back(v);
      opLines = 0;
      continue;
    }
    if (voices.empty()) { why = "data before the first @:"; return false; }
    Voice& v = voices.back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) { why = "line without a label: " + line; return false; }
    const std::string label = line.substr(0, colon);
    const std::vector<int> n = numbers(line.substr(colon + 1));
    if (label == "LFO") {
      if (n != std::vector<int>{0, 0, 0, 0, 0}) { why = "LFO not all 0"; return false; }
    } else if (label == "CH") {
      if (n.size() != 7) { why = "CH needs 7 numbers"; return false; }
      v.Feedback = n[1];
      v.Algorithm = n[2];
      if (n[3] != 0 || n[4] != 0 || n[5] != 120 || n[6] != 0) { why = "CH: AMS PMS SLOT NE"; return false; }
    } else if (label == "M1" || label == "C1" || label == "M2" || label == "C2") {
      if (n.size() != 11) { why = label + " needs 11 numbers"; return false; }
      const int k = label == "M1" ? 0 : label == "C1" ? 1 : label == "M2" ? 2 : 3;
      Operator& o = v.Op[k];
      o.Ar = n[0];
      o.D1r = n[1];
      o.D2r = n[2];
      o.Rr = n[3];
      o.Sl = n[4];
      o.Tl = n[5];
      o.Ks = n[6];
      o.Mul = n[7];
      o.Dt = n[8];
      if (n[9] != 0) { why = "DT2 not 0"; return false; }
      if (n[10] != 0 && n[10] != 128) { why = "AMS-EN neither 0 nor 128"; return false; }
      o.Am = n[10] ? 1 : 0;
      ++opLines;
    } else {
      why = "unknown line " + line;
      return false;
    }
  }
  if (!voices.empty() && opLines != 4) { why = "last voice without four operators"; return false; }
  return true;
}

}  // namespace voicereaders
