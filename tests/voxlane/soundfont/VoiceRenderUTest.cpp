// Voices played by libgme from VGM images built in memory: pitch, bounds and the image itself
#include "soundfont/VoiceRenderU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// The frequency between lowHz and highHz (1 Hz steps) where the sound's spectrum peaks.
double PeakHz(const std::vector<std::int16_t>& pcm, double lowHz, double highHz) {
  const std::size_t n = std::min<std::size_t>(pcm.size(), 16384);
  const std::size_t from = pcm.size() - n;  // the settled end, past the attack
  double best = 0, bestHz = 0;
  for (double f = lowHz; f <= highHz; f += 1.0) {
    const double w = 2 * std::numbers::pi * f / TVoiceRender::kRate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
      re += pcm[from + i] * std::cos(w * static_cast<double>(i));
      im += pcm[from + i] * std::sin(w * static_cast<double>(i));
    }
    const double power = re * re + im * im;
    if (power > best) {
      best = power;
      bestHz = f;
    }
  }
  return bestHz;
}

// Four carriers with one multiplier and a held full level: a plain tone at pitch x multiplier.
TFmVoice Organ(std::uint8_t mul) {
  TFmVoice v;
  v.Algorithm = 7;
  for (TFmOperator& op : v.Op) {
    op.Ar = 31;
    op.Rr = 15;
    op.Mul = mul;
  }
  return v;
}

}  // namespace

TEST(VoiceRender, FmPitchMatchesTheChipsFormula) {
  // F-number 644 in block 4 is 261.72 Hz on a 7670428 Hz chip.
  // F-number 644 in block 4 is 261.72 Hz on a 7670428 Hz chip; the same pitch comes out with
  // the F-number doubled a block lower, which is finer.
  EXPECT_EQ(TVoiceRender::FmPitch(261.72), (3 << 11) | 1288);
  // Low pitches stay in block 0, high ones in block 7, both with a usable F-number.
  EXPECT_EQ(TVoiceRender::FmPitch(20.0) >> 11, 0);
  EXPECT_EQ(TVoiceRender::FmPitch(4000.0) >> 11, 7);
  EXPECT_LE(TVoiceRender::FmPitch(1e9) & 0x7FF, 2047);
}

TEST(VoiceRender, TheImageIsAWholeVgmFile) {
  TVoiceRenderJob job;
  job.Voice = Organ(1);
  job.HoldSamples = 100000;
  job.ReleaseSamples = 5000;
  const std::vector<std::uint8_t> vgm = TVoiceRender::BuildVgm(job);
  ASSERT_GT(vgm.size(), 0x40u);
  EXPECT_EQ(std::string(vgm.begin(), vgm.begin() + 4), "Vgm ");
  const auto at32 = [&](std::size_t p) {
    return std::uint32_t{vgm[p]} | std::uint32_t{vgm[p + 1]} << 8 | std::uint32_t{vgm[p + 2]} << 16 |
           std::uint32_t{vgm[p + 3]} << 24;
  };
  EXPECT_EQ(at32(0x04), vgm.size() - 4);
  EXPECT_EQ(at32(0x18), 105000u + TVoiceRender::kLeadSamples);  // every wait counted
  EXPECT_EQ(at32(0x2C), 7670428u);
  EXPECT_EQ(vgm.back(), 0x66);
}

TEST(VoiceRender, ARenderedVoicePeaksAtItsPitchTimesItsMultiplier) {
  struct TCase {
    std::uint8_t Mul;
    double Hz;
    double Expected;
  };
  for (const TCase c : {TCase{1, 440.0, 440.0}, TCase{2, 220.0, 440.0}, TCase{1, 130.81, 130.81}, TCase{3, 200.0, 600.0}}) {
    SCOPED_TRACE(testing::Message() << "mul " << int{c.Mul} << " at " << c.Hz);
    TVoiceRenderJob job;
    job.Voice = Organ(c.Mul);
    job.FrequencyHz = c.Hz;
    job.HoldSamples = 22050;
    const std::vector<std::int16_t> pcm = TVoiceRender::Render(job);
    ASSERT_EQ(pcm.size(), 22050u);
    EXPECT_NEAR(PeakHz(pcm, 60, 2000), c.Expected, c.Expected * 0.01);
  }
}

TEST(VoiceRender, APsgToneIsASquareAtItsPitch) {
  TVoiceRenderJob job;
  job.Kind = TVoiceRenderJob::TKind::kPsgTone;
  job.FrequencyHz = 440.0;
  job.HoldSamples = 22050;
  const std::vector<std::int16_t> pcm = TVoiceRender::Render(job);
  EXPECT_NEAR(PeakHz(pcm, 100, 2000), 440.0, 3.0);
  // A square: most samples near one of two levels, half the time each.
  std::size_t high = 0;
  for (std::int16_t v : pcm) high += v > 0;
  EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(pcm.size()), 0.5, 0.1);
}

TEST(VoiceRender, NoRenderingRunsPastItsCap) {
  TVoiceRenderJob job;
  job.Kind = TVoiceRenderJob::TKind::kPsgNoise;
  job.HoldSamples = 0xFFFFFFFFu;
  job.ReleaseSamples = 0xFFFFFFFFu;
  EXPECT_EQ(TVoiceRender::Render(job, [](const std::vector<std::int16_t>& pcm) { return pcm.size() >= 10000; }).size(),
            4096u * 3);
  job.HoldSamples = TVoiceRender::kMostSamples + 5;
  job.ReleaseSamples = 0;
  EXPECT_EQ(TVoiceRender::Render(job).size(), TVoiceRender::kMostSamples);
}

TEST(VoiceRender, NoRenderingIsJudgedEnoughBeforeItHasSettled) {
  // Whatever enough says, a rendering runs to the job's SettledAfter (in whole blocks of 4096
  // frames), on each side of a pair by its own.
  const auto always = [](const std::vector<std::int16_t>&) { return true; };
  TVoiceRenderJob a;
  a.Voice = Organ(1);
  a.HoldSamples = 44100;
  a.SettledAfter = 20000;
  EXPECT_EQ(TVoiceRender::Render(a, always).size(), 4096u * 5);
  TVoiceRenderJob b = a;
  b.SettledAfter = 0;
  const auto [left, right] = TVoiceRender::RenderPair(a, b, always, always);
  EXPECT_EQ(left.size(), 4096u * 5);
  EXPECT_EQ(right.size(), 4096u);
}

TEST(VoiceRender, FmAndPsgKeepTheConsolesBalance) {
  // The chips' own levels, not each voice brought to full scale: one carrier at full level and
  // a PSG channel at full volume come out as loud as the emulator makes them, both audible.
  TFmVoice one = Organ(1);
  one.Algorithm = 0;
  TVoiceRenderJob fm;
  fm.Voice = one;
  fm.HoldSamples = 22050;
  TVoiceRenderJob psg = fm;
  psg.Kind = TVoiceRenderJob::TKind::kPsgTone;
  const auto rms = [](const std::vector<std::int16_t>& pcm) {
    double s = 0;
    for (std::int16_t v : pcm) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(pcm.size()));
  };
  const double a = rms(TVoiceRender::Render(fm)), b = rms(TVoiceRender::Render(psg));
  EXPECT_GT(a, 500.0);
  EXPECT_GT(b, 500.0);
  EXPECT_LT(a, 32767.0);
  EXPECT_LT(b, 32767.0);
}

TEST(VoiceRender, EachSideOfAPairIsTheJobRenderedAlone) {
  TFmVoice bell = Organ(3);
  bell.Algorithm = 4;
  bell.Feedback = 5;
  for (TFmOperator& op : bell.Op) op.D1r = 9, op.Sl = 6, op.D2r = 3;
  bell.Op[0].Tl = 30;
  bell.Op[2].Tl = 40;
  const auto job = [](TVoiceRenderJob::TKind kind, const TFmVoice& voice, double hz, std::uint32_t hold,
                      std::uint32_t release) {
    TVoiceRenderJob j;
    j.Kind = kind;
    j.Voice = voice;
    j.FrequencyHz = hz;
    j.HoldSamples = hold;
    j.ReleaseSamples = release;
    return j;
  };
  using K = TVoiceRenderJob::TKind;
  struct TCase {
    TVoiceRenderJob Left, Right;
  };
  TFmVoice high = Organ(1);
  high.Algorithm = 2;
  high.Op[3].Mul = 15;
  // A voice whose only carrier's SSG-EG envelope (alternating, no first decay) sounds or stays
  // silent by the point of the chip's envelope clock its key-on meets.
  TFmVoice flip = Organ(1);
  flip.Algorithm = 3;
  flip.Feedback = 7;
  for (std::size_t k = 0; k < 3; ++k) flip.Op[k] = {.Ar = 31, .Tl = std::uint8_t(k == 2 ? 9 : 120)};
  flip.Op[3] = {.Ar = 19, .D2r = 16, .Rr = 15, .Sl = 3, .Ks = 1, .Mul = 1};
  TVoiceRenderJob flipping = job(K::kFm, flip, 330.0, 12000, 0);
  flipping.SsgEg = {0, 0, 0, 10};
  const TCase cases[] = {
      {job(K::kFm, Organ(1), 440.0, 20000, 3000), job(K::kFm, bell, 97.0, 9000, 20000)},
      {job(K::kFm, high, 2500.0, 15000, 0), job(K::kFm, bell, 1200.0, 15000, 0)},
      {job(K::kFm, bell, 200.0, 12000, 0), flipping},
  };
  // Each side stops where it would alone, whichever of the two asks for more.
  const auto enough = [](const std::vector<std::int16_t>& pcm) { return pcm.size() >= 12000; };
  const auto worst = [](const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    int w = a.size() == b.size() ? 0 : 1 << 16;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) w = std::max(w, std::abs(a[i] - b[i]));
    return w;
  };
  const auto rms = [](const std::vector<std::int16_t>& pcm) {
    double s = 0;
    for (std::int16_t v : pcm) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(pcm.size()));
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(&c - cases);
    const auto [left, right] = TVoiceRender::RenderPair(c.Left, c.Right, enough, enough);
    // The left is the job alone, to the mono mix's rounding.
    EXPECT_LE(worst(left, TVoiceRender::Render(c.Left, enough)), 1);
    // The right is keyed on two steps of the chip's envelope clock later, where its envelope
    // starts as it does alone: the same sound, whatever plays on the left.
    const std::vector<std::int16_t> alone = TVoiceRender::Render(c.Right, enough);
    ASSERT_EQ(right.size(), alone.size());
    EXPECT_GT(rms(right), 100.0);
    EXPECT_NEAR(rms(right), rms(alone), 0.01 * rms(alone));
    const TCase& next = cases[(static_cast<std::size_t>(&c - cases) + 1) % std::size(cases)];
    EXPECT_EQ(worst(right, TVoiceRender::RenderPair(next.Left, c.Right, enough, enough).second), 0);
  }
  // The player mixes the PSG into both speakers: PSG jobs render alone.
  const auto tone = job(K::kPsgTone, {}, 440.0, 100, 0);
  EXPECT_FALSE(TVoiceRender::CanPair(tone, cases[0].Left));
  EXPECT_FALSE(TVoiceRender::CanPair(cases[0].Left, job(K::kPsgNoise, {}, 0, 100, 0)));
  EXPECT_TRUE(TVoiceRender::CanPair(cases[0].Left, cases[1].Right));
}

// The DAC takes channel 6's place at about the channel's own full scale, so a DAC byte
// swinging over its whole range plays about as loud as one carrier at full level (libgme's
// core puts it some 2.7 dB above a full-level sine); the scale brings DAC sounds to that
// level beside the rendered voices, not to the bytes' own full scale, 9 dB above.
TEST(VoiceRender, TheDacScaleMakesAFullScaleDacAboutAsLoudAsACarrierAtFullLevel) {
  TFmVoice sine = Organ(1);
  for (std::size_t k = 0; k < 3; ++k) sine.Op[k].Tl = 127;  // one carrier sounding: a sine
  TVoiceRenderJob job;
  job.Voice = sine;
  job.FrequencyHz = 440.0;
  job.HoldSamples = 8192;
  const std::vector<std::int16_t> pcm = TVoiceRender::Render(job);
  const auto [low, high] = std::minmax_element(pcm.begin() + 4096, pcm.end());
  const double carrierSwing = static_cast<double>(*high) - static_cast<double>(*low);
  const double dacSwing = TVoiceRender::DacScale() * 65280.0;
  EXPECT_NEAR(20 * std::log10(dacSwing / carrierSwing), 0.0, 3.5)
      << "carrier " << carrierSwing << ", DAC " << dacSwing;
}
