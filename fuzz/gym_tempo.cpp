// Fuzz target: a voxlane conversion of arbitrary bytes on a beat grid, --bpm or --tempo auto
//
// The first input byte picks the timing, the rest is the file:
//   bit 7 set    --tempo auto (bit 0: DAC to WAVE as well)
//   bit 7 clear  --bpm 20 + 380 x (byte / 127)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"

// The search looks at onsets spread over eight beats of the fastest tempo (180 frames) and
// more; the rest leaves room for onsets before and after them.
constexpr std::uint32_t kMostFrames = 256;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const auto file = WithinFuzzBudget(std::span(data + 1, size - 1), kMostFrames);
  if (!file) return -1;
  const std::uint8_t options = data[0];
  TConvertOptions o;
  if (options & 0x80) {
    o.TempoAuto = true;
    o.DacToWave = (options & 0x01) != 0;
  } else {
    o.Clock = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(20.0 + 380.0 * (options & 0x7F) / 127.0));
  }
  TGymFormat gym(o);
  try {
    const TConversionImages images = gym.ConvertImage(*file, false);
    if (images.Mid.empty()) __builtin_trap();
    // A beat is only ever found within the tempo octave, with its first beat inside one beat.
    const TBeatGrid& beat = gym.FoundBeat;
    if (beat.Found && (!(beat.Bpm() >= 79.0 && beat.Bpm() <= 162.0) || !(beat.FirstBeat >= -0.5) ||
                       !(beat.FirstBeat < beat.Period)))
      __builtin_trap();
  } catch (const EVoxlaneError&) {
    // Refusing bad input with a message is the expected outcome.
  }
  return 0;
}
