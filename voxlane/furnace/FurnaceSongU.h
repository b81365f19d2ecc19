// The Furnace song of a log: chip state followed register by register, one row per frame
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../drums/DacDrumsU.h"
#include "../log/ChipWriteTapU.h"
#include "FurnaceRowsU.h"
#include "../writers/FurnaceModuleU.h"

class TFurnaceSong : public TChipWriteTap {
 public:
  static constexpr std::uint32_t kMostFrames = TFurSong::kMostRows * TFurSong::kMostOrders;

  explicit TFurnaceSong(double ymClock = 7670428.0, double psgClock = 3579545.0);

  void Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) override;
  void Psg(std::uint8_t data) override;
  void FrameEnd() override;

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
  struct TFmChannel {
    bool KeyOn = false;
    bool Struck = false;    // key went on during this frame
    bool Released = false;  // key went off during this frame
    bool Sounding = false;  // a note stands in the pattern
    int Note = -1;          // Furnace note of the standing note
    int Fine = 0x80;
    int Instrument = -1;
    int Volume = -1;
    int Pan = 0xFF;
    bool Legato = false;
    bool OffPending = false;
  };
  struct TPsgChannel {
    bool Sounding = false;
    bool Struck = false;  // noise: its register written this frame
    int Note = -1;
    int Fine = 0x80;
    int Volume = -1;
    int Mode = -1;  // noise: 20xy value last set
  };

  int FmInstrument(int ch, int& volume);
  void FmFrame(int ch);
  void PsgFrame(int ch);

  double YmClock, PsgClock;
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
  // Instruments by their register image; FM voices first, then the PSG's two.
  std::map<std::string, int> VoiceIndex;
  std::vector<TFurInstrument> Voices;
  std::array<std::vector<TFurCell>, TFurSong::kChannels> Rows;
  std::uint32_t LoopFrame = 0, PassEnd = 0;  // PassEnd 0: no loop
  std::optional<TFurRowGrid> Grid;
  TDacDrums Dac;  // the DAC's bytes frame by frame; a frame's number is its tick
};

// The texts a module carries; empty ones keep Furnace's defaults.
struct TFurnaceTags {
  std::string Title, Author, Album, System;
};

// The compressed module of a replayed song. voicePrefix names its FM instruments.
std::vector<std::uint8_t> FurnaceModuleOf(const TFurnaceSong& song, const TFurnaceTags& tags,
                                          const std::string& voicePrefix);
