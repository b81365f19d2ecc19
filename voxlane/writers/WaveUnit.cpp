// Mono 16-bit PCM WAVE file writer for the resampled DAC channel
#include "writers/WaveUnit.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>
#include <new>

#include "common/FileIoU.h"
#include "common/MemoryU.h"

namespace {

constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
constexpr std::uint32_t kByteRate = TWaveFile::kSampleRate * kBlockAlign;
static_assert(kByteRate == 32760);

// Header layout, little-endian:
//   0 "RIFF"   4 RIFF size   8 "WAVE"
//  12 "fmt "  16 16         20 format 1 (PCM)  22 channels  24 sample rate  28 byte rate
//  32 block align           34 bits per sample
//  36 "data"  40 data size  44 samples
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 40;
// Everything after the RIFF size field up to the samples: "WAVE" (4), the "fmt " chunk
// with its header (8 + 16), and the "data" chunk header (8).
constexpr std::uint32_t kRiffOverhead = 4 + 8 + 16 + 8;
static_assert(kRiffOverhead + 8 == TWaveFile::kHeaderSize);
// The largest sample count whose RIFF size still fits the 32-bit field.
constexpr std::size_t kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - kRiffOverhead) / kBlockAlign;

void PutLe16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

void PutTag(std::uint8_t* out, const char (&tag)[5]) { std::copy_n(tag, 4, out); }

}  // namespace

TWaveFile::TWaveFile() : WaveHeader{} {
  std::uint8_t* h = WaveHeader.data();
  PutTag(h + 0, "RIFF");
  PutTag(h + 8, "WAVE");
  PutTag(h + 12, "fmt ");
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, kChannels);
  PutLe32(h + 24, kSampleRate);
  PutLe32(h + 28, kByteRate);
  PutLe16(h + 32, kBlockAlign);
  PutLe16(h + 34, kBitsPerSample);
  PutTag(h + 36, "data");
}

void TWaveFile::CompleteHeader() {
  if (Samples.size() > kMaxSamples) throw EVoxlaneError(kWaveAccessError);
  const auto dataSize = static_cast<std::uint32_t>(Samples.size() * kBlockAlign);
  PutLe32(WaveHeader.data() + kDataSizeOffset, dataSize);
  PutLe32(WaveHeader.data() + kRiffSizeOffset, dataSize + kRiffOverhead);
}

void TWaveFile::WriteImage(TOutputSink& sink) {
  if (Samples.empty()) return;
  CompleteHeader();
  sink.Append(WaveHeader);
  if constexpr (std::endian::native == std::endian::little) {
    // The samples in memory are already the file's bytes.
    sink.Append(std::span(reinterpret_cast<const std::uint8_t*>(Samples.data()), Samples.size() * kBlockAlign));
    return;
  }
  for (std::int16_t sample : Samples) {
    std::uint8_t* out = sink.Room(kBlockAlign);
    PutLe16(out, static_cast<std::uint16_t>(sample));
    sink.Advance(out + kBlockAlign);
  }
}

std::vector<std::uint8_t> TWaveFile::BuildImage() {
  std::vector<std::uint8_t> image;
  if (Samples.empty()) return image;
  CompleteHeader();
  const auto dataSize = static_cast<std::uint32_t>(Samples.size() * kBlockAlign);

  ReserveLarge(image, kHeaderSize + dataSize);
  image.resize(kHeaderSize + dataSize);
  std::copy(WaveHeader.begin(), WaveHeader.end(), image.begin());
  std::uint8_t* out = image.data() + kHeaderSize;
  for (std::int16_t sample : Samples) {
    PutLe16(out, static_cast<std::uint16_t>(sample));
    out += 2;
  }
  return image;
}

void TWaveFile::SaveToFile(const std::filesystem::path& path) {
  if (Samples.empty()) return;
  std::vector<std::uint8_t> image;
  try {
    image = BuildImage();
  } catch (const std::bad_alloc&) {
    throw EVoxlaneError(kWaveAccessError);
  }
  // Whatever stops the file reaching disk (no folder, no space, a folder of that name)
  // is one failure to the user: the file could not be created.
  try {
    WriteFileAtomically(path, image, kWaveCreateError);
  } catch (const std::exception&) {
    throw EVoxlaneError(kWaveCreateError);
  }
}
