// Note onsets of a conversion's MIDI events, weighted by how loud each note starts
#pragma once

#include <cstdint>
#include <vector>

#include "../writers/SmfU.h"

// A note start, or the notes starting together: when (in frames, frame 0 = time 0; may be
// fractional) and how much it counts (0 to 1 a note; drum hits, added by their own source,
// count the same way).
struct TOnset {
  double Frame;
  double Weight;
};

class TNoteOnsets {
 public:
  static constexpr std::uint8_t kDrumChannel = 9;

  // The note-ons of an event list made on a clock of one tick per frame end (TFrameCountClock):
  // tick F holds the events of the frame that began at frame F - 1. A note counts with its
  // channel's expression level at that moment; on the drum channel, which may carry no
  // expression, with its velocity. The notes of one frame are summed into one onset.
  static std::vector<TOnset> FromFrameTicks(const TSmf& smf);
};
