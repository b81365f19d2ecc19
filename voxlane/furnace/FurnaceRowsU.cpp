// Tempo rows: the speed and virtual tempo of a beat grid, and the cells of each row with their delays
#include "FurnaceRowsU.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr std::uint8_t kSpeedEffect = 0x09;
constexpr std::uint8_t kCutEffect = 0xEC;
constexpr std::uint8_t kDelayEffect = 0xED;
constexpr std::uint8_t kLegatoEffect = 0xEA;
constexpr std::uint8_t kSlideUpEffect = 0xE1, kSlideDownEffect = 0xE2;

bool NoteOn(const TFurCell& c) { return c.Note >= 0 && c.Note < TFurCell::kNoteOff; }

// The closest Numerator / Denominator to ratio (>= 1) with both terms in Furnace's exact range;
// of equally close ones the smallest.
TFurTempo TempoFor(double ratio) {
  TFurTempo best{1, 1};
  double bestError = std::abs(ratio - 1.0);
  for (std::uint32_t d = 1; d <= TFurTempoRows::kMostTempoTerm; ++d) {
    const double n = std::round(ratio * d);
    if (n < d || n > TFurTempoRows::kMostTempoTerm) continue;
    const double error = std::abs(n / d - ratio);
    if (error < bestError - 1e-12) {
      best = {static_cast<std::uint32_t>(n), d};
      bestError = error;
    }
  }
  // Furnace's own default spells the plain one to one.
  if (best.Numerator == best.Denominator) best = {150, 150};
  return best;
}

struct TTimed {
  const TFurCell* Cell;
  std::uint32_t Delay;
};

// One row's cell from the cells its frames held, in order. The legato switch goes with the note
// it was set for; a later one is left in carry, for the channel's next row.
TFurCell Merge(const std::vector<TTimed>& cells, std::optional<TFurEffect>& carry) {
  const TTimed* anchor = nullptr;
  for (const TTimed& t : cells)
    if (NoteOn(*t.Cell)) {
      anchor = &t;
      break;
    }
  if (!anchor)
    for (const TTimed& t : cells)
      if (t.Cell->Note >= 0) {
        anchor = &t;
        break;
      }
  if (!anchor) anchor = &cells.front();
  TFurCell out;
  std::vector<TFurEffect> effects;
  int cut = -1;
  // Note slides add up: the row slides by their sum, from its note when it strikes one (the
  // slides before that note moved a note the row no longer plays).
  int slide = 0;
  bool beforeNote = NoteOn(*anchor->Cell);
  for (const TTimed& t : cells) {
    const TFurCell& c = *t.Cell;
    if (&t == anchor) {
      beforeNote = false;
      out.Note = c.Note;
    } else if (c.Note == TFurCell::kNoteOff && t.Delay > anchor->Delay && NoteOn(*anchor->Cell)) {
      // A note shorter than its row still ends in time; a later note-on keeps it sounding.
      cut = static_cast<int>(t.Delay - anchor->Delay);
    } else if (NoteOn(c) && t.Delay > anchor->Delay) {
      cut = -1;
    }
    if (c.Instrument >= 0) out.Instrument = c.Instrument;
    if (c.Volume >= 0) out.Volume = c.Volume;
    for (const TFurEffect& e : c.Effects) {
      if (e.Code == kSlideUpEffect || e.Code == kSlideDownEffect) {
        if (!beforeNote) slide += (e.Code == kSlideUpEffect ? 1 : -1) * (e.Value & 15);
        continue;
      }
      if (e.Code == kLegatoEffect && t.Delay > anchor->Delay) {
        carry = e;
        continue;
      }
      if (e.Code == kLegatoEffect) carry.reset();
      const auto same = std::find_if(effects.begin(), effects.end(), [&](const TFurEffect& x) { return x.Code == e.Code; });
      if (same != effects.end())
        same->Value = e.Value;
      else
        effects.push_back(e);
    }
  }
  if (slide != 0)
    effects.push_back({slide > 0 ? kSlideUpEffect : kSlideDownEffect,
                       static_cast<std::uint8_t>(0xF0 | std::min(std::abs(slide), 15))});
  if (anchor->Delay > 0) out.Effects.push_back({kDelayEffect, static_cast<std::uint8_t>(anchor->Delay)});
  if (cut > 0) out.Effects.push_back({kCutEffect, static_cast<std::uint8_t>(cut)});
  // Two effects stay free for the song's own: its speed and its jumps.
  for (const TFurEffect& e : effects)
    if (out.Effects.size() + 2 < TFurSong::kMostEffects) out.Effects.push_back(e);
  return out;
}

// Where rows start in row ticks: row 0 at 0 and First long (when First > 0), the rest Speed
// apart.
struct TRowTicks {
  std::uint32_t Speed = 1, First = 0;
  std::uint64_t RowOf(std::uint64_t v) const {
    if (First == 0) return v / Speed;
    return v < First ? 0 : 1 + (v - First) / Speed;
  }
  std::uint64_t Start(std::uint64_t row) const {
    if (First == 0) return row * Speed;
    return row == 0 ? 0 : First + (row - 1) * Speed;
  }
  std::uint32_t Length(std::uint64_t row) const { return row == 0 && First ? First : Speed; }
};

// The speed, virtual tempo and row count of the grid, and the first bar.
TRowTicks Layout(std::uint32_t frameCount, std::uint32_t loopFrame, const TFurRowGrid& grid, TFurTempoRows& out) {
  const bool loops = loopFrame > 0 && loopFrame < frameCount;
  double perRow = std::isfinite(grid.FramesPerBeat) ? grid.FramesPerBeat / TFurTempoRows::kRowsPerBeat : 1.0;
  perRow = std::clamp(perRow, 1.0, 255.0);
  std::uint32_t loopRows = 0;
  if (loops) {
    // A whole number of rows to the loop, so that every pass of it lands on the same rows.
    const double loopFrames = frameCount - loopFrame;
    loopRows = static_cast<std::uint32_t>(std::max(1.0, std::round(loopFrames / perRow)));
    perRow = std::clamp(loopFrames / loopRows, 1.0, 255.0);
  }
  TRowTicks ticks;
  ticks.Speed = static_cast<std::uint32_t>(std::ceil(perRow - 1e-9));
  out.Speed = static_cast<std::uint16_t>(ticks.Speed);
  out.Tempo = TempoFor(ticks.Speed / perRow);

  // Rows are anchored on the loop start, which must begin a row, or else on the first beat's
  // sixteenths; a first row of its own length brings them there.
  const double firstBeat = std::isfinite(grid.FirstBeat) ? grid.FirstBeat : 0.0;
  double anchorFrame = loops ? loopFrame : std::fmod(firstBeat, perRow);
  if (anchorFrame < 0) anchorFrame += perRow;
  const std::uint64_t anchor =
      loops ? out.Tempo.RowTickOf(loopFrame)
            : static_cast<std::uint64_t>(std::llround(anchorFrame * out.Tempo.Numerator / out.Tempo.Denominator));
  ticks.First = static_cast<std::uint32_t>(anchor % ticks.Speed);
  out.FirstSpeed = static_cast<std::uint16_t>(ticks.First);

  // The first beat, a whole number of rows from the anchor, starts the first bar.
  const auto beatRow = static_cast<std::int64_t>(ticks.RowOf(anchor)) +
                       static_cast<std::int64_t>(std::llround((firstBeat - anchorFrame) / perRow));
  const std::int64_t bar = TFurTempoRows::kRowsPerBar;
  out.BarPhase = static_cast<std::uint32_t>((beatRow % bar + bar) % bar);

  std::uint64_t rows = ticks.RowOf(out.Tempo.RowTickOf(frameCount > 0 ? frameCount - 1 : 0)) + 1;
  if (loops) {
    out.LoopRow = static_cast<std::uint32_t>(ticks.RowOf(anchor));
    rows = std::uint64_t{out.LoopRow} + loopRows;
  }
  out.Rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX / 2));
  return ticks;
}

// One channel's frames on the rows.
std::vector<TFurCell> ColumnOnRows(const std::vector<TFurCell>& column, std::uint32_t frameCount,
                                   const TRowTicks& ticks, const TFurTempoRows& layout) {
  std::vector<std::vector<TTimed>> cells(layout.Rows);
  const std::size_t count = std::min<std::size_t>(column.size(), frameCount);
  for (std::size_t f = 0; f < count; ++f) {
    if (column[f].Empty()) continue;
    // The row playing at the end of the frame's tick; the delay counts clock ticks from its
    // start. A loop that the rows' tempo rounds a tick short keeps its last events in its last row.
    const std::uint64_t row =
        std::min<std::uint64_t>(ticks.RowOf(layout.Tempo.RowTickOf(f + 1) - 1), layout.Rows - 1);
    const std::uint64_t start = layout.Tempo.FrameOf(ticks.Start(row));
    const std::uint64_t delay = std::min<std::uint64_t>(f - std::min<std::uint64_t>(f, start), ticks.Length(row) - 1);
    cells[row].push_back({&column[f], static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, 255))});
  }
  std::vector<TFurCell> rows(layout.Rows);
  std::vector<TFurCell> carried(layout.Rows);  // a legato switch left over from the row before
  std::optional<TFurEffect> carry;
  for (std::uint32_t r = 0; r < layout.Rows; ++r) {
    if (carry) {
      carried[r].Effects = {*carry};
      cells[r].insert(cells[r].begin(), {&carried[r], 0});
      carry.reset();
    }
    if (!cells[r].empty()) rows[r] = Merge(cells[r], carry);
  }
  return rows;
}

}  // namespace

TFurTempoRows FurnaceTempoRows(const std::array<const std::vector<TFurCell>*, TFurSong::kMostChannels>& frames,
                               std::uint32_t frameCount, std::uint32_t loopFrame, const TFurRowGrid& grid) {
  TFurTempoRows out;
  const TRowTicks ticks = Layout(frameCount, loopFrame, grid, out);
  for (int ch = 0; ch < TFurSong::kMostChannels; ++ch)
    if (frames[ch]) out.Columns[ch] = ColumnOnRows(*frames[ch], frameCount, ticks, out);
  if (ticks.First > 0 && out.Rows > 0) {
    // The first row runs short, the second sets the speed of the rest.
    out.Columns[0][0].Effects.push_back({kSpeedEffect, static_cast<std::uint8_t>(ticks.First)});
    if (out.Rows > 1) out.Columns[0][1].Effects.push_back({kSpeedEffect, static_cast<std::uint8_t>(ticks.Speed)});
  }
  return out;
}
