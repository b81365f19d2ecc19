// A held sound whose level falls at one steady rate, and the SoundFont envelope that goes on
// falling in its place
#include "SteadyFallU.h"

#include <algorithm>
#include <cmath>

namespace {

double Mean(const std::vector<double>& db, std::size_t from, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = from; i < from + count; ++i) sum += db[i];
  return sum / static_cast<double>(count);
}

}  // namespace

std::optional<double> TSteadyFall::RateOf(const std::vector<double>& frameDb) {
  constexpr std::size_t n = kWindowFrames;
  if (frameDb.size() < 3 * n) return std::nullopt;
  const std::size_t at = frameDb.size() - 3 * n;
  const double a = Mean(frameDb, at, n), b = Mean(frameDb, at + n, n), c = Mean(frameDb, at + 2 * n, n);
  const double windowSeconds = static_cast<double>(n) / 60.0;
  const double first = (a - b) / windowSeconds, second = (b - c) / windowSeconds;
  // One rate in both steps, within a twentieth or 0.5 dB/s: a fall that speeds up or slows
  // down is still on its way somewhere else.
  if (std::abs(first - second) > std::max(0.5, 0.05 * std::max(first, second))) return std::nullopt;
  const double rate = (a - c) / (2.0 * windowSeconds);
  if (rate < kLeastDbPerSecond || rate > kMostDbPerSecond) return std::nullopt;
  return rate;
}

void TSteadyFall::Level(std::vector<std::int16_t>& pcm, std::size_t from, double dbPerSecond, std::uint32_t rate) {
  const double step = std::pow(10.0, dbPerSecond / rate / 20.0);
  double gain = 1.0;
  for (std::size_t i = from; i < pcm.size(); ++i, gain *= step)
    pcm[i] = static_cast<std::int16_t>(std::clamp(std::lround(pcm[i] * gain), -32768L, 32767L));
}

TSf2Fall TSteadyFall::EnvelopeOf(std::size_t from, double dbPerSecond, std::uint32_t rate) {
  // The format's decay time is the time to fall 100 dB.
  return {Sf2Timecents(static_cast<double>(from) / rate), Sf2Timecents(100.0 / dbPerSecond)};
}
