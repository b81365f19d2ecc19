// A chip channel is one voice: its key-on ends what its last note still rang
#pragma once

#include <cstdint>
#include <vector>

#include "../writers/Sf2U.h"
#include "../writers/SmfU.h"

// A player keeps a released note ringing under the next note of its channel; the chip keys
// the channel's one envelope on again from where it is, and the last note's release ends
// there. Before an FM note struck with no note held on its channel, the song's SoundFont's
// MIDI file turns the release-time controller (sound controller 3) down for one tick, which
// the FM presets play as an instant release of the voices already released; at its middle the
// release stays the preset's own.
class TReleaseCuts {
 public:
  static constexpr std::uint8_t kCcReleaseTime = 72;
  static constexpr std::uint8_t kAsIs = 64;
  static constexpr std::uint8_t kCut = 0;
  static constexpr std::uint8_t kChannels = 6;  // the FM channels, MIDI 1-6

  struct TCut {
    std::uint8_t Channel = 0;
    std::int32_t Tick = 0;
    bool operator<(const TCut& o) const { return Channel != o.Channel ? Channel < o.Channel : Tick < o.Tick; }
    bool operator==(const TCut&) const = default;
  };

  // The FM channels' notes struck after an earlier one with no note held, that last two ticks
  // or more: a shorter one would end before the controller is back at its middle, and its own
  // release with it.
  static TReleaseCuts Find(const TSmf& smf, std::int32_t endTick);
  // Whether a note struck at tick on channel cuts what rang before it.
  bool At(std::uint8_t channel, std::int64_t tick) const;
  // The controller's changes around each cut.
  void Put(TSmf& smf) const;
  // The FM presets' modulator from the controller to their release.
  static TSf2Modulator Modulator();

  std::vector<TCut> Cuts;  // sorted
};
