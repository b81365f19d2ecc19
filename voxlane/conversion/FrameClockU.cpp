// Frame clocks: the MIDI tick at which the events of each frame of a log land, and the tempo that says so
#include "FrameClockU.h"

#include <algorithm>
#include <cmath>

namespace {

// 48 ticks per quarter and 60 frames per second: a frame lasts 800,000 / T ticks.
constexpr std::uint64_t kTickMicrosPerFrame = 800000;

// round(num / den) for num >= 0, halves rounded up.
std::uint64_t RoundDiv(std::uint64_t num, std::uint64_t den) { return (2 * num + den) / (2 * den); }

std::uint32_t Clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

}  // namespace

TBeatClock::TBeatClock(std::uint32_t microsPerQuarter, double firstBeatFrame)
    : Micros(std::max<std::uint32_t>(1, microsPerQuarter)) {
  // A first beat less than half a tick from the start is the start.
  const double firstBeatMicros = firstBeatFrame * 1e6 / 60.0;
  if (firstBeatMicros * kTicksPerQuarter >= Micros / 2.0 && std::isfinite(firstBeatMicros))
    Pickup = static_cast<std::uint32_t>(std::clamp(std::llround(firstBeatMicros), 1LL, 0xFFFFFFLL));
}

std::uint32_t TBeatClock::MicrosForBpm(double bpm) {
  return static_cast<std::uint32_t>(std::llround(60000000.0 / bpm));
}

std::uint32_t TBeatClock::TickOfFrame(std::uint64_t frame) const {
  // t x 48 x 10^6 / T with t = frame / 60 is frame x 800,000 / T.
  const std::uint64_t scaled = frame * kTickMicrosPerFrame;
  if (Pickup == 0) return Clamp32(RoundDiv(scaled, Micros));
  const std::uint64_t pickupEnd = std::uint64_t{kTicksPerQuarter} * Pickup;
  if (scaled < pickupEnd) return Clamp32(RoundDiv(scaled, Pickup));
  return Clamp32(kTicksPerQuarter + RoundDiv(scaled - pickupEnd, Micros));
}

std::uint32_t TBeatClock::TickOf(std::uint32_t frameEnds) const {
  return frameEnds == 0 ? 0 : TickOfFrame(frameEnds - 1);
}

std::vector<TTempoMark> TBeatClock::TempoMap() const {
  if (Pickup == 0) return {{0, Micros}};
  return {{0, Pickup}, {kTicksPerQuarter, Micros}};
}
