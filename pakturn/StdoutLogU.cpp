// A translated GYM log sent down a pipe (standard output) instead of into a file
#include "StdoutLogU.h"

#include "GymxWriterU.h"
#include "PakturnU.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Writes every byte of the pieces to fd, going on after short writes and interruptions.
void WriteAll(int fd, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  iovec pieces[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                     {const_cast<std::uint8_t*>(second.data()), second.size()}};
  iovec* next = pieces;
  int left = 2;
  while (left > 0) {
    if (next->iov_len == 0) {
      ++next;
      --left;
      continue;
    }
    const ssize_t put = ::writev(fd, next, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE)
        throw TPakturnError("standard output was closed before the whole log was written to it");
      throw TPakturnError(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    auto done = static_cast<std::size_t>(put);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

}  // namespace

bool WriteGymLogTo(int fd, const std::filesystem::path& path, std::string& message, bool gymx) {
  message.clear();
  TLoadedFile file = TLoadedFile::Load(path, TPakturn::kRoomAfterLog);
  // Read before the translation blanks the tag out of the image.
  const TGd3Tags tags = gymx ? ReadGd3Tags(file.Bytes()) : TGd3Tags{};
  TgymWriter writer(false);
  TRunResult result = TPakturn().Translate(file, writer);
  message = std::move(result.Message);
  if (!result.Finished) return false;
  const std::vector<std::uint8_t> log = writer.TakeImage();
  TGymxHeader header{};
  if (gymx) header = BuildGymxHeader(tags, result.LoopStartFrames);
  // A reader that went away is an error to report, not a signal that ends the program unheard.
  std::signal(SIGPIPE, SIG_IGN);
  WriteAll(fd, gymx ? std::span<const std::uint8_t>(header) : std::span<const std::uint8_t>(), log);
  return true;
}
