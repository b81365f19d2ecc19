// Stereo 16-bit PCM WAVE file writer for the rendered channels of a song
#include "writers/StereoWaveU.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/FileIoU.h"

namespace {

void PutLe16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* out, std::uint32_t value) {
  PutLe16(out, static_cast<std::uint16_t>(value));
  PutLe16(out + 2, static_cast<std::uint16_t>(value >> 16));
}

void PutTag(std::uint8_t* out, const char (&tag)[5]) { std::copy_n(tag, 4, out); }

}  // namespace

void TStereoWave::Write(TOutputSink& sink, std::span<const std::int16_t> interleaved, std::uint32_t rate) {
  const std::uint64_t frames = interleaved.size() / 2;
  if (frames > kMostFrames)
    throw EVoxlaneError("a stereo WAVE file holds at most " + std::to_string(kMostFrames) + " sample frames, not " +
                        std::to_string(frames));
  const auto dataSize = static_cast<std::uint32_t>(frames * kBlockAlign);
  std::array<std::uint8_t, kHeaderSize> h{};
  PutTag(&h[0], "RIFF");
  // Everything after the size field: "WAVE" (4), the fmt chunk with its header (8 + 16),
  // the data chunk's header (8) and the samples.
  PutLe32(&h[4], 4 + (8 + 16) + 8 + dataSize);
  PutTag(&h[8], "WAVE");
  PutTag(&h[12], "fmt ");
  PutLe32(&h[16], 16);
  PutLe16(&h[20], 1);
  PutLe16(&h[22], 2);
  PutLe32(&h[24], rate);
  PutLe32(&h[28], rate * kBlockAlign);
  PutLe16(&h[32], kBlockAlign);
  PutLe16(&h[34], 16);
  PutTag(&h[36], "data");
  PutLe32(&h[40], dataSize);
  sink.Append(h);
  const std::span<const std::int16_t> samples = interleaved.first(frames * 2);
  if constexpr (std::endian::native == std::endian::little) {
    // The samples in memory are already the file's bytes.
    sink.Append(std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2));
    return;
  }
  for (const std::int16_t sample : samples) {
    std::uint8_t* out = sink.Room(2);
    PutLe16(out, static_cast<std::uint16_t>(sample));
    sink.Advance(out + 2);
  }
}
