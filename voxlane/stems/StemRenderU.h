// The song's channels one at a time, each played by libgme from the log itself
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "../log/GymLoopU.h"
#include "StemLogU.h"

// One channel of the song as libgme plays it: 44100 Hz stereo, left and right interleaved,
// sample 0 the start of the log's first frame.
struct TStem {
  TStemChannel Channel = TStemChannel::kFm1;
  std::vector<std::int16_t> Samples;
};

class TStemRender {
 public:
  static constexpr std::uint32_t kRate = 44100;
  static constexpr std::uint32_t kFramesPerFrame = kRate / 60;  // sample frames in 1/60 s
  static_assert(kFramesPerFrame * 60 == kRate, "libgme plays a GYM frame as a whole number of samples");
  // All the stems together are held in memory until they are written; beyond this the
  // conversion is refused.
  static constexpr std::uint64_t kMostBytes = std::uint64_t{4} << 30;

  // Renders every channel that sounds in the log's passes (loop as the MIDI file plays
  // them), threads at once: each stem is the difference of two renderings that add the
  // channels one at a time, so the stems add up to libgme's whole song sample for sample.
  // Channels that stay silent throughout are left out; the rest come in the order of
  // TStemChannel, all of one length: the song's frames. progress, when
  // given, is called on the calling thread with the sample frames done and the total.
  // Raises EVoxlaneError when libgme cannot be had or refuses the log.
  static std::vector<TStem> Render(std::span<const std::uint8_t> commands, const TGymLoopPlan& loop,
                                   unsigned threads,
                                   const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {});

  // A GYMX file that libgme plays as the stem log: a header without loop or packing, then
  // the commands.
  static std::vector<std::uint8_t> GymImage(std::span<const std::uint8_t> stemLog);
};
