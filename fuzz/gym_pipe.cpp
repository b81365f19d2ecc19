// Fuzz target: a voxlane conversion of a log read from a pipe, as "voxlane --name log -" runs it
//
// The first input byte picks the options as in gym_file (bits 0-5), the rest is the log, sent
// through a pipe in pieces of a size the second byte picks (16 to 4096 bytes). The files
// written must hold exactly the images the in-memory conversion of the same bytes gives; an
// empty log writes nothing.
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FuzzBudget.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"
#include "gym/StdinLogU.h"
#include "option_byte.h"

namespace {

constexpr std::uint32_t kMostFrames = 32;  // each of the two conversions

// Writes each input into its pipe from a thread of its own, so that the reader meets the log
// piece by piece. One thread serves every input: starting a thread per input (its stack, its
// sanitizer state) cost more than the conversion it fed.
class TPipeSender {
 public:
  TPipeSender() : Thread([this] { Serve(); }) { Thread.detach(); }

  void Start(int fd, std::span<const std::uint8_t> bytes, std::size_t piece) {
    std::lock_guard lock(Mutex);
    Job = {fd, bytes, piece};
    Pending = true;
    Changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [this] { return !Pending; });
  }

 private:
  struct TJob {
    int Fd = -1;
    std::span<const std::uint8_t> Bytes;
    std::size_t Piece = 1;
  };
  [[noreturn]] void Serve() {
    while (true) {
      TJob job;
      {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return Pending; });
        job = Job;
      }
      for (std::size_t at = 0; at < job.Bytes.size(); at += job.Piece) {
        const std::size_t n = std::min(job.Piece, job.Bytes.size() - at);
        if (::write(job.Fd, job.Bytes.data() + at, n) != static_cast<ssize_t>(n)) __builtin_trap();
      }
      ::close(job.Fd);
      std::lock_guard lock(Mutex);
      Pending = false;
      Changed.notify_all();
    }
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  TJob Job;
  bool Pending = false;
  std::thread Thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const auto budget = WithinFuzzBudget(std::span(data + 2, size - 2), kMostFrames);
  if (!budget) return -1;
  const std::filesystem::path& dir = FuzzScratchFolder("voxlane-fuzz-pipe");
  std::filesystem::create_directories(dir);
  for (const char* name : {"log.mid", "log.wav", "log.vm3"}) std::filesystem::remove(dir / name);
  const std::span<const std::uint8_t> log = *budget;
  // The reader takes whatever each read hands it, so pieces of 16 bytes and up reach every path
  // of it; single bytes cost a system call each on both sides.
  const std::size_t piece = (std::size_t{data[1]} + 1) * 16;

  TGymFormat inMemory(SwitchesOf(data[0]));
  TConversionImages images;
  bool loaded = true;
  try {
    images = inMemory.ConvertImage(log, inMemory.Options.ExtraMode);
  } catch (const EVoxlaneLoadError&) {
    loaded = false;
  } catch (const EVoxlaneError&) {
    images = {};
  }

  int ends[2];
  if (::pipe(ends) != 0) __builtin_trap();
  static TPipeSender& sender = *new TPipeSender;  // lives as long as the process
  sender.Start(ends[1], log, piece);
  TConvertOptions fromPipeOptions = SwitchesOf(data[0]);
  fromPipeOptions.OutputDir = dir;
  TGymFormat fromPipe(fromPipeOptions);
  bool done = false;
  bool pipeLoaded = true;
  try {
    done = ConvertPipedLog(fromPipe, ends[0], "log") == 0;
  } catch (const EVoxlaneLoadError&) {
    pipeLoaded = false;
  }
  sender.Wait();
  ::close(ends[0]);
  if (log.empty()) {
    if (done || std::filesystem::exists(dir / "log.mid")) __builtin_trap();  // an empty pipe writes nothing
    return 0;
  }
  if (loaded != pipeLoaded) __builtin_trap();  // a pipe and memory disagree about the same bytes
  if (done && (ReadBack(dir / "log.mid") != images.Mid || ReadBack(dir / "log.wav") != images.Wav ||
               ReadBack(dir / "log.vm3") != images.Vm3))
    __builtin_trap();
  return 0;
}
