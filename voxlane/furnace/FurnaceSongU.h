// The Furnace song of a log: chip state followed register by register, the MIDI file's notes, one row per frame
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../conversion/StateConvU.h"
#include "../drums/DacDrumsU.h"
#include "../log/ChipWriteTapU.h"
#include "FurnaceFm3OperatorsU.h"
#include "FurnacePsgPeriodsU.h"
#include "FurnaceRowsU.h"
#include "../writers/FurnaceModuleU.h"

// The chips' writes come through the tap, the notes through the listener: the notes of FM 1-6
// and the PSG's tones are the MIDI file's (channels 1-9), told before the end of the frame
// whose tick decided them, and an FM key the chip sounds at a pitch no MIDI key names is a
// note of its own; pitch, level, voice and panning are the chips'.
class TFurnaceSong : public TChipWriteTap, public TNoteListener {
 public:
  static constexpr std::uint32_t kMostFrames = TFurSong::kMostRows * TFurSong::kMostOrders;

  explicit TFurnaceSong(double ymClock = 7670428.0, double psgClock = 3579545.0);

  void Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) override;
  void Psg(std::uint8_t data) override;
  void FrameEnd() override;
  void NoteOn(int channel, std::uint8_t key, std::uint8_t fine) override;
  void NoteOff(int channel) override;
  void Unnamed(int channel) override;

  // The song as played so far. voicePrefix names the FM instruments ("Title 01", ...).
  // Raises EVoxlaneError when it is longer than a module can hold.
  TFurSong Song(const std::string& voicePrefix) const;

  std::uint32_t Frames() const { return static_cast<std::uint32_t>(Rows[0].size()); }
  // The song loops from frame loopFrame to the end of its first pass, passEnd frames in:
  // the module keeps that pass and jumps back, however often the replay repeated it.
  void SetLoop(std::uint32_t loopFrame, std::uint32_t passEnd) {
    LoopFrame = loopFrame;
    PassEnd = passEnd;
  }
  // Rows on the sixteenth notes of this grid instead of one row per frame.
  void SetRowGrid(const TFurRowGrid& grid) { Grid = grid; }

 private:
  // What the MIDI file did on a channel at the tick of this frame. kUnnamed: the chip sounds
  // a pitch the MIDI file names no key for.
  struct TNoteCall {
    enum class TKind : std::uint8_t { kNone, kOn, kOff, kUnnamed } Kind = TKind::kNone;
    std::uint8_t Key = 0, Fine = 32;
  };
  struct TFmChannel {
    bool KeyOn = false;
    bool Struck = false;    // key went on since the module's last note
    bool Sounding = false;  // a note stands in the pattern
    bool Silent = false;    // ...which the MIDI file has ended: its carriers are silent, its key on
    bool Unnamed = false;   // ...which is the chip's own: the MIDI file names no key for its pitch
    int Note = -1;          // Furnace note of the standing note
    int Transpose = 0;      // its instrument's shift from the written note to the chip's pitch
    int Fine = 0x80;
    int Instrument = -1;    // the instrument Furnace loaded last
    TFurInstrument Playing;  // that instrument as the effects since have left it
    int Volume = -1;
    int Pan = 0xFF;
    bool Legato = false;
  };
  struct TPsgChannel {
    bool Sounding = false;
    bool Struck = false;  // noise: its register written this frame
    int Note = -1;
    int Fine = 0x80;
    int Volume = -1;
    int Mode = -1;  // noise: 20xy value last set
  };
  static constexpr int kNoteChannels = 9;  // FM 1-6, PSG tones 1-3

  // The voice FM channel ch plays now, its carriers' level as a volume, and its key among the voices.
  TFurInstrument FmVoice(int ch, int transpose, int& volume, std::string& key) const;
  int AddVoice(const std::string& key, const TFurInstrument& voice);
  int PsgInstrument(bool noise);
  void NoiseFrame();
  void FmFrame(int ch);
  void PsgFrame(int ch);

  double YmClock, PsgClock;
  TFurPsgPeriods PsgPeriods;
  std::uint8_t Regs[2][256]{};
  std::array<std::uint16_t, 6> FNum{};
  std::array<std::uint8_t, 6> Block{};
  std::array<TFmChannel, 6> Fm{};
  bool DacOn = false;
  int Lfo = 0, EmittedLfo = 0;  // register 0x22
  std::array<std::uint16_t, 3> Period{};
  std::array<std::uint8_t, 4> Attenuation{15, 15, 15, 15};
  std::uint8_t NoiseReg = 0;
  std::uint8_t Latch = 0;
  std::array<TPsgChannel, 4> Tone{};
  std::array<TNoteCall, kNoteChannels> Calls{};
  // Instruments by their register image; FM voices first, then the PSG's two.
  std::map<std::string, int> VoiceIndex;
  std::vector<TFurInstrument> Voices;
  std::array<std::vector<TFurCell>, TFurSong::kChannels> Rows;
  std::uint32_t LoopFrame = 0, PassEnd = 0;  // PassEnd 0: no loop
  std::optional<TFurRowGrid> Grid;
  TDacDrums Dac;  // the DAC's bytes frame by frame; a frame's number is its tick
  // Channel 3's operators, which take FM 3's place when the log plays them apart.
  TFm3OperatorVoices Fm3;
};

// The texts a module carries; empty ones keep Furnace's defaults.
struct TFurnaceTags {
  std::string Title, Author, Album, System;
};

// The compressed module of a replayed song. voicePrefix names its FM instruments.
std::vector<std::uint8_t> FurnaceModuleOf(const TFurnaceSong& song, const TFurnaceTags& tags,
                                          const std::string& voicePrefix);
