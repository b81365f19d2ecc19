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
  void Psg(std::uint8_t data) { Bytes.insert(Bytes.end(), {0x50, data}); }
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

void BuildFm(TVgmBuilder& vgm, const TVoiceRenderJob& job) {
  const TFmVoice v = ClampToChipRanges(job.Voice);
  SilencePsg(vgm);
  vgm.Ym(0x22, 0x00);  // no LFO
  vgm.Ym(0x27, 0x00);  // channel 3 in its normal mode
  vgm.Ym(0x2B, 0x00);  // no DAC
  for (std::uint8_t ch : {0, 1, 2, 4, 5, 6}) vgm.Ym(0x28, ch);
  for (std::size_t k = 0; k < 4; ++k) {
    const TFmOperator& op = v.Op[k];
    const std::uint8_t o = kOperatorOffset[k];
    vgm.Ym(static_cast<std::uint8_t>(0x30 + o), static_cast<std::uint8_t>(op.Dt << 4 | op.Mul));
    vgm.Ym(static_cast<std::uint8_t>(0x40 + o), IsCarrier(v.Algorithm, k) ? 0 : op.Tl);
    vgm.Ym(static_cast<std::uint8_t>(0x50 + o), static_cast<std::uint8_t>(op.Ks << 6 | op.Ar));
    vgm.Ym(static_cast<std::uint8_t>(0x60 + o), static_cast<std::uint8_t>(op.Am << 7 | op.D1r));
    vgm.Ym(static_cast<std::uint8_t>(0x70 + o), op.D2r);
    vgm.Ym(static_cast<std::uint8_t>(0x80 + o), static_cast<std::uint8_t>(op.Sl << 4 | op.Rr));
    vgm.Ym(static_cast<std::uint8_t>(0x90 + o), 0x00);  // no SSG-EG: the voice record holds none
  }
  vgm.Ym(0xB0, static_cast<std::uint8_t>(v.Feedback << 3 | v.Algorithm));
  vgm.Ym(0xB4, 0xC0);  // both speakers
  const std::uint16_t pitch = TVoiceRender::FmPitch(job.FrequencyHz);
  vgm.Ym(0xA4, static_cast<std::uint8_t>(pitch >> 8));
  vgm.Ym(0xA0, static_cast<std::uint8_t>(pitch));
  vgm.Ym(0x28, 0xF0);
  vgm.Wait(job.HoldSamples);
  vgm.Ym(0x28, 0x00);
  vgm.Wait(job.ReleaseSamples);
}

void BuildPsg(TVgmBuilder& vgm, const TVoiceRenderJob& job) {
  SilencePsg(vgm);
  if (job.Kind == TVoiceRenderJob::TKind::kPsgTone) {
    const double period = TVoiceRender::kSn76489Clock / 32.0 / std::max(job.FrequencyHz, 1.0);
    const auto n = static_cast<std::uint16_t>(std::clamp(std::lround(period), 1L, 1023L));
    vgm.Psg(static_cast<std::uint8_t>(0x80 | (n & 0x0F)));
    vgm.Psg(static_cast<std::uint8_t>((n >> 4) & 0x3F));
    vgm.Psg(0x90);
  } else {
    vgm.Psg(0xE4);  // white noise at the fastest fixed shift rate
    vgm.Psg(0xF0);
  }
  vgm.Wait(job.HoldSamples);
  SilencePsg(vgm);
  vgm.Wait(job.ReleaseSamples);
}

struct TGmeDeleter {
  void operator()(Music_Emu* emu) const { TGmeLibrary::Get().Delete(emu); }
};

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
  TVgmBuilder vgm;
  if (job.Kind == TVoiceRenderJob::TKind::kFm)
    BuildFm(vgm, job);
  else
    BuildPsg(vgm, job);
  return vgm.Finish();
}

std::vector<std::int16_t> TVoiceRender::Render(const TVoiceRenderJob& job,
                                               const std::function<bool(const std::vector<std::int16_t>&)>& enough) {
  const std::vector<std::uint8_t> vgm = BuildVgm(job);
  const auto fail = [](const char* why) {
    throw EVoxlaneError(std::string("the chip emulator could not play a voice for the SoundFont: ") + why);
  };
  const TGmeLibrary& gme = TGmeLibrary::Get();
  Music_Emu* raw = nullptr;
  if (gme_err_t e = gme.OpenData(vgm.data(), static_cast<long>(vgm.size()), &raw, static_cast<int>(kRate))) fail(e);
  if (!raw) fail("no player");
  const std::unique_ptr<Music_Emu, TGmeDeleter> emu(raw);
  // The held note starts at once: the player's skip over leading silence would cut an attack.
  gme.IgnoreSilence(emu.get(), 1);
  if (gme_err_t e = gme.StartTrack(emu.get(), 0)) fail(e);

  const std::uint64_t wanted = std::uint64_t{job.HoldSamples} + job.ReleaseSamples;
  const auto total = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kMostSamples));
  std::vector<std::int16_t> mono;
  mono.reserve(total);
  constexpr std::size_t kChunk = 4096;  // frames
  std::vector<short> stereo(2 * kChunk);
  while (mono.size() < total) {
    const std::size_t frames = std::min(kChunk, total - mono.size());
    if (gme_err_t e = gme.Play(emu.get(), static_cast<int>(2 * frames), stereo.data())) fail(e);
    for (std::size_t i = 0; i < frames; ++i)
      mono.push_back(static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2));
    if (enough && enough(mono)) break;
  }
  return mono;
}
