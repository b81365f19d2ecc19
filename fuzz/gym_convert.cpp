// Fuzz target: a whole voxlane conversion of arbitrary bytes, in memory
//
// The first input byte picks the run's options, the rest is the file:
//   bits 0-4  panpot, DAC to WAVE, program change, pitch bend, bend priority
//   bit  5    extra mode
//   bits 6-7  bar length 1, 120, 308 (first one that merges frames) or 3840 (longest)
// With program changes the FM voices are kept and written in every voice file format too.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"
#include "option_byte.h"

namespace {
constexpr std::uint32_t kBarLengths[4] = {1, 120, 308, TGymFormat::kMaxBarLength};
constexpr std::uint32_t kMostFrames = 128;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const auto file = WithinFuzzBudget(std::span(data + 1, size - 1), kMostFrames);
  if (!file) return -1;
  const std::uint8_t options = data[0];
  TConvertOptions o = SwitchesOf(options);
  const bool extraMode = o.ExtraMode;
  o.BarLength = kBarLengths[options >> 6];
  if (o.ProgramChange) o.VoiceFormats = {true, true, true};
  TGymFormat gym(o);
  try {
    const TConversionImages images = gym.ConvertImage(*file, extraMode);
    // A finished run always has a MIDI file; the other two only when their options allow.
    if (images.Mid.empty()) __builtin_trap();
    if (!gym.Options.DacToWave && !images.Wav.empty()) __builtin_trap();
    if (!(gym.Options.ProgramChange && extraMode) && !images.Vm3.empty()) __builtin_trap();
    if (images.FmVoices.size() > TStateConv::kMaxVoices) __builtin_trap();
    const auto files = BuildVoiceFiles(gym.Options.VoiceFormats, images.FmVoices, "fuzz.mid", "fuzz");
    if (!images.FmVoices.empty() && files.size() != 1 + 2 * images.FmVoices.size()) __builtin_trap();
  } catch (const EVoxlaneError&) {
    // Refusing bad input with a message is the expected outcome.
  }
  return 0;
}
