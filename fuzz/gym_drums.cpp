// Fuzz target: a voxlane conversion with the drum track and its kit, of arbitrary bytes
//
// The first input byte picks the run's options, the rest is the file:
//   bit  0    DAC to WAVE as well
//   bit  1    the SoundFont kit as well, for one input in kSoundFontShare (see below)
//   bits 6-7  bar length 1, 120, 308 (first one that merges frames) or 3840 (longest)
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"

namespace {
constexpr std::uint32_t kBarLengths[4] = {1, 120, 308, TGymFormat::kMaxBarLength};
constexpr std::uint32_t kMostFrames = 96;

// The SoundFont renders every voice of the song through libgme for up to seconds of sound
// each, 100 to 400 ms an input under the sanitizers, a hundred times the rest of the
// conversion. It is made for the inputs whose hash falls in one share, so that it is still
// reached dozens of times a run while the drum track, which reads the log, gets nearly all the
// time; the hash keeps a finding reproducible from its input alone.
constexpr std::uint32_t kSoundFontShare = 1024;

bool TakesSoundFont(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return (data[0] & 0x02) != 0 && hash % kSoundFontShare == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const auto file = WithinFuzzBudget(std::span(data + 1, size - 1), kMostFrames);
  if (!file) return -1;
  const std::uint8_t options = data[0];
  TConvertOptions o;
  o.Drums = true;
  o.DacToWave = (options & 0x01) != 0;
  o.SoundFont = TakesSoundFont(data, size);
  o.BarLength = kBarLengths[options >> 6];
  TGymFormat gym(o);
  try {
    const TConversionImages images = gym.ConvertImage(*file, false);
    if (images.Mid.empty()) __builtin_trap();
    if (!gym.Options.SoundFont && !images.Sf2.empty()) __builtin_trap();
    // A kit is a RIFF file whose size field covers the rest of it.
    if (!images.Sf2.empty()) {
      const std::size_t n = images.Sf2.size();
      const std::uint32_t riff = images.Sf2[4] | (images.Sf2[5] << 8) | (images.Sf2[6] << 16) |
                                 (static_cast<std::uint32_t>(images.Sf2[7]) << 24);
      if (n < 12 || riff + 8u != n) __builtin_trap();
    }
  } catch (const EVoxlaneError&) {
    // Refusing bad input with a message is the expected outcome.
  }
  return 0;
}
