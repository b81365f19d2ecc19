// Tempo rows: a Furnace song's frames moved onto rows of sixteenth notes, each event delayed to its tick
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "../writers/FurnaceModuleU.h"

// A beat grid in frames (1/60 s): beats at FirstBeat + n x FramesPerBeat.
struct TFurRowGrid {
  double FramesPerBeat = 0.0;
  double FirstBeat = 0.0;
};

// How Furnace turns clock ticks into row ticks: each tick of the clock adds Numerator to a
// count, and every Denominator it holds is one row tick; a row lasts its speed in row ticks.
// Delays (EDxx) and cuts (ECxx) count clock ticks from the row's start. With Numerator >=
// Denominator a row lasts at most its speed in clock ticks, so every delay fits in its row.
struct TFurTempo {
  std::uint32_t Numerator = 150, Denominator = 150;
  // The first row tick played during clock tick frame.
  std::uint64_t RowTickOf(std::uint64_t frame) const { return frame * Numerator / Denominator; }
  // The clock tick during which row tick v is played.
  std::uint64_t FrameOf(std::uint64_t v) const { return ((v + 1) * Denominator + Numerator - 1) / Numerator - 1; }
};

struct TFurTempoRows {
  static constexpr int kRowsPerBeat = 4;
  static constexpr int kRowsPerBar = 16;
  // The largest virtual tempo term Furnace keeps exact: its count of row ticks saturates above.
  static constexpr std::uint32_t kMostTempoTerm = 1023;

  std::array<std::vector<TFurCell>, TFurSong::kMostChannels> Columns;  // one cell per row
  std::uint32_t Rows = 0;
  // The loop in rows, as the frames' loop was: from LoopRow to the end; LoopRow 0: none.
  std::uint32_t LoopRow = 0;
  std::uint16_t Speed = 1;   // row ticks per row; the first row may be shorter (09xx)
  std::uint16_t FirstSpeed = 0;  // 0: the first row is as long as the others
  // Where bars start: rows BarPhase + 16 n, counted from the grid's first beat (0 to 15).
  std::uint32_t BarPhase = 0;
  TFurTempo Tempo;
};

// The rows of frames cells on the grid. frames[ch] holds one cell per frame, frameCount of
// them (more are ignored), or is null for a channel the song does not have; loopFrame > 0
// says the song loops from there to frameCount, and the rows then repeat the loop at exactly
// its length in ticks. Every event keeps its tick: an
// event after its row's first tick carries EDxx. Within one row of one channel the first
// note-on is kept with its delay, a note-off after it becomes ECxx, other notes are dropped,
// and the columns and effects of every cell are merged, later values winning.
TFurTempoRows FurnaceTempoRows(const std::array<const std::vector<TFurCell>*, TFurSong::kMostChannels>& frames,
                               std::uint32_t frameCount, std::uint32_t loopFrame, const TFurRowGrid& grid);
