// VOPM voice bank (.opm text): a song's FM voices in one file
#include "OpmVoiceU.h"

#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kNewLine = "\r\n";

// The OPM's M1 C1 M2 C2 play the parts of the OPN's operators 1 2 3 4 in every algorithm, and
// the two chips number their algorithms alike; VOPM lists them in this order.
constexpr std::array<const char*, 4> kOpmOperatorNames = {"M1", "C1", "M2", "C2"};

// Pan centre: the channel's pan belongs to the MIDI file, not to the voice.
constexpr int kPanCentre = 64;
// All four operators on (OPM key-on slot bits 3-6).
constexpr int kAllSlots = 120;
constexpr int kAmsEnableOn = 128;

// One line of text: control characters would end the line or confuse a reader.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

void AppendNumbers(std::string& out, const char* label, std::initializer_list<int> values) {
  out += label;
  for (int v : values) {
    char cell[8];
    std::snprintf(cell, sizeof cell, " %3d", v);
    out += cell;
  }
  out += kNewLine;
}

}  // namespace

std::vector<std::uint8_t> BuildOpmBank(std::span<const TFmVoice> voices, std::string_view songName) {
  std::string out;
  out += "//MiOPMdrv sound bank Paramer Ver2002.04.22";
  out += kNewLine;
  out += "//FM voices of " + OneLine(songName) + ", taken from its YM2612 log by voxlane";
  out += kNewLine;
  out += "//LFO: LFRQ AMD PMD WF NFRQ";
  out += kNewLine;
  out += "//@:[Num] [Name]";
  out += kNewLine;
  out += "//CH: PAN FL CON AMS PMS SLOT NE";
  out += kNewLine;
  out += "//[OPname]: AR D1R D2R RR D1L TL KS MUL DT1 DT2 AMS-EN";
  out += kNewLine;

  for (const TFmVoice& voice : voices) {
    const TFmVoice v = ClampToChipRanges(voice);
    out += kNewLine;
    out += "@:" + std::to_string(v.Program) + " " + OneLine(v.Name);
    out += kNewLine;
    AppendNumbers(out, "LFO:", {0, 0, 0, 0, 0});
    AppendNumbers(out, "CH:", {kPanCentre, v.Feedback, v.Algorithm, 0, 0, kAllSlots, 0});
    for (std::size_t k = 0; k < 4; ++k) {
      const TFmOperator& op = v.Op[k];
      std::string label = std::string(kOpmOperatorNames[k]) + ":";
      AppendNumbers(out, label.c_str(),
                    {op.Ar, op.D1r, op.D2r, op.Rr, op.Sl, op.Tl, op.Ks, op.Mul, op.Dt, 0,
                     op.Am ? kAmsEnableOn : 0});
    }
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}
