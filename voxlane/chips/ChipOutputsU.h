// What the chip models write into: the channel records, the FM voices' extras and the DAC capture
#pragma once

#include <cstdint>

#include "ChannelRecordsU.h"
#include "DacCaptureU.h"

// What the chip plays of an FM voice beyond the voice bank's record: SSG-EG (register 0x9x,
// operators 1-4), the channel's LFO sensitivity (register 0xB4's AMS and FMS bits) and the
// LFO (register 0x22). Only the song's own SoundFont uses them.
struct TFmPlayExtras {
  std::uint8_t SsgEg[4]{};
  std::uint8_t AmsFms = 0;
  std::uint8_t Lfo = 0;
};

// The chip models see only this of the conversion session, which holds it and reads it at
// every tick.
struct TChipOutputs {
  TChannelRecords CurState;
  // The current extras of each FM record, and the chip's LFO register.
  TFmPlayExtras FmExtras[kChannelCount]{};
  std::uint8_t FmLfo = 0;
  TDacCapture Dac;
  // FM channels 1-6 as the chip holds them (their voice fields), where the records give a
  // bank's fourth slot to its third channel; kept for the song's own SoundFont alone
  // (TSndYM2612::AsHeard).
  TChannelState HeardFm[6]{};
};
