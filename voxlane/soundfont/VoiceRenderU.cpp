// One chip voice played by a real chip emulator (libgme) from a VGM image built in memory
#include "VoiceRenderU.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "../common/FileIoU.h"
#include "GmeLibraryU.h"

namespace {

constexpr std::size_t kHeaderSize = 0x40;

void Put32At(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

class TVgmBuilder {
 public:
  TVgmBuilder() : Bytes(kHeaderSize, 0) {}
  void Ym(std::uint8_t reg, std::uint8_t data) { Bytes.insert(Bytes.end(), {0x52, reg, data}); }
  void YmHigh(std::uint8_t reg, std::uint8_t data) { Bytes.insert(Bytes.end(), {0x53, reg, data}); }
  void Psg(std::uint8_t data) { Bytes.insert(Bytes.end(), {0x50, data}); }
  void Stereo(std::uint8_t data) { Bytes.insert(Bytes.end(), {0x4F, data}); }
  void Wait(std::uint32_t samples) {
    Total += samples;
    while (samples > 0) {
      const std::uint32_t n = std::min<std::uint32_t>(samples, 0xFFFF);
      Bytes.insert(Bytes.end(), {0x61, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
      samples -= n;
    }
  }
  std::vector<std::uint8_t> Finish() {
    Bytes.push_back(0x66);
    const std::array<std::uint8_t, 4> magic = {'V', 'g', 'm', ' '};
    std::copy(magic.begin(), magic.end(), Bytes.begin());
    Put32At(Bytes, 0x04, static_cast<std::uint32_t>(Bytes.size() - 4));
    Put32At(Bytes, 0x08, 0x150);
    Put32At(Bytes, 0x0C, static_cast<std::uint32_t>(TVoiceRender::kSn76489Clock));
    Put32At(Bytes, 0x18, Total);
    Bytes[0x28] = 0x09;  // the console's noise feedback and shift register width
    Bytes[0x2A] = 16;
    Put32At(Bytes, 0x2C, static_cast<std::uint32_t>(TVoiceRender::kYm2612Clock));
    Put32At(Bytes, 0x34, kHeaderSize - 0x34);
    return std::move(Bytes);
  }

 private:
  std::vector<std::uint8_t> Bytes;
  std::uint32_t Total = 0;
};

// The register offset of each operator in the chip's slot order (1, 3, 2, 4).
constexpr std::array<std::uint8_t, 4> kOperatorOffset = {0, 8, 4, 12};

void SilencePsg(TVgmBuilder& vgm) {
  for (std::uint8_t ch = 0; ch < 4; ++ch) vgm.Psg(static_cast<std::uint8_t>(0x9F | (ch << 5)));
}

// Where one job of an image plays: FM channel and PSG tone channel `side` (0 or 1), on both
// speakers when it plays alone, on the left (side 0) or the right (side 1) of a pair.
struct TSide {
  const TVoiceRenderJob* Job;
  std::uint8_t Index;
  bool Paired;
};

std::uint8_t PsgChannel(const TSide& s) { return s.Job->Kind == TVoiceRenderJob::TKind::kPsgNoise ? 3 : s.Index; }

void SetUp(TVgmBuilder& vgm, const TSide& s) {
  const TVoiceRenderJob& job = *s.Job;
  if (job.Kind == TVoiceRenderJob::TKind::kFm) {
    const TFmVoice v = ClampToChipRanges(job.Voice);
    const std::uint8_t ch = s.Index;
    for (std::size_t k = 0; k < 4; ++k) {
      const TFmOperator& op = v.Op[k];
      const auto r = [&](std::uint8_t group) { return static_cast<std::uint8_t>(group + kOperatorOffset[k] + ch); };
      vgm.Ym(r(0x30), static_cast<std::uint8_t>(op.Dt << 4 | op.Mul));
      vgm.Ym(r(0x40), op.Tl);
      vgm.Ym(r(0x50), static_cast<std::uint8_t>(op.Ks << 6 | op.Ar));
      vgm.Ym(r(0x60), static_cast<std::uint8_t>(op.Am << 7 | op.D1r));
      vgm.Ym(r(0x70), op.D2r);
      vgm.Ym(r(0x80), static_cast<std::uint8_t>(op.Sl << 4 | op.Rr));
      vgm.Ym(r(0x90), job.SsgEg[k] & 15);
    }
    vgm.Ym(static_cast<std::uint8_t>(0xB0 + ch), static_cast<std::uint8_t>(v.Feedback << 3 | v.Algorithm));
    const std::uint8_t pan = !s.Paired ? 0xC0 : ch == 0 ? 0x80 : 0x40;
    vgm.Ym(static_cast<std::uint8_t>(0xB4 + ch), static_cast<std::uint8_t>(pan | (job.AmsFms & 0x37)));
    const std::uint16_t pitch = TVoiceRender::FmPitch(job.FrequencyHz);
    vgm.Ym(static_cast<std::uint8_t>(0xA4 + ch), static_cast<std::uint8_t>(pitch >> 8));
    vgm.Ym(static_cast<std::uint8_t>(0xA0 + ch), static_cast<std::uint8_t>(pitch));
  } else if (job.Kind == TVoiceRenderJob::TKind::kPsgTone) {
    const double period = TVoiceRender::kSn76489Clock / 32.0 / std::max(job.FrequencyHz, 1.0);
    const auto n = static_cast<std::uint16_t>(std::clamp(std::lround(period), 1L, 1023L));
    vgm.Psg(static_cast<std::uint8_t>(0x80 | s.Index << 5 | (n & 0x0F)));
    vgm.Psg(static_cast<std::uint8_t>((n >> 4) & 0x3F));
  } else {
    if ((job.NoiseControl & 3) == 3) {
      vgm.Psg(static_cast<std::uint8_t>(0xC0 | (job.NoiseTone2 & 0x0F)));
      vgm.Psg(static_cast<std::uint8_t>((job.NoiseTone2 >> 4) & 0x3F));
      vgm.Psg(0xDF);  // tone 2 silent: only its period clocks the noise
    }
    vgm.Psg(static_cast<std::uint8_t>(0xE0 | (job.NoiseControl & 7)));
  }
}

void KeyOn(TVgmBuilder& vgm, const TSide& s) {
  if (s.Job->Kind == TVoiceRenderJob::TKind::kFm)
    vgm.Ym(0x28, static_cast<std::uint8_t>(0xF0 | s.Index));
  else
    vgm.Psg(static_cast<std::uint8_t>(0x90 | PsgChannel(s) << 5));
}

void KeyOff(TVgmBuilder& vgm, const TSide& s) {
  if (s.Job->Kind == TVoiceRenderJob::TKind::kFm)
    vgm.Ym(0x28, s.Index);
  else
    vgm.Psg(static_cast<std::uint8_t>(0x9F | PsgChannel(s) << 5));
}

// The image of one job, or of two played at once, one on each speaker. Each side is set up,
// keyed on, held and keyed off exactly as it would be alone: the chip's channels and the PSG's
// tones do not touch each other, so each speaker carries the samples of its job alone.
std::vector<std::uint8_t> BuildImage(const std::vector<TSide>& sides) {
  TVgmBuilder vgm;
  SilencePsg(vgm);
  // The LFO is the whole chip's; jobs share an image only when they agree on it.
  vgm.Ym(0x22, sides.front().Job->Kind == TVoiceRenderJob::TKind::kFm ? sides.front().Job->Lfo : 0);
  vgm.Ym(0x27, 0x00);  // channel 3 in its normal mode
  vgm.Ym(0x2B, 0x00);  // no DAC
  for (std::uint8_t ch : {0, 1, 2, 4, 5, 6}) vgm.Ym(0x28, ch);
  if (sides.size() > 1) {
    // The Game Gear's stereo register, which the player honours: each PSG channel to its side.
    std::uint8_t stereo = 0;
    for (const TSide& s : sides) stereo |= static_cast<std::uint8_t>(1 << (PsgChannel(s) + (s.Index == 0 ? 4 : 0)));
    vgm.Stereo(stereo);
  }
  for (const TSide& s : sides) SetUp(vgm, s);
  // The player spaces the chip's writes one chip sample apart, so a key-on after more set-up
  // would sound later; a fixed lead, cut from what is returned, keys every job on at one time.
  vgm.Wait(TVoiceRender::kLeadSamples);
  // The second side of a pair keys on kPairGap frames after the first: six chip samples, two
  // steps of the chip's envelope clock. An SSG-EG envelope starts otherwise at another point
  // of the clock, and whether it sounds at all can turn on that.
  struct TKey {
    std::uint64_t At;
    bool On;
    const TSide* Side;
  };
  std::vector<TKey> keys;
  std::uint64_t end = 0;
  for (const TSide& s : sides) {
    const std::uint64_t on = &s == &sides.front() ? 0 : TVoiceRender::kPairGap;
    keys.push_back({on, true, &s});
    keys.push_back({on + s.Job->HoldSamples, false, &s});
    end = std::max(end, on + s.Job->HoldSamples + s.Job->ReleaseSamples);
  }
  // A side's own key-on comes before its key-off, whatever the other side does between.
  std::stable_sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) { return a.At < b.At; });
  std::uint64_t now = 0;
  for (const TKey& k : keys) {
    vgm.Wait(static_cast<std::uint32_t>(k.At - now));
    now = k.At;
    if (k.On)
      KeyOn(vgm, *k.Side);
    else
      KeyOff(vgm, *k.Side);
  }
  vgm.Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(end - now, 0xFFFFFFFFu)));
  return vgm.Finish();
}

}  // namespace

bool IsCarrier(std::uint8_t algorithm, std::size_t k) {
  switch (algorithm & 7) {
    case 4: return k == 1 || k == 3;
    case 5:
    case 6: return k != 0;
    case 7: return true;
    default: return k == 3;
  }
}

std::uint16_t TVoiceRender::FmPitch(double frequencyHz) {
  const double f = std::max(frequencyHz, 0.0);
  for (int block = 0; block < 8; ++block) {
    const double fnum = f * 144.0 * 1048576.0 / kYm2612Clock / std::ldexp(1.0, block - 1);
    if (fnum < 2047.5)
      return static_cast<std::uint16_t>(block << 11 | std::max(1L, std::lround(fnum)));
  }
  return static_cast<std::uint16_t>(7 << 11 | 2047);
}

std::vector<std::uint8_t> TVoiceRender::BuildVgm(const TVoiceRenderJob& job) {
  return BuildImage({TSide{&job, 0, false}});
}

std::vector<std::uint8_t> TVoiceRender::BuildPairVgm(const TVoiceRenderJob& left, const TVoiceRenderJob& right) {
  return BuildImage({TSide{&left, 0, true}, TSide{&right, 1, true}});
}

bool TVoiceRender::CanPair(const TVoiceRenderJob& a, const TVoiceRenderJob& b) {
  // The player mixes the PSG into both speakers whatever the Game Gear's stereo register says,
  // so only FM channels, panned apart, come out separately.
  return a.Kind == TVoiceRenderJob::TKind::kFm && b.Kind == TVoiceRenderJob::TKind::kFm && a.Lfo == b.Lfo;
}

namespace {

constexpr std::size_t kChunk = 4096;  // frames played at once, and a rendering's judged blocks

struct TGmeDeleter {
  void operator()(Music_Emu* emu) const { TGmeLibrary::Get().Delete(emu); }
};

// Plays an image and hands each block of stereo frames to take until take says no more.
void Play(const std::vector<std::uint8_t>& vgm, std::uint64_t frames,
          const std::function<bool(const short* stereo, std::size_t frames)>& take) {
  const auto fail = [](const char* why) {
    throw EVoxlaneError(std::string("the chip emulator could not play a voice for the SoundFont: ") + why);
  };
  const TGmeLibrary& gme = TGmeLibrary::Get();
  Music_Emu* raw = nullptr;
  if (gme_err_t e = gme.OpenData(vgm.data(), static_cast<long>(vgm.size()), &raw, static_cast<int>(TVoiceRender::kRate)))
    fail(e);
  if (!raw) fail("no player");
  const std::unique_ptr<Music_Emu, TGmeDeleter> emu(raw);
  // The held note starts at once: the player's skip over leading silence would cut an attack.
  gme.IgnoreSilence(emu.get(), 1);
  if (gme_err_t e = gme.StartTrack(emu.get(), 0)) fail(e);
  std::vector<short> stereo(2 * TVoiceRender::kLeadSamples);
  if (gme_err_t e = gme.Play(emu.get(), static_cast<int>(stereo.size()), stereo.data())) fail(e);
  stereo.resize(2 * kChunk);
  for (std::uint64_t done = 0; done < frames;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, frames - done));
    if (gme_err_t e = gme.Play(emu.get(), static_cast<int>(2 * n), stereo.data())) fail(e);
    done += n;
    if (!take(stereo.data(), n)) break;
  }
}

// Both speakers as one, the way a voice is heard when it plays on both.
void AppendMono(const short* stereo, std::size_t frames, std::vector<std::int16_t>& mono) {
  for (std::size_t i = 0; i < frames; ++i)
    mono.push_back(static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2));
}

std::size_t Cap(const TVoiceRenderJob& job) {
  const std::uint64_t wanted = std::uint64_t{job.HoldSamples} + job.ReleaseSamples;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, TVoiceRender::kMostSamples));
}

}  // namespace

std::vector<std::int16_t> TVoiceRender::Render(const TVoiceRenderJob& job, const TEnough& enough) {
  const std::size_t total = Cap(job);
  std::vector<std::int16_t> mono;
  mono.reserve(total);
  Play(BuildVgm(job), total, [&](const short* stereo, std::size_t frames) {
    AppendMono(stereo, frames, mono);
    return !(enough && mono.size() >= job.SettledAfter && enough(mono));
  });
  return mono;
}

std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> TVoiceRender::RenderPair(
    const TVoiceRenderJob& left, const TVoiceRenderJob& right, const TEnough& enoughLeft, const TEnough& enoughRight) {
  const std::array<const TVoiceRenderJob*, 2> jobs = {&left, &right};
  const std::array<const TEnough*, 2> enough = {&enoughLeft, &enoughRight};
  std::array<std::size_t, 2> total = {Cap(left), Cap(right)};
  std::array<std::vector<std::int16_t>, 2> out;
  std::array<bool, 2> done = {total[0] == 0, total[1] == 0};
  // The right side's sound starts kPairGap frames into the rendering; each side is judged at
  // the ends of its own blocks, as it would be alone.
  std::size_t skip = kPairGap;
  Play(BuildPairVgm(left, right), std::max(total[0], total[1] + kPairGap), [&](const short* stereo, std::size_t frames) {
    for (std::size_t s = 0; s < 2; ++s) {
      std::size_t i = 0;
      if (s == 1) {
        i = std::min(skip, frames);
        skip -= i;
      }
      while (!done[s] && i < frames) {
        const std::size_t blockEnd = (out[s].size() / kChunk + 1) * kChunk;
        const std::size_t n = std::min({frames - i, total[s] - out[s].size(), blockEnd - out[s].size()});
        for (std::size_t k = i; k < i + n; ++k) out[s].push_back(stereo[2 * k + s]);
        i += n;
        if (out[s].size() >= total[s])
          done[s] = true;
        else if (out[s].size() == blockEnd)
          done[s] = *enough[s] && out[s].size() >= jobs[s]->SettledAfter && (*enough[s])(out[s]);
      }
    }
    return !(done[0] && done[1]);
  });
  return {std::move(out[0]), std::move(out[1])};
}

double TVoiceRender::DacScale() {
  // A full-scale square of the DAC's lowest and highest bytes, on both speakers; its
  // swing, once the output filter has settled, against the swing of the same bytes as samples.
  constexpr std::uint32_t kHalfPeriod = 44, kPeriods = 100;
  constexpr std::size_t kSettled = 2000, kUntil = 8000;
  TVgmBuilder vgm;
  vgm.Ym(0x2B, 0x80);      // the DAC in place of channel 6
  vgm.YmHigh(0xB6, 0xC0);  // channel 6 on both speakers
  for (std::uint32_t p = 0; p < kPeriods; ++p) {
    vgm.Ym(0x2A, 0xFF);
    vgm.Wait(kHalfPeriod);
    vgm.Ym(0x2A, 0x00);
    vgm.Wait(kHalfPeriod);
  }
  std::vector<std::int16_t> mono;
  Play(vgm.Finish(), 2 * kHalfPeriod * kPeriods, [&](const short* stereo, std::size_t frames) {
    AppendMono(stereo, frames, mono);
    return true;
  });
  if (mono.size() < kUntil) return 1.0;
  const auto [low, high] = std::minmax_element(mono.begin() + kSettled, mono.begin() + kUntil);
  constexpr double kByteSwing = (0xFF - 0x80) * 256.0 - (0x00 - 0x80) * 256.0;
  return (static_cast<double>(*high) - static_cast<double>(*low)) / kByteSwing;
}
