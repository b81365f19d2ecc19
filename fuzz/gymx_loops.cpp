// Fuzz target: a GYMX header's texts and loop start read, and a conversion that loops, tags and splits
//
// The first input byte picks the run's options, the rest is the file:
//   bits 0-1  --loops: not given, 1, 2 or 3
//   bit  2    --tags
//   bit  3    --tracks
//   bit  4    DAC to WAVE
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"
#include "log/GymxFieldsU.h"

constexpr std::uint32_t kMostFrames = 192;  // every pass together

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::uint8_t options = data[0];
  const std::uint32_t passes = (options & 0x03) == 0 ? 1 : options & 0x03;
  const auto budget = WithinFuzzBudget(std::span(data + 1, size - 1), kMostFrames / passes);
  if (!budget) return -1;
  const std::span<const std::uint8_t> file = *budget;
  const TGymxFields fields = ReadGymxFields(file);
  if (fields.Title.size() > 32 || fields.Comment.size() > 256) __builtin_trap();

  TConvertOptions o;
  o.LoopPasses = options & 0x03;
  o.Tags = (options & 0x04) != 0;
  o.Tracks = (options & 0x08) != 0;
  o.DacToWave = (options & 0x10) != 0;
  TGymFormat gym(o);
  try {
    const TConversionImages images = gym.ConvertImage(file, false);
    if (images.Mid.size() < 14) __builtin_trap();
    // Format 1 exactly when asked for.
    if (images.Mid[9] != (gym.Options.Tracks ? 1 : 0)) __builtin_trap();
  } catch (const EVoxlaneError&) {
    // Refusing bad input with a message is the expected outcome.
  }
  return 0;
}
