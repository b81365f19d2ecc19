// The noise's sounds in a preset, and their fades after their attacks as key pressure that the preset plays as level
#pragma once

#include <cstdint>
#include <vector>

#include "../writers/Sf2U.h"
#include "../writers/SmfU.h"
#include "NoiseDrumsU.h"

// Drivers fade the noise step by step, and a drum note holds only its attack's velocity.
class TNoiseFade {
 public:
  // Key pressure a step of attenuation below a note's attack.
  static constexpr std::uint8_t kPressurePerStep = 8;

  // The kit's modulator that plays that pressure as the chip's 2 dB a step.
  static TSf2Modulator Modulator();
  // The noise's sounds as zones of instrument, each at its own key (its root key) and named
  // for it; the instrument's modulators they need, none where there is no sound.
  static std::vector<TSf2Modulator> AddSounds(TSf2& sf2, TSf2Instrument& instrument, std::vector<TSf2Sample> sounds);
  // Each noise note's later levels on channel as key pressure, within the note, and a key's
  // pressure set back to none where its next note starts.
  static void Put(TSmf& smf, const TNoiseDrums& noise, std::uint8_t channel, std::uint32_t endTick);
};
