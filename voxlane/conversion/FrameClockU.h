// Frame clocks: the MIDI tick at which the events of each frame of a log land, and the tempo that says so
#pragma once

#include <cstdint>
#include <vector>

// A tempo event: from Tick on, a quarter note (48 ticks) lasts MicrosPerQuarter.
struct TTempoMark {
  std::uint32_t Tick;
  std::uint32_t MicrosPerQuarter;
};

// Where the events of a frame end land. frameEnds counts the frame ends read so far, so the
// events of frame end F describe the writes made during the frame that began at (F - 1) / 60 s.
class TFrameClock {
 public:
  virtual ~TFrameClock() = default;
  virtual std::uint32_t TickOf(std::uint32_t frameEnds) const = 0;
  // The tempo events that make the ticks keep real time; the first is at tick 0.
  virtual std::vector<TTempoMark> TempoMap() const = 0;
};

// A steady beat: every event goes to round(t x 48 x 10^6 / T), t its time in seconds, T the
// tempo in microseconds per quarter note. Each tick is worked out from the event's own time
// alone, in integers, so nothing drifts however long the log.
//
// With a first beat after time 0, the file starts with a pickup: the first quarter note lasts
// from time 0 to that beat (a tempo of its own), and the steady tempo begins at tick 48, so
// that beats fall on quarter notes while every event keeps its time within half a tick.
class TBeatClock : public TFrameClock {
 public:
  static constexpr std::uint32_t kTicksPerQuarter = 48;

  explicit TBeatClock(std::uint32_t microsPerQuarter, double firstBeatFrame = 0.0);

  // round(60,000,000 / bpm): the tempo of a number of beats per minute.
  static std::uint32_t MicrosForBpm(double bpm);

  std::uint32_t TickOf(std::uint32_t frameEnds) const override;
  std::vector<TTempoMark> TempoMap() const override;
  // The tick of a time given in frames (frame 0 = time 0).
  std::uint32_t TickOfFrame(std::uint64_t frame) const;

  std::uint32_t MicrosPerQuarter() const { return Micros; }
  std::uint32_t PickupMicros() const { return Pickup; }  // 0: no pickup

 private:
  std::uint32_t Micros;
  std::uint32_t Pickup = 0;
};

// One tick per frame end: the events of frame end F at tick F. A conversion made on this
// clock can be moved onto any other clock afterwards (TSmf::Retime).
class TFrameCountClock : public TFrameClock {
 public:
  std::uint32_t TickOf(std::uint32_t frameEnds) const override { return frameEnds; }
  std::vector<TTempoMark> TempoMap() const override { return {{0, 500000}}; }
};
