// Dense synthetic GYM and VGM logs for measuring both converters, deterministic from a seed
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace synth {

using TBytes = std::vector<std::uint8_t>;

// How a VGM log carries its DAC bytes.
enum class TVgmDac {
  kNone,       // FM and PSG only
  kDataBlock,  // one PCM data block, then 0x8n writes that also wait
  kStreams,    // one data block per second, played by DAC stream 0 (0x90-0x95)
};

struct TSynthOptions {
  std::uint32_t Seed = 1;
  double Minutes = 1.0;
  bool Dac = false;  // DAC bytes at about 8 kHz (a GYM log always uses writes, VGM see TVgmDac)
};

constexpr int kFramesPerSecond = 60;
constexpr int kDacRateHz = 8000;
constexpr std::uint32_t kVgmSamplesPerFrame = 735;  // 44100 Hz / 60

inline int FrameCount(const TSynthOptions& o) { return static_cast<int>(o.Minutes * 60.0 * kFramesPerSecond + 0.5); }
inline double Seconds(const TSynthOptions& o) { return FrameCount(o) / static_cast<double>(kFramesPerSecond); }

// One chip write of a frame: Port 0/1 for the YM2612, 2 for the SN76489.
struct TChipWrite {
  std::uint8_t Port;
  std::uint8_t Reg;
  std::uint8_t Data;
};

class TDenseSong {
 public:
  explicit TDenseSong(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}

  // The writes of one frame: every FM channel (five when the sixth plays the DAC) and every
  // PSG channel moves pitch, level and pan; voices change and keys strike now and then.
  void Frame(int frame, bool dac, std::vector<TChipWrite>& out) {
    out.clear();
    if (frame == 0) {
      for (int ch = 0; ch < 6; ++ch) Voice(ch, out);
      if (dac) out.push_back({0, 0x2B, 0x80});
    }
    const int fmChannels = dac ? 5 : 6;
    for (int ch = 0; ch < fmChannels; ++ch) {
      if (frame % 240 == ch * 37) Voice(ch, out);
      const std::uint32_t r = Next();
      // A slow vibrato around a note that changes every few frames.
      const std::uint32_t base = 0x200 + ((frame / 6 + ch * 53 + (r & 0x3F)) * 37) % 0x280;
      const std::uint8_t block = static_cast<std::uint8_t>(2 + (ch + frame / 120) % 4);
      Fm(ch, 0xA4, static_cast<std::uint8_t>((block << 3) | (base >> 8)), out);
      Fm(ch, 0xA0, static_cast<std::uint8_t>(base), out);
      Fm(ch, 0x4C, static_cast<std::uint8_t>((r >> 8) & 0x3F), out);
      Fm(ch, 0xB4, static_cast<std::uint8_t>(((r >> 16) % 3 + 1) << 6), out);
      if ((r >> 20) % 8 == 0) {
        const std::uint8_t key = static_cast<std::uint8_t>(ch < 3 ? ch : ch + 1);
        out.push_back({0, 0x28, key});
        out.push_back({0, 0x28, static_cast<std::uint8_t>(key | 0xF0)});
      }
    }
    for (int ch = 0; ch < 4; ++ch) {
      const std::uint32_t r = Next();
      if (ch < 3) {
        const std::uint32_t tone = 0x080 + ((frame / 5 + ch * 91 + (r & 0x1F)) * 29) % 0x300;
        out.push_back({2, 0, static_cast<std::uint8_t>(0x80 | (ch << 5) | (tone & 0x0F))});
        out.push_back({2, 0, static_cast<std::uint8_t>((tone >> 4) & 0x3F)});
      } else if (frame % 4 == 0) {
        out.push_back({2, 0, static_cast<std::uint8_t>(0xE0 | ((r >> 4) & 7))});
      }
      out.push_back({2, 0, static_cast<std::uint8_t>(0x90 | (ch << 5) | ((r >> 12) % 12))});
    }
  }

  // DAC bytes of one frame: 8 kHz over 60 frames a second leaves 133 or 134 a frame.
  int DacBytesIn(int frame) const { return (frame + 1) * kDacRateHz / kFramesPerSecond - frame * kDacRateHz / kFramesPerSecond; }

  // The next DAC byte: a decaying tone with some noise, like a drum sample.
  std::uint8_t DacByte() {
    const std::uint32_t k = dacIndex_++ % 2000;
    const int tone = static_cast<int>(((k * 13) % 64) < 32 ? 90 : -90) * static_cast<int>(2000 - k) / 2000;
    return static_cast<std::uint8_t>(128 + tone + static_cast<int>(Next() % 17) - 8);
  }

 private:
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  static void Fm(int ch, std::uint8_t reg, std::uint8_t data, std::vector<TChipWrite>& out) {
    out.push_back({static_cast<std::uint8_t>(ch < 3 ? 0 : 1), static_cast<std::uint8_t>(reg + ch % 3), data});
  }
  void Voice(int ch, std::vector<TChipWrite>& out) {
    Fm(ch, 0xB0, static_cast<std::uint8_t>(Next() & 0x3F), out);
    for (std::uint8_t op = 0; op < 4; ++op) {
      Fm(ch, static_cast<std::uint8_t>(0x30 + 4 * op), static_cast<std::uint8_t>(Next() & 0x7F), out);
      Fm(ch, static_cast<std::uint8_t>(0x40 + 4 * op), static_cast<std::uint8_t>(Next() & 0x3F), out);
      Fm(ch, static_cast<std::uint8_t>(0x50 + 4 * op), static_cast<std::uint8_t>(Next()), out);
      Fm(ch, static_cast<std::uint8_t>(0x60 + 4 * op), static_cast<std::uint8_t>(Next() & 0x9F), out);
      Fm(ch, static_cast<std::uint8_t>(0x70 + 4 * op), static_cast<std::uint8_t>(Next() & 0x1F), out);
      Fm(ch, static_cast<std::uint8_t>(0x80 + 4 * op), static_cast<std::uint8_t>(Next()), out);
    }
  }

  std::uint32_t state_;
  std::uint32_t dacIndex_ = 0;
};

// A GYM log (no header): the frame's writes, its DAC bytes, then the frame's end.
inline TBytes MakeDenseGym(const TSynthOptions& o) {
  TDenseSong song(o.Seed);
  const int frames = FrameCount(o);
  TBytes log;
  log.reserve(static_cast<std::size_t>(frames) * (o.Dac ? 520 : 120));
  std::vector<TChipWrite> writes;
  for (int f = 0; f < frames; ++f) {
    song.Frame(f, o.Dac, writes);
    for (const TChipWrite& w : writes) {
      if (w.Port == 2)
        log.insert(log.end(), {3, w.Data});
      else
        log.insert(log.end(), {static_cast<std::uint8_t>(1 + w.Port), w.Reg, w.Data});
    }
    if (o.Dac)
      for (int k = song.DacBytesIn(f); k > 0; --k) log.insert(log.end(), {1, 0x2A, song.DacByte()});
    log.push_back(0);
  }
  return log;
}

namespace detail {

inline void PutLe32(TBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void AppendLe32(TBytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace detail

// A VGM 1.61 log of the same song, paced by 735-sample waits (44100 Hz).
inline TBytes MakeDenseVgm(const TSynthOptions& o, TVgmDac dacKind) {
  using detail::AppendLe32;
  const bool dac = dacKind != TVgmDac::kNone;
  TDenseSong song(o.Seed);
  const int frames = FrameCount(o);
  TBytes log(0x100, 0);
  const char magic[] = "Vgm ";
  std::copy(magic, magic + 4, log.begin());
  detail::PutLe32(log, 0x08, 0x161);
  detail::PutLe32(log, 0x0C, 3579545);   // SN76489 clock
  detail::PutLe32(log, 0x18, static_cast<std::uint32_t>(frames) * kVgmSamplesPerFrame);
  detail::PutLe32(log, 0x24, 60);
  detail::PutLe32(log, 0x2C, 7670453);   // YM2612 clock
  detail::PutLe32(log, 0x34, 0x100 - 0x34);
  log.reserve(static_cast<std::size_t>(frames) * (dac ? 300 : 150) + 0x100);

  // The whole song's DAC bytes, drawn in frame order so that both layouts carry the same.
  TBytes pcm;
  if (dac) {
    for (int f = 0; f < frames; ++f)
      for (int k = song.DacBytesIn(f); k > 0; --k) pcm.push_back(song.DacByte());
  }
  const std::size_t blockBytes = kDacRateHz;  // one second a block for the streams
  if (dacKind == TVgmDac::kDataBlock) {
    log.insert(log.end(), {0x67, 0x66, 0x00});
    AppendLe32(log, static_cast<std::uint32_t>(pcm.size()));
    log.insert(log.end(), pcm.begin(), pcm.end());
    log.push_back(0xE0);
    AppendLe32(log, 0);
  } else if (dacKind == TVgmDac::kStreams) {
    for (std::size_t at = 0; at < pcm.size(); at += blockBytes) {
      const std::size_t n = std::min(blockBytes, pcm.size() - at);
      log.insert(log.end(), {0x67, 0x66, 0x00});
      AppendLe32(log, static_cast<std::uint32_t>(n));
      log.insert(log.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at),
                 pcm.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    log.insert(log.end(), {0x90, 0x00, 0x02, 0x00, 0x2A});  // stream 0 -> YM2612 port 0, reg 2A
    log.insert(log.end(), {0x91, 0x00, 0x00, 0x01, 0x00});  // bank type 0, step 1, base 0
    log.insert(log.end(), {0x92, 0x00});
    AppendLe32(log, kDacRateHz);
  }

  std::vector<TChipWrite> writes;
  for (int f = 0; f < frames; ++f) {
    song.Frame(f, dac, writes);
    if (dacKind == TVgmDac::kStreams && f % kFramesPerSecond == 0) {
      const auto block = static_cast<std::uint16_t>(f / kFramesPerSecond);
      log.insert(log.end(), {0x95, 0x00, static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8), 0x00});
    }
    for (const TChipWrite& w : writes) {
      if (w.Port == 2)
        log.insert(log.end(), {0x50, w.Data});
      else
        log.insert(log.end(), {static_cast<std::uint8_t>(0x52 + w.Port), w.Reg, w.Data});
    }
    if (dacKind == TVgmDac::kDataBlock) {
      // Spread the frame's bytes over its 735 samples, each 0x8n waiting until the next.
      const int count = song.DacBytesIn(f);
      for (int k = 0; k < count; ++k) {
        const int wait = (k + 1) * static_cast<int>(kVgmSamplesPerFrame) / count -
                         k * static_cast<int>(kVgmSamplesPerFrame) / count;
        log.push_back(static_cast<std::uint8_t>(0x80 | wait));
      }
    } else {
      log.push_back(0x62);
    }
  }
  log.push_back(0x66);
  detail::PutLe32(log, 0x04, static_cast<std::uint32_t>(log.size() - 4));
  return log;
}

}  // namespace synth
