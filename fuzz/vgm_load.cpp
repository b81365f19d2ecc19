// Fuzz target: a VGM or VGZ file loaded as the command line loads it (read into memory of its
// own, inflated by the length its trailer claims) and translated in place, the log streamed in
// pieces as "pakturn -c" streams it
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "PakFileU.h"
#include "PakturnU.h"
#include "memory_sink.h"

namespace {

// Far below the real cap, as in vgm_translate: each input is translated twice.
constexpr std::uint64_t kFuzzMaxGymBytes = std::uint64_t{1} << 16;

struct TOutcome {
  std::vector<std::uint8_t> Gym;
  std::string Error;
  bool operator==(const TOutcome&) const = default;
};

// One file for every input: written over, never left behind.
int InputFile() {
  static const int fd = ::memfd_create("vgm_load", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = InputFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  // The loaded bytes are the file's, or what InflateGzip makes of them, with room after them.
  TOutcome loaded, expected;
  try {
    TLoadedFile file = TLoadedFile::Load(path, TPakturn::kRoomAfterLog);
    if (file.Capacity() < file.Size() + TPakturn::kRoomAfterLog) __builtin_trap();
    std::memset(file.Data() + file.Size(), 0x66, TPakturn::kRoomAfterLog);
    const std::span<const std::uint8_t> bytes = file.Bytes();
    const std::vector<std::uint8_t> expectBytes =
        IsGzip({data, size}) ? InflateGzip({data, size}) : std::vector<std::uint8_t>(data, data + size);
    if (!std::equal(bytes.begin(), bytes.end(), expectBytes.begin(), expectBytes.end())) __builtin_trap();
    // Translated where it lies, it gives what the translation of a copy gives.
    try {
      TMemorySink sink;
      TgymWriter writer(false);
      writer.StreamTo(sink);
      const TRunResult r = TPakturn().Translate(file, writer, kFuzzMaxGymBytes);
      if (r.Finished) {
        writer.Finish();
        loaded.Gym = std::move(sink.Bytes);
      }
    } catch (const TPakturnError& e) {
      loaded.Error = e.what();
    }
    try {
      const TGymTranslation t = TranslateVgmBytes({data, size}, kFuzzMaxGymBytes);
      expected.Gym = t.Gym;
    } catch (const TPakturnError& e) {
      expected.Error = e.what();
    }
    if (!(loaded == expected)) __builtin_trap();
  } catch (const TPakturnError& e) {
    // Refused on load: the bytes in memory are refused the same way.
    try {
      InflateGzip({data, size});
    } catch (const TPakturnError& again) {
      if (std::string(e.what()) != again.what()) __builtin_trap();
      return 0;
    }
    __builtin_trap();
  }
  return 0;
}
