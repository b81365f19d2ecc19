// GYM log writer: timed chip writes paced by one-frame waits into a GYM log
#include "GymWriterU.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::int32_t DeltaOf(std::uint32_t time, std::uint32_t previous) {
  return static_cast<std::int32_t>(time - previous);  // modulo 2^32
}

void ThrowNoEvent() {
  throw TPakturnError("no YM2612 or SN76489 write was found: expected at least one chip write "
                      "for the GYM log, found none");
}

}  // namespace

void TgymWriter::Reserve(std::size_t count) {
  if (KeepEvents) Events.reserve(count);
  // A write takes at most three bytes; waits come on top and grow the image as needed.
  if (Out == nullptr) ReserveLarge(Image, count * 3);
}

void TgymWriter::StreamTo(TLogSink& file, std::size_t headBytes) {
  Out = &file;
  HeadBytes = headBytes;
  Image.assign(std::max(kPieceBytes, headBytes + 1), 0);
  Clear();
}

void TgymWriter::SendPiece() {
  Out->Append({Image.data(), Used});
  Sent += Used;
  Used = 0;
}

std::uint32_t TgymWriter::MakeRoom(std::uint32_t waits) {
  const std::size_t bytes = std::size_t{waits} + 3;
  if (Out != nullptr) {
    SendPiece();
    // Waits longer than a piece go out in whole pieces of zeros.
    while (std::size_t{waits} + 3 > Image.size()) {
      std::fill(Image.begin(), Image.end(), std::uint8_t{0});
      Used = Image.size();
      waits -= static_cast<std::uint32_t>(Used);
      SendPiece();
    }
    return waits;
  }
  // Room is added a step at a time, so no more than the log and one step is touched. The step
  // grows with the log up to 1 MB, so a short log does not clear a megabyte it never fills.
  const std::size_t step = std::clamp(Image.size(), std::size_t{64} << 10, std::size_t{1} << 20);
  const std::size_t wanted = std::max(Used + bytes, Image.size() + step);
  if (wanted > Image.capacity()) {
    std::vector<std::uint8_t> grown;
    ReserveLarge(grown, std::max(wanted, Image.capacity() * 2));
    grown.assign(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(Used));
    Image.swap(grown);
  }
  Image.resize(std::min(wanted, Image.capacity()));
  return waits;
}

void TgymWriter::AddWrites(const std::uint64_t* times, const std::uint8_t* data, std::size_t count,
                           std::uint8_t command, std::uint8_t reg) {
  assert(command != kGymPsg);
  if (count == 0) return;
  if (EventCount == 0) {
    AddEvent({static_cast<std::uint32_t>(times[0]), 0, command, reg, data[0]});
    ++times, ++data, --count;
  }
  // AddEvent's steps with the state in locals: the stores of log bytes could alias the
  // members and would make the compiler reload them after every byte.
  std::uint8_t* base = Image.data();
  std::size_t used = Used, size = Image.size();
  std::int32_t remainder = Remainder;
  std::uint32_t last = LastTime;
  std::uint64_t waits = Waits;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t time = static_cast<std::uint32_t>(times[i]);
    std::uint32_t w = WaitsBefore(remainder, DeltaOf(time, last));
    waits += w;
    if (size - used < std::size_t{w} + 3) {
      Used = used;
      w = MakeRoom(w);
      base = Image.data();
      used = Used;
      size = Image.size();
    }
    std::uint8_t* out = base + used;
    for (std::uint32_t k = 0; k < w; ++k) *out++ = kGymWait;
    out[0] = command;
    out[1] = reg;
    out[2] = data[i];
    used = static_cast<std::size_t>(out + 3 - base);
    last = time;
  }
  Used = used;
  Remainder = remainder;
  LastTime = last;
  Waits = waits;
  EventCount += count;
  if (KeepEvents)
    for (std::size_t i = 0; i < count; ++i)
      Events.push_back({static_cast<std::uint32_t>(times[i]), 0, command, reg, data[i]});
}

void TgymWriter::Finish() {
  assert(Out != nullptr);
  if (EventCount == 0) ThrowNoEvent();
  SendPiece();
}

const TgymEvent& TgymWriter::GetEvent(std::size_t index) const {
  assert(KeepEvents && index < Events.size());
  return Events[index];
}

void TgymWriter::Clear() {
  if (Out != nullptr) {
    if (Sent != 0) Out->Restart();
    Sent = 0;
    std::fill_n(Image.begin(), HeadBytes, std::uint8_t{0});
    Used = HeadBytes;
  } else {
    Image.clear();
    Used = 0;
  }
  Events.clear();
  EventCount = 0;
  Waits = 0;
  LastTime = 0;
  Remainder = 0;
}

const std::vector<std::uint8_t>& TgymWriter::BuildImage() {
  assert(Out == nullptr && "a streamed log is not held");
  if (EventCount == 0) ThrowNoEvent();
  Image.resize(Used);
  if (!Events.empty()) {
    Events.front().Delta = 0;
    for (std::size_t i = 1; i < Events.size(); ++i)
      Events[i].Delta = DeltaOf(Events[i].Time, Events[i - 1].Time);
  }
  return Image;
}

std::vector<std::uint8_t> TgymWriter::TakeImage() {
  BuildImage();
  std::vector<std::uint8_t> image = std::move(Image);
  Clear();
  return image;
}

void TgymWriter::SaveToFile(const fs::path& path) {
  WriteFileAtomically(path, BuildImage());
}
