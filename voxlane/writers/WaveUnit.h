// Mono 16-bit PCM WAVE file writer for the resampled DAC channel
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "../common/FileIoU.h"
#include "../common/MemoryU.h"

class TOutputSink;

class TWaveFile {
 public:
  // 273 samples per 1/60 s frame: the rate at which the DAC blocks really arrive.
  static constexpr std::uint32_t kSampleRate = 16380;
  static constexpr std::size_t kHeaderSize = 44;

  TWaveFile();
  TWaveFile(const TWaveFile&) = delete;
  TWaveFile& operator=(const TWaveFile&) = delete;

  void AddSample(std::int16_t value) { Samples.push_back(value); }
  void AddSilence(std::size_t count) { std::fill_n(Samples.Extend(count), count, std::int16_t{0}); }
  // Room for count more samples, which the caller then writes.
  std::int16_t* AddSamples(std::size_t count) { return Samples.Extend(count); }
  void Clear() { Samples.clear(); }
  // Updates the header sizes and returns the whole file; empty when there are no samples.
  std::vector<std::uint8_t> BuildImage();
  // The same file written to sink; no samples writes nothing.
  void WriteImage(TOutputSink& sink);
  // Writes the file in one piece; no samples writes nothing.
  void SaveToFile(const std::filesystem::path& path);

  std::size_t Count() const { return Samples.size(); }
  std::int16_t Sample(std::size_t index) const { return Samples[index]; }

  std::array<std::uint8_t, kHeaderSize> WaveHeader;  // as written, little-endian

 private:
  // Checks the count and puts the sizes into the header.
  void CompleteHeader();

  TGrowingArray<std::int16_t> Samples;
};

// Messages of the two ways a save can fail.
inline constexpr const char* kWaveCreateError = "WAVEファイルが作成出来ません。";
inline constexpr const char* kWaveAccessError = "WAVEファイルのアクセスに失敗しました。";
