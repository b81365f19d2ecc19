// Note onsets of a conversion, weighted by how loud each note starts, for finding its beat
#pragma once

#include <cstdint>
#include <vector>

// A note start, or the notes starting together: when (in frames, frame 0 = time 0; may be
// fractional) and how much it counts (a note counts its level from 0 to 1).
struct TOnset {
  double Frame;
  double Weight;
};

// Collects the note starts of a conversion made on a clock of one tick per frame end
// (TFrameCountClock), where tick F holds the events of the frame that began at frame F - 1.
// The session adds its FM and PSG note-ons; any other source of notes (drum hits) adds its
// own the same way. The notes of one frame are summed into one onset.
class TNoteOnsets {
 public:
  // A note starting at a tick of the frame-count clock, at a level of 1 to 127.
  void Add(std::uint32_t tick, std::uint8_t level) {
    if (tick == 0 || level == 0) return;
    const double frame = tick - 1.0;
    const double weight = level / 127.0;
    if (!Onsets.empty() && Onsets.back().Frame == frame)
      Onsets.back().Weight += weight;
    else
      Onsets.push_back({frame, weight});
  }

  std::vector<TOnset> Onsets;  // in the order added; a later source may add earlier frames
};
