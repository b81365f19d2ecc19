// One chip voice played by a real chip emulator (libgme) from a VGM image built in memory
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "../writers/FmVoiceU.h"

// Whether operator k (0-3, in the chip's numbering) is a carrier under an algorithm: the
// operators heard directly, at full level in a rendered voice.
bool IsCarrier(std::uint8_t algorithm, std::size_t k);

// What to play and for how long; the output is mono at kRate.
struct TVoiceRenderJob {
  enum class TKind : std::uint8_t { kFm, kPsgTone, kPsgNoise };
  TKind Kind = TKind::kFm;
  TFmVoice Voice;              // for kFm
  std::array<std::uint8_t, 4> SsgEg{};  // for kFm: each operator's SSG-EG (register 0x9x)
  std::uint8_t AmsFms = 0;     // for kFm: the channel's LFO sensitivity (register 0xB4's low bits)
  std::uint8_t Lfo = 0;        // for kFm: the LFO (register 0x22)
  double FrequencyHz = 261.63; // the chip's pitch: F-number/block or tone period from it
  // For kPsgNoise: the noise control (bit 2 white, bits 0-1 the shift rate, 3: tone 2's), and
  // tone 2's period for rate 3 (tone 2 itself stays silent).
  std::uint8_t NoiseControl = 0x04;
  std::uint16_t NoiseTone2 = 0;
  std::uint32_t HoldSamples = 44100;     // key held this long, all of it returned
  std::uint32_t ReleaseSamples = 0;      // then keyed off and played on, returned as well
  // The sound may still change this long after the key-on (an envelope on its way to its
  // sustain level can pause on the way), so a rendering is not judged enough before it.
  std::uint32_t SettledAfter = 0;
};

class TVoiceRender {
 public:
  static constexpr std::uint32_t kRate = 44100;
  static constexpr double kYm2612Clock = 7670428.0;
  static constexpr double kSn76489Clock = 3579545.0;
  // No rendering is longer than this, whatever a job asks.
  static constexpr std::uint32_t kMostSamples = 12 * kRate;
  // Silence before every key-on, which the returned sound leaves out.
  static constexpr std::uint32_t kLeadSamples = 256;
  // How much later a pair's right side keys on than its left, which its returned sound
  // leaves out too.
  static constexpr std::uint32_t kPairGap = 5;

  // The VGM file that plays the job: one YM2612 channel (or PSG tone 1, or the noise) set up,
  // keyed on, held, keyed off.
  static std::vector<std::uint8_t> BuildVgm(const TVoiceRenderJob& job);
  // Two jobs in one file, the first on the left speaker alone, the second on the right.
  static std::vector<std::uint8_t> BuildPairVgm(const TVoiceRenderJob& left, const TVoiceRenderJob& right);
  // Whether two jobs can share one rendering.
  static bool CanPair(const TVoiceRenderJob& a, const TVoiceRenderJob& b);

  using TEnough = std::function<bool(const std::vector<std::int16_t>&)>;
  // Plays the job through libgme; throws EVoxlaneError when libgme cannot open or play it.
  // enough, when given, is asked after every block whether the sound so far suffices.
  static std::vector<std::int16_t> Render(const TVoiceRenderJob& job, const TEnough& enough = {});
  // Two jobs that CanPair in one rendering, each side as Render gives it alone (within the
  // emulator's rounding). The emulator's cost is nearly all its own, whatever it plays, so
  // this halves the time of two renderings. Each side is judged by its own enough.
  static std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> RenderPair(
      const TVoiceRenderJob& left, const TVoiceRenderJob& right, const TEnough& enoughLeft = {},
      const TEnough& enoughRight = {});
  // How loud the emulator plays the DAC against the full scale of its bytes as 16-bit
  // samples ((byte - 128) x 256): the factor that puts DAC sounds beside rendered voices at
  // the chip's own balance. Throws EVoxlaneError as Render does.
  static double DacScale();
  // The YM2612 F-number (bits 0-10) and block (bits 11-13) nearest to a frequency.
  static std::uint16_t FmPitch(double frequencyHz);
};
