// Channel 3's operators as four voices of their own: the chip's special mode on Furnace's operator channels
#include "FurnaceFm3OperatorsU.h"

#include <algorithm>
#include <cmath>

#include "FurnaceOperatorRegsU.h"
#include "FurnacePitchU.h"

namespace {

constexpr int kChannel3 = 2;  // register offset of channel 3 on the first port

}  // namespace

void TFm3OperatorVoices::Write(std::uint8_t reg, std::uint8_t data) {
  Registers.Write(reg, data);
  // Stays set once the mode has been on, even if a later write turns it off.
  EverSpecial = EverSpecial || Registers.Special();
}

// Appends exactly one cell a call, empty when nothing changed, so row numbers equal frame numbers.
void TFm3OperatorVoices::OperatorFrame(int op, const std::uint8_t* regs) {
  TOperator& o = Ops[static_cast<std::size_t>(op)];
  TFurCell cell;
  const double hz = Registers.Hz(op, YmClock);
  const int reg = kFurSlotOffset[static_cast<std::size_t>(op)] + kChannel3;
  const bool keyOn = Registers.KeyOn(op);
  // TakeStruck stands first so that short-circuiting never skips it, even with the key up or no
  // frequency.
  const bool struck = Registers.TakeStruck(op) && keyOn && hz > 0;
  if (!keyOn && o.Sounding) {
    cell.Note = TFurCell::kNoteOff;
    o.Sounding = false;
  } else if (struck) {
    // 440 Hz is MIDI key 69, written as note 117.
    o.Note = std::clamp(static_cast<int>(std::lround(FurKeyOf(hz))) + kFurMidiOffset, 0, kFurMostNote);
    o.Sounding = true;
    cell.Note = static_cast<std::int16_t>(o.Note);
    // The instrument carries the operator at full level; the volume column carries its level.
    TFurInstrument voice;
    voice.Algorithm = regs[0xB0 + kChannel3] & 7;
    voice.Feedback = (regs[0xB0 + kChannel3] >> 3) & 7;
    voice.Ams = (regs[0xB4 + kChannel3] >> 4) & 3;
    voice.Fms = regs[0xB4 + kChannel3] & 7;
    // The mask 0x37 keeps Ams and Fms but drops the pan bits, so panning alone makes no new
    // instrument.
    std::string key = {'\3', static_cast<char>('0' + op), static_cast<char>(regs[0xB0 + kChannel3]),
                       static_cast<char>(regs[0xB4 + kChannel3] & 0x37)};
    for (int k = 0; k < 4; ++k) {
      const int level = regs[0x40 + kFurSlotOffset[static_cast<std::size_t>(k)] + kChannel3] & 127;
      // The other operators' levels stay in the key; this one's is zeroed, so notes differing only
      // in it share an instrument.
      const auto tl = static_cast<std::uint8_t>(k == op ? 0 : level);
      voice.Op[static_cast<std::size_t>(k)] = FurOperatorOf(regs, kChannel3, k, tl, key);
    }
    // The number is the voice's index in VoiceList, so both must grow together.
    const auto [it, added] = VoiceIndex.try_emplace(key, static_cast<int>(VoiceList.size()));
    if (added) VoiceList.push_back(voice);
    const int instrument = it->second;
    if (instrument != o.Instrument) cell.Instrument = static_cast<std::int16_t>(instrument);
    o.Instrument = instrument;
  }
  if (o.Sounding) {
    const int volume = 127 - (regs[0x40 + reg] & 127);
    // Written again with each instrument change, even when the level is the same.
    if (volume != o.Volume || cell.Instrument >= 0) cell.Volume = static_cast<std::int16_t>(volume);
    o.Volume = volume;
    // The fine pitch tunes the written note to the operator's; further away, the note slides there.
    if (hz > 0) {
      // A note struck in this frame is already the nearest semitone. A held 117 that drifts to key
      // 71.25 slides up 2 (E1 F2) to 119, which FurSlideNote stores in o.Note, and the fine pitch
      // becomes 0x80 + 32 = 0xA0.
      if (cell.Note < 0)
        if (const auto slide = FurSlideNote(FurKeyOf(hz) - (o.Note - kFurMidiOffset), o.Note))
          cell.Effects.push_back(*slide);
      const int fine = FurFineFor(FurKeyOf(hz), o.Note - kFurMidiOffset);
      if (fine != o.Fine) cell.Effects.push_back({0xE5, static_cast<std::uint8_t>(fine)});
      o.Fine = fine;
    }
    const std::uint8_t b4 = regs[0xB4 + kChannel3];
    const int pan = ((b4 & 0x80) ? 0xF0 : 0) | ((b4 & 0x40) ? 0x0F : 0);
    // Pan starts as 0xFF, both sides on, so a centred operator needs no effect.
    if (pan != o.Pan) cell.Effects.push_back({0x08, static_cast<std::uint8_t>(pan)});
    o.Pan = pan;
  }
  o.Rows.push_back(std::move(cell));
}

void TFm3OperatorVoices::Frame(const std::uint8_t* regs) {
  for (int op = 0; op < 4; ++op) OperatorFrame(op, regs);
}

std::vector<TFurCell> TFm3OperatorVoices::Column(int op, int firstInstrument) const {
  std::vector<TFurCell> rows = Ops[static_cast<std::size_t>(op)].Rows;
  // Works on a copy: the stored rows keep numbers counted from 0, and cells without an instrument
  // stay negative.
  for (TFurCell& cell : rows)
    if (cell.Instrument >= 0) cell.Instrument = static_cast<std::int16_t>(cell.Instrument + firstInstrument);
  return rows;
}
