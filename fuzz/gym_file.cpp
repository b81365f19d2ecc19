// Fuzz target: a voxlane conversion from a file to files, as the command line runs it
//
// The first input byte picks the options as in gym_convert (bits 0-5), the rest is the log,
// written to a file of its own. The log is read through a mapping and the MIDI and WAVE files
// are written from the session through the output buffer, so the files must hold exactly
// the images the in-memory conversion of the same bytes gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"
#include "option_byte.h"

namespace {

constexpr std::uint32_t kMostFrames = 32;  // each of the two conversions

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const auto log = WithinFuzzBudget(std::span(data + 1, size - 1), kMostFrames);
  if (!log) return -1;
  const std::filesystem::path& dir = FuzzScratchFolder("voxlane-fuzz-file");
  std::filesystem::create_directories(dir / "out");
  const std::filesystem::path input = dir / "log.gym";
  std::ofstream(input, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(log->data()), static_cast<std::streamsize>(log->size()));
  for (const char* name : {"log.mid", "log.wav", "log.vm3"}) std::filesystem::remove(dir / "out" / name);

  TGymFormat inMemory(SwitchesOf(data[0]));
  TConversionImages images;
  bool loaded = true;
  try {
    images = inMemory.ConvertImage(*log, inMemory.Options.ExtraMode);
  } catch (const EVoxlaneLoadError&) {
    loaded = false;
  } catch (const EVoxlaneError&) {
    images = {};
  }
  TConvertOptions toFilesOptions = SwitchesOf(data[0]);
  toFilesOptions.OutputDir = dir / "out";
  TGymFormat toFiles(toFilesOptions);
  try {
    const bool done = toFiles.Convert(input) == 0;
    if (!loaded) __builtin_trap();  // the same bytes refused in memory were accepted from a file
    if (done && (ReadBack(dir / "out" / "log.mid") != images.Mid || ReadBack(dir / "out" / "log.wav") != images.Wav ||
                 ReadBack(dir / "out" / "log.vm3") != images.Vm3))
      __builtin_trap();
  } catch (const EVoxlaneLoadError&) {
    if (loaded) __builtin_trap();
  }
  return 0;
}
