// Test helper: GYM logs composed of short PSG notes at chosen frames, and songs at known tempos
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace songcomposer {

using Bytes = std::vector<std::uint8_t>;

// A note of about two frames on PSG tone channel 0..2, which the converter puts on MIDI
// channel 6..8. Attenuation 0 is the loudest, 14 the softest that still sounds.
struct TNoteAt {
  std::uint32_t Frame;
  int Channel;
  int Attenuation;
};

// The writes of a note go after Frame frame ends, so the note starts at Frame / 60 s.
inline Bytes ComposePsgLog(std::vector<TNoteAt> notes, std::uint32_t frames) {
  std::stable_sort(notes.begin(), notes.end(), [](const TNoteAt& a, const TNoteAt& b) { return a.Frame < b.Frame; });
  std::multimap<std::uint32_t, Bytes> writes;  // frame -> bytes
  for (const TNoteAt& n : notes) {
    const auto ch = static_cast<std::uint8_t>(n.Channel << 5);
    const std::uint16_t period = static_cast<std::uint16_t>(0xFE + 0x20 * n.Channel);  // some middle pitch
    writes.emplace(n.Frame, Bytes{3, static_cast<std::uint8_t>(0x80 | ch | (period & 0x0F)), 3,
                                  static_cast<std::uint8_t>(period >> 4), 3,
                                  static_cast<std::uint8_t>(0x90 | ch | (n.Attenuation & 15))});
    writes.emplace(n.Frame + 2, Bytes{3, static_cast<std::uint8_t>(0x90 | ch | 15)});
  }
  Bytes log;
  // A note ending in the frame where the next one starts must be silenced first.
  for (std::uint32_t f = 0; f < frames; ++f) {
    const auto [first, last] = writes.equal_range(f);
    for (auto it = first; it != last; ++it)
      if (it->second.size() == 2) log.insert(log.end(), it->second.begin(), it->second.end());
    for (auto it = first; it != last; ++it)
      if (it->second.size() != 2) log.insert(log.end(), it->second.begin(), it->second.end());
    log.push_back(0);
  }
  return log;
}

enum class TFeel { kSixteenths, kEighths, kSwing };

// A song at a known tempo: a loud note on every beat (channel 0), softer notes on the
// subdivisions (channel 1), optionally a bar of rest in every four and +-1 frame of jitter.
struct TSongSpec {
  double Bpm;
  double FirstBeat;  // frames
  TFeel Feel;
  bool Rests;
  bool Jitter;
  double Seconds = 120.0;
};

inline std::vector<TNoteAt> SongNotes(const TSongSpec& s) {
  const double period = 3600.0 / s.Bpm;
  std::vector<TNoteAt> notes;
  std::uint32_t rng = 12345;
  const auto jitter = [&] {
    if (!s.Jitter) return 0;
    rng = rng * 1103515245u + 12345u;
    return static_cast<int>((rng >> 16) % 3) - 1;
  };
  const auto add = [&](double time, int channel, int attenuation) {
    const long frame = std::lround(time) + jitter();
    if (frame >= 0) notes.push_back({static_cast<std::uint32_t>(frame), channel, attenuation});
  };
  const int beats = static_cast<int>((s.Seconds * 60.0 - s.FirstBeat) / period);
  for (int b = 0; b < beats; ++b) {
    if (s.Rests && (b / 4) % 4 == 3) continue;
    const double t = s.FirstBeat + b * period;
    add(t, 0, 0);
    switch (s.Feel) {
      case TFeel::kSixteenths:
        add(t + period / 4, 1, 8);
        add(t + period / 2, 1, 4);
        add(t + 3 * period / 4, 1, 8);
        break;
      case TFeel::kEighths:
        add(t + period / 2, 1, 4);
        break;
      case TFeel::kSwing:
        add(t + 2 * period / 3, 1, 4);
        break;
    }
  }
  return notes;
}

inline std::uint32_t SongFrames(const TSongSpec& s) { return static_cast<std::uint32_t>(s.Seconds * 60.0) + 4; }

}  // namespace songcomposer
