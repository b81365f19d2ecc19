// A translated GYM log sent down a pipe (standard output) instead of into a file
#include "StdoutLogU.h"

#include "GymxWriterU.h"
#include "PakturnU.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

namespace {

// The writer's pieces kept as they come, until the log is whole, in one stretch of address
// space set aside for the longest log a run may write. Only what is written is backed by
// memory, on huge pages: on this kind of machine a fault per 4 KiB page costs more than
// translating the log, and a growing array would also fill and copy.
class TPieceBuffer final : public TLogSink {
public:
  explicit TPieceBuffer(std::size_t capacity) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    Capacity = (capacity + kHuge - 1) / kHuge * kHuge;
    void* p = ::mmap(nullptr, Capacity + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    Reserved = p;
    Data = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) / kHuge * kHuge);
    ::madvise(Data, Capacity, MADV_HUGEPAGE);
  }
  TPieceBuffer(const TPieceBuffer&) = delete;
  TPieceBuffer& operator=(const TPieceBuffer&) = delete;
  ~TPieceBuffer() override { ::munmap(Reserved, Capacity + (std::size_t{2} << 20)); }

  void Append(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > Capacity - Used) throw TPakturnError("the GYM log is too large to hold for standard output");
    std::memcpy(Data + Used, bytes.data(), bytes.size());
    Used += bytes.size();
  }
  void Restart() override { Used = 0; }

  // Writes bytes over the start of what was appended (a header known only at the end).
  void WriteAtStart(std::span<const std::uint8_t> bytes) {
    std::memcpy(Data, bytes.data(), std::min(bytes.size(), Used));
  }

  // Writes it all to fd, going on after short writes and interruptions.
  void WriteTo(int fd) const {
    // A pipe holds 64 KiB unless asked for more: the reader would be woken for every 64 KiB.
    // Up to 1 MiB is granted without privileges; a refusal only costs those wake-ups.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
      ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(Used, std::size_t{1} << 20)));
    std::size_t done = 0;
    while (done < Used) {
      const ssize_t put = ::write(fd, Data + done, Used - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE) throw TPakturnError("standard output was closed before the whole log was written to it");
        throw TPakturnError(std::string("cannot write to standard output: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(put);
    }
  }

private:
  void* Reserved = nullptr;
  std::uint8_t* Data = nullptr;
  std::size_t Capacity = 0;
  std::size_t Used = 0;
};

}  // namespace

bool WriteGymLogTo(int fd, const std::filesystem::path& path, std::string& message, bool gymx) {
  message.clear();
  TLoadedFile file = TLoadedFile::Load(path, TPakturn::kRoomAfterLog);
  // Read before the translation blanks the tag out of the image.
  const TGd3Tags tags = gymx ? ReadGd3Tags(file.Bytes()) : TGd3Tags{};
  // Room for the longest log, its header and the piece that finds it too long.
  TPieceBuffer log(kMaxGymBytes + TGymxLayout::kHeaderSize + (std::size_t{64} << 10));
  TgymWriter writer(false);
  // The header's loop start is known only at the end; its room is written over then.
  writer.StreamTo(log, gymx ? TGymxLayout::kHeaderSize : 0);
  TRunResult result = TPakturn().Translate(file, writer);
  message = std::move(result.Message);
  if (!result.Finished) return false;
  writer.Finish();
  if (gymx) log.WriteAtStart(BuildGymxHeader(tags, result.LoopStartFrames));
  // A reader that went away is an error to report, not a signal that ends the program unheard.
  std::signal(SIGPIPE, SIG_IGN);
  log.WriteTo(fd);
  return true;
}
