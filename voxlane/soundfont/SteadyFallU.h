// A held sound whose level falls at one steady rate, and the SoundFont envelope that goes on
// falling in its place
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../writers/Sf2U.h"

// The chip's second decay takes a held note down at a fixed rate in dB, often for many
// seconds after its timbre has settled. A SoundFont's volume envelope falls the same way, so
// a rendering may stop once the rate shows, and the envelope carries the fall on from there.
class TSteadyFall {
 public:
  // Slower than this a fall is heard as a held level (and its decay would pass the longest
  // the format allows); faster, the rendering reaches silence soon enough to keep all of it.
  static constexpr double kLeastDbPerSecond = 1.0;
  static constexpr double kMostDbPerSecond = 20.0;
  // Frames (dB of power, 1/60 s each) the rate is judged over, in three equal windows.
  static constexpr std::size_t kWindowFrames = 12;

  // The rate, in dB a second, at which the last three windows of frames fall, when they fall
  // by one step each within kLeastDbPerSecond..kMostDbPerSecond.
  static std::optional<double> RateOf(const std::vector<double>& frameDb);
  // Takes the fall out of the samples from `from` on, so that a loop there holds one level.
  static void Level(std::vector<std::int16_t>& pcm, std::size_t from, double dbPerSecond, std::uint32_t rate);
  // The envelope that holds until `from` samples into the note and falls at the rate after.
  static TSf2Fall EnvelopeOf(std::size_t from, double dbPerSecond, std::uint32_t rate);
};
