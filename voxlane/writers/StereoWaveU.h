// Stereo 16-bit PCM WAVE file writer for the rendered channels of a song
#pragma once

#include <cstdint>
#include <span>

class TOutputSink;

// Header layout, little-endian, sizes in bytes:
//   0 "RIFF"   4 RIFF size (file size - 8)   8 "WAVE"
//  12 "fmt "  16 16 (fmt chunk size)  20 format 1 (PCM)  22 channels 2  24 sample rate (Hz)
//  28 byte rate (rate x 4)            32 block align 4   34 bits per sample 16
//  36 "data"  40 data size            44 samples, left then right
struct TStereoWave {
  static constexpr std::size_t kHeaderSize = 44;
  static constexpr std::uint32_t kBlockAlign = 4;  // one left and one right 16-bit sample
  // The most frames whose RIFF size still fits its 32-bit field.
  static constexpr std::uint64_t kMostFrames = (0xFFFFFFFFull - (kHeaderSize - 8)) / kBlockAlign;

  // Writes the whole file: interleaved holds left, right, left, right... Raises EVoxlaneError
  // when there are more than kMostFrames frames.
  static void Write(TOutputSink& sink, std::span<const std::int16_t> interleaved, std::uint32_t rate);
};
