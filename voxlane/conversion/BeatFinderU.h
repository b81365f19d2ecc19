// Beat finding: the period and phase of a song's beat from its note onsets
#pragma once

#include <span>

#include "NoteOnsetsU.h"

// A beat grid in frames (1/60 s). Beats fall at FirstBeat + n x Period; the grid of sixteenth
// notes divides each beat in four.
struct TBeatGrid {
  bool Found = false;     // false: no clear beat, the other fields say what was best
  double Period = 0.0;    // frames per beat, a real number
  double FirstBeat = 0.0; // frame of the first beat, from -0.5 up to Period - 0.5
  double GridShare = 0.0; // share of the onset weight within 1.5 frames of a sixteenth line
  double Clarity = 0.0;   // GridShare above what onsets at random times would reach, 0 to 1
  double Bpm() const { return Period > 0 ? 3600.0 / Period : 0.0; }
};

// Finds the beat in two steps:
//  1. Candidate periods from the autocorrelation of the onset signal at the frame rate,
//     scored as a comb over one, two, four and eight beats, so that bar-long repeats count.
//  2. For each candidate, a fine fit of period and phase over the whole song: each onset is
//     assigned to its nearest sixteenth line and a weighted least-squares line through the
//     onsets that lie near their lines gives period and phase. The fit starts on the first
//     sixteen beats and doubles its span until it covers the song, so a period that is off
//     by a fraction of a frame never carries onsets to the wrong line. Among the candidates
//     whose grid catches enough onset weight (Clarity at least kMinClarity), the one with the
//     strongest comb wins, its Clarity counting half: a grid half again as fast catches a
//     swung beat's notes as well as the straight one does, but they repeat at its beat far
//     less. The beat is the sixteenth line (of four) that carries the most weight, half-beats
//     counting half.
//
// Tempo octave: a beat found at double or half its tempo fits the grid of sixteenths just as
// well, so the octave is a choice, not a finding. The beat is always taken between 80 and 160
// beats per minute (a period of 22.5 to 45 frames), where most songs are counted.
//
// No clear beat (fewer than 16 onsets, less than eight beats of music, or a Clarity below
// kMinClarity) gives Found = false.
class TBeatFinder {
 public:
  static constexpr double kMinBpm = 80.0;
  static constexpr double kMaxBpm = 160.0;
  static constexpr double kMinClarity = 0.3;

  static TBeatGrid Find(std::span<const TOnset> onsets);
  // How well a given grid fits (GridShare, Clarity); Found and the grid are taken as given.
  static TBeatGrid Score(std::span<const TOnset> onsets, double period, double firstBeat);
};
