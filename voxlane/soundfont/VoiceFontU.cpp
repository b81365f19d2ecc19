// The SoundFont of a song's own voices: a melodic preset for every program its MIDI file selects
#include "VoiceFontU.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>
#include <cmath>
#include <map>
#include <numeric>

#include "../chips/SndYM2612U.h"
#include "../common/FileIoU.h"
#include "../drums/DrumTrackU.h"
#include "SteadyFallU.h"
#include "ZoneVelocityU.h"

namespace {

constexpr std::uint8_t kDrumChannel = 9;
constexpr std::uint8_t kNoiseChannel = 15;
constexpr std::array<int, 16> kMulOctave = {-1, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
constexpr std::uint32_t kRate = TVoiceRender::kRate;
// Samples the players read around a loop, which must hold sound.
constexpr std::size_t kLoopMargin = 8;
// Sets of zones starting 1, 2, ... frames into an attack, at most.
constexpr std::size_t kMostRestrikeSets = 10;
// Controller 11 through the concave curve, from full to none (the players' default source).
constexpr std::uint16_t kExpressionSource = 0x058B;
constexpr std::uint16_t kInitialAttenuation = 48;
constexpr std::int16_t kChipExpressionAmount = 1440;
// Controller 10 through the concave curve, rising towards the right and towards the left.
constexpr std::uint16_t kPanRightSource = 0x048A;
constexpr std::uint16_t kPanLeftSource = 0x058A;
// The two curves add to 0.25 of this at the centre and to all of it at either side: 30 cB
// (3 dB) more at a side than at the centre.
constexpr std::int16_t kSidePanAmount = 40;
// The note's velocity, linear, rising.
constexpr std::uint16_t kVelocitySource = 0x0002;
// The velocity as the players' default attenuation takes it: concave, falling, unipolar.
constexpr std::uint16_t kDefaultVelocitySource = 0x0502;

// The fewest level steps (0.75 dB each) that keep carriers this far apart from swinging past
// one carrier's full swing together, where the chip clips a channel's sum.
unsigned UnclippedLevel(std::uint8_t algorithm, const std::array<std::uint8_t, 4>& spread) {
  double swing = 0.0;
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(algorithm, k)) swing += std::pow(10.0, -0.0375 * spread[k]);
  return swing <= 1.0 ? 0u : static_cast<unsigned>(std::ceil(20.0 * std::log10(swing) / 0.75 - 1e-9));
}

double KeyHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

std::int8_t CorrectionCents(double wantedHz, double playedHz) {
  if (wantedHz <= 0 || playedHz <= 0) return 0;
  return static_cast<std::int8_t>(std::clamp(std::lround(1200.0 * std::log2(wantedHz / playedHz)), -99L, 99L));
}

double FmPitchHz(std::uint16_t pitch) {
  const int block = pitch >> 11;
  return (pitch & 0x7FF) * TVoiceRender::kYm2612Clock / (144.0 * 1048576.0) * std::ldexp(1.0, block - 1);
}

// The chip's key code of an F-number (bits 0-10) and block (bits 11-13), which the key scale
// adds to an envelope's rates.
int KeyCode(std::uint16_t fmPitch) {
  const int block = fmPitch >> 11;
  const int fnum = fmPitch & 0x7FF;
  const int n4 = (fnum >> 10) & 1;
  const int n3 = n4 ? ((fnum >> 7) & 7) != 0 : ((fnum >> 7) & 7) == 7;
  return block << 2 | n4 << 1 | n3;
}

// An operator's envelope rate (0-63) from its register's base rate (2 x D1R, 4 x RR + 2, ...)
// with the key's scaling added by its key scale.
int ScaledRate(int base, const TFmOperator& op, int keyCode) {
  return std::min(63, base + (keyCode >> (3 - (op.Ks & 3))));
}

// How long the emulator's envelope takes over `steps` of its 1024 (96 dB) at a rate (0-63):
// (1 + (rate % 4) / 4) x 2^(rate / 4) / 2^12 steps per envelope cycle of three 144-clock samples.
double EnvelopeSeconds(int rate, double steps) {
  const double egHz = TVoiceRender::kYm2612Clock / 144.0 / 3.0;
  const double stepsPerCycle = (1.0 + (rate % 4) / 4.0) * std::ldexp(1.0, rate / 4 - 12);
  return steps / stepsPerCycle / egHz;
}

// The carriers that can be heard and carry a fifth of the voice's power or more: one far
// below the others moves the voice's level by under 1 dB whatever it does.
std::vector<std::size_t> HeardCarriers(const TFmVoice& voice) {
  double power = 0.0;
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(voice.Algorithm, k)) power += std::pow(10.0, -0.075 * (voice.Op[k].Tl & 127));
  std::vector<std::size_t> heard;
  for (std::size_t k = 0; k < 4; ++k) {
    const TFmOperator& op = voice.Op[k];
    if (!IsCarrier(voice.Algorithm, k) || (op.Ar & 31) == 0) continue;  // attack 0: never sounds
    if (std::pow(10.0, -0.075 * (op.Tl & 127)) < 0.2 * power) continue;
    heard.push_back(k);
  }
  return heard;
}

// An attack closes a sixteenth of the way to full level a step, and is over in about
// 16 x ln(1024) steps, where the two highest rates jump there at once.
double CarrierAttackSeconds(const TFmOperator& op, int keyCode) {
  const int attackRate = ScaledRate(2 * (op.Ar & 31), op, keyCode);
  return attackRate >= 62 ? 0.0 : EnvelopeSeconds(attackRate, 16.0 * std::log(1024.0));
}

// How long after the key-on a voice's level may still change: until every carrier's attack
// is over and its first decay has reached its sustain level. The sound can pause on the way
// (the modulators moving its power between partials), and a slow first decay after a slow
// attack can look like the steady second one, either of which a rendering judged by its sound
// alone takes for what follows; the second decay only goes on the same way. The modulators'
// own decays change the timbre too, but waiting for them as well cost 2-6 % more time for
// little gain.
double SettleSeconds(const TFmVoice& voice, std::uint16_t fmPitch) {
  const int keyCode = KeyCode(fmPitch);
  double longest = 0.0;
  for (const std::size_t k : HeardCarriers(voice)) {
    const TFmOperator& op = voice.Op[k];
    double decay = 0.0;  // first decay 0: holds its attack's level
    if ((op.D1r & 31) != 0) {
      const int level = (op.Sl & 15) == 15 ? 31 : op.Sl & 15;  // 3 dB a step, 15 the bottom
      decay = EnvelopeSeconds(ScaledRate(2 * (op.D1r & 31), op, keyCode), 32.0 * level);
    }
    longest = std::max(longest, CarrierAttackSeconds(op, keyCode) + decay);
  }
  return longest;
}

// How long the slowest heard carrier's attack takes from silence.
double AttackSeconds(const TFmVoice& voice, std::uint16_t fmPitch) {
  const int keyCode = KeyCode(fmPitch);
  double longest = 0.0;
  for (const std::size_t k : HeardCarriers(voice)) longest = std::max(longest, CarrierAttackSeconds(voice.Op[k], keyCode));
  return longest;
}

// About how long a rendering of the voice runs before it is judged enough: until every
// carrier has fallen 60 dB, holds (falling under 1.5 dB a second) or falls at a rate the
// font's envelope carries on, and at least until it has settled, plus the 0.4 s a held sound
// is judged over. It only pairs renderings of about one length.
double ExpectedSeconds(const TFmVoice& voice, std::uint16_t fmPitch, double settled, double most) {
  const int keyCode = KeyCode(fmPitch);
  double longest = settled;
  for (std::size_t k = 0; k < 4; ++k) {
    const TFmOperator& op = voice.Op[k];
    if (!IsCarrier(voice.Algorithm, k) || (op.Tl & 127) == 127) continue;
    const auto dbPerSecond = [&](int rate) {
      return rate == 0 ? 0.0 : 96.0 / EnvelopeSeconds(ScaledRate(2 * rate, op, keyCode), 1024.0);
    };
    const double first = dbPerSecond(op.D1r & 31), second = dbPerSecond(op.D2r & 31);
    const double sustain = 3.0 * ((op.Sl & 15) == 15 ? 31 : op.Sl & 15);
    double t = 0.0;
    const bool carriedOn = second >= TSteadyFall::kLeastDbPerSecond && second <= TSteadyFall::kMostDbPerSecond;
    if (first >= 1.5)
      t = sustain >= 60.0 ? 60.0 / first : sustain / first + (second >= 1.5 && !carriedOn ? (60.0 - sustain) / second : 0.0);
    longest = std::max(longest, t);
  }
  return std::min(most, longest + 0.4);
}

// Frame levels in dB of power, 1/60 s each.
std::vector<double> FrameLevels(const std::vector<std::int16_t>& pcm) {
  constexpr std::size_t kFrame = kRate / 60;
  std::vector<double> db;
  for (std::size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
    double sum = 0;
    for (std::size_t i = at; i < at + kFrame; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    db.push_back(10.0 * std::log10(sum / kFrame + 1e-9));
  }
  return db;
}

// A held note needs no more once it has settled (the last 0.2 s as loud as the 0.2 s before,
// or, where a carrier's second decay goes on falling, falling at one steady rate) or died
// away: the rest would only repeat, fall on the same way, or be silent.
bool HeldLongEnough(const std::vector<std::int16_t>& pcm, bool fallsOn) {
  constexpr std::size_t kFrames = 12;
  if (pcm.size() < kRate * 4 / 10) return false;
  const std::vector<double> db = FrameLevels(pcm);
  if (db.size() < 2 * kFrames) return false;
  const double peak = *std::max_element(db.begin(), db.end());
  double a = 0, b = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    a += db[db.size() - 2 * kFrames + i];
    b += db[db.size() - kFrames + i];
  }
  a /= kFrames;
  b /= kFrames;
  if (b < peak - 60.0) return true;
  if (b <= peak - 40.0) return false;
  // Settled, or falling at a rate the SoundFont's envelope goes on with.
  return std::abs(a - b) < 0.3 || (fallsOn && TSteadyFall::RateOf(db).has_value());
}

// Whether a voice's level keeps falling while its key is held: a sounding carrier with a
// second decay. Without one, a fall in the sound is the timbre changing, or the first decay
// on its way to a level it then holds.
bool FallsOn(const TFmVoice& voice) {
  for (std::size_t k = 0; k < 4; ++k)
    if (IsCarrier(voice.Algorithm, k) && (voice.Op[k].Tl & 127) != 127 && (voice.Op[k].D2r & 31) != 0) return true;
  return false;
}

// The noise held for a second at full level: its notes' velocities give each hit's level.
TVoiceRenderJob NoiseJob(std::uint8_t control = 0x04, std::uint16_t tone2 = 0) {
  TVoiceRenderJob job;
  job.Kind = TVoiceRenderJob::TKind::kPsgNoise;
  job.NoiseControl = control;
  job.NoiseTone2 = tone2;
  job.HoldSamples = kRate;
  return job;
}

// The noise never settles into a period: its sample loops whole, within the margins.
void RenderNoise(TSf2Sample& sample, const TVoiceRenderJob& job) {
  sample.Pcm = TVoiceRender::Render(job);
  sample.Loop = sample.Pcm.size() > 2 * kLoopMargin;
  sample.LoopStart = kLoopMargin;
  sample.LoopEnd = sample.Pcm.size() - kLoopMargin;
}

}  // namespace

std::vector<TFontProgram> TVoiceFont::ProgramsOf(const TSmf& smf) {
  std::array<int, 16> bank{};
  std::array<int, 16> program;
  program.fill(-1);
  std::map<std::pair<std::uint16_t, std::uint8_t>, TFontProgram> found;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> order;
  smf.ForEachChannelEvent([&](std::int32_t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const std::uint8_t ch = status & 0x0F;
    if (ch == kDrumChannel) return;
    const std::uint8_t kind = status & 0xF0;
    if (kind == 0xB0 && d1 == 0) bank[ch] = d2;
    if (kind == 0xC0) {
      program[ch] = d1;
      const std::pair<std::uint16_t, std::uint8_t> key{static_cast<std::uint16_t>(bank[ch]), d1};
      if (!found.contains(key)) {
        TFontProgram p;
        p.Bank = key.first;
        p.Program = d1;
        // The channels of the font's own FM notes.
        const bool ownChannel = (ch >= TFm3OperatorNotes::kFirstChannel && ch < TFm3OperatorNotes::kFirstChannel + 4) ||
                                ch == TUnnamedKeyNotes::kChannel;
        p.Source = ch < 6 || ownChannel ? TFontProgram::TSource::kFm
                 : ch == kNoiseChannel ? TFontProgram::TSource::kPsgNoise
                                       : TFontProgram::TSource::kPsgTone;
        found[key] = p;
        order.push_back(key);
      }
    }
    if (kind == 0x90 && d2 > 0 && program[ch] >= 0) {
      TFontProgram& p = found[{static_cast<std::uint16_t>(bank[ch]), static_cast<std::uint8_t>(program[ch])}];
      p.LowKey = std::min(p.LowKey, d1);
      p.HighKey = std::max(p.HighKey, d1);
    }
  });
  std::vector<TFontProgram> out;
  for (const auto& key : order) out.push_back(found[key]);
  return out;
}

int TVoiceFont::OctaveShift(const TFmVoice& voice) const {
  // The conversion names an FM note after its lowest multiplier unless extra mode writes the
  // bank's programs, which leaves the F-number's own pitch.
  if (Session.OptProgramChange && Session.ExtraMode) return 0;
  std::uint8_t m = 15;
  for (const TFmOperator& op : voice.Op) m = std::min<std::uint8_t>(m, op.Mul & 15);
  return kMulOctave[m];
}

std::vector<std::uint8_t> TVoiceFont::RootKeys(std::uint8_t low, std::uint8_t high) {
  if (low > high) return {60};
  const int span = high - low + 1;
  const int n = (span + 11) / 12;
  std::vector<std::uint8_t> roots;
  for (int i = 0; i < n; ++i) {
    const int from = low + i * span / n;
    const int to = low + (i + 1) * span / n - 1;
    roots.push_back(static_cast<std::uint8_t>((from + to + 1) / 2));
  }
  return roots;
}

// The chip's release: attenuation climbs 1024 steps (96 dB) at the rate 4 x RR + 2 plus the
// key's scaling (at most 63). The emulator, which the samples come from, moves it
// (1 + (rate % 4) / 4) x 2^(rate / 4) / 2^12 steps per envelope cycle of three 144-clock
// samples: the rate's time halves every four rates, from 236 s for 96 dB at rate 0 (a test
// holds this to the emulator's own release). A SoundFont release runs to 100 dB, so the
// 96 dB time is stretched by 100/96 and written as 1200 x log2(seconds).
std::int16_t TVoiceFont::ReleaseTimecents(const TFmVoice& voice, std::uint16_t fmPitch) {
  const int keyCode = KeyCode(fmPitch);
  double longest = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!IsCarrier(voice.Algorithm, k)) continue;
    const TFmOperator& op = voice.Op[k];
    const int rate = ScaledRate(4 * (op.Rr & 15) + 2, op, keyCode);
    longest = std::max(longest, EnvelopeSeconds(rate, 1024.0));
  }
  return Sf2Timecents(std::max(longest, 0.001) * 100.0 / 96.0);
}

std::optional<TSf2Fall> ShapeSample(TSf2Sample& sample, double periodSamples, bool fallsOn) {
  std::vector<std::int16_t>& pcm = sample.Pcm;
  constexpr std::size_t kFrame = kRate / 60;
  if (pcm.size() < 4 * kFrame) return std::nullopt;
  const std::vector<double> db = FrameLevels(pcm);
  const double peak = *std::max_element(db.begin(), db.end());
  const double last = db.back();
  if (peak < 0.0) return std::nullopt;  // silence: nothing to shape
  if (last < peak - 40.0 || last < 10.0) {
    // Dies away: keep the decay up to where it is 60 dB down, then a short fade.
    std::size_t end = db.size();
    while (end > 1 && db[end - 1] < peak - 60.0) --end;
    pcm.resize(std::min(pcm.size(), end * kFrame));
    const std::size_t fade = std::min<std::size_t>(pcm.size(), kRate / 200);
    for (std::size_t i = 0; i < fade; ++i) {
      std::int16_t& v = pcm[pcm.size() - fade + i];
      v = static_cast<std::int16_t>(v * static_cast<double>(fade - i) / static_cast<double>(fade));
    }
    sample.Loop = false;
    return std::nullopt;
  }
  // Holds: loop whole periods from a rising zero crossing near the end, the count chosen so
  // that the loop's length in samples is nearest to whole periods. The loop lies within the
  // rendering: a longer one left the sample unlooped, silent once it had played.
  const double period = std::max(periodSamples, 1.0);
  const double longest = std::min(0.5 * kRate, static_cast<double>(pcm.size()) - 2.0 * kLoopMargin - 1.0);
  std::size_t bestLength = 0;
  double bestError = 2.0;
  for (int k = 1; k * period <= longest; ++k) {
    const double len = k * period;
    if (len < 0.1 * kRate && (k + 1) * period <= longest) continue;
    const double error = std::abs(len - std::round(len));
    if (error < bestError - 1e-9) {
      bestError = error;
      bestLength = static_cast<std::size_t>(std::lround(len));
    }
  }
  if (bestLength == 0 || bestLength + 2 * kLoopMargin >= pcm.size()) return std::nullopt;
  std::size_t start = pcm.size() - kLoopMargin - bestLength;
  for (std::size_t s = start; s > kLoopMargin && s + kFrame > start; --s)
    if (pcm[s - 1] < 0 && pcm[s] >= 0) {
      start = s;
      break;
    }
  sample.Loop = true;
  sample.LoopStart = start;
  sample.LoopEnd = start + bestLength;
  pcm.resize(sample.LoopEnd + kLoopMargin);
  // A steady fall is left to the envelope from the loop on; the loop itself then holds.
  const std::optional<double> fall = fallsOn ? TSteadyFall::RateOf(db) : std::nullopt;
  if (!fall) return std::nullopt;
  TSteadyFall::Level(pcm, start, *fall, kRate);
  return TSteadyFall::EnvelopeOf(start, *fall, kRate);
}

TSf2 TVoiceFont::Build(const std::vector<TFontProgram>& programs,
                       std::map<std::uint8_t, std::vector<std::uint8_t>>* zoneRoots,
                       std::map<std::uint8_t, TRestrikeZones>* restrikes) const {
  // Every sample is planned first, so the renderings, which are nearly all the time, can
  // run side by side; the file is then put together in the planned order.
  struct TPlanned {
    TVoiceRenderJob Job;
    TSf2Sample Sample;
    TSf2Tuning Tuning;
    double Period = 0.0;
    double Expected = 0.0;  // seconds the rendering is likely to run
    bool FallsOn = false;   // a second decay the envelope carries on
    double AttackSamples = 0.0;  // how long its slowest carrier's attack takes
    double ChipReleaseDbPerSecond = 0.0;  // its release as the chip's own release rates give it
  };
  std::vector<TPlanned> planned;
  std::vector<TSf2Instrument> instruments;
  std::vector<bool> fmInstrument;
  std::vector<bool> velocityZones;
  std::vector<bool> restrikeZones;
  std::vector<double> gains;  // dB each instrument plays above its expression
  std::vector<TSf2Preset> presets;
  std::uint64_t mostBytes = 0;
  for (const TFontProgram& p : programs) {
    const TFmVoice* voice = nullptr;
    TFmPlayExtras extras;
    // Channel 3's operators in the special mode, each a voice of its own, and the chip's
    // voices at keys the MIDI file cannot name: both named by the F-number's own pitch.
    const bool fm = p.Source == TFontProgram::TSource::kFm;
    const bool operatorVoice = fm && p.Bank == TFm3OperatorNotes::kBank;
    const bool unnamedVoice = fm && p.Bank == TUnnamedKeyNotes::kBank;
    if (operatorVoice || unnamedVoice) {
      const TKeptFmVoice* kept = operatorVoice ? Operators.Voice(p.Program) : Unnamed.Voice(p.Program);
      if (!kept) continue;
      voice = &kept->Voice;
      extras = kept->Extras;
    } else if (fm) {
      for (const TKeptFmVoice& kept : Session.FmVoices)
        if (kept.Voice.Program == p.Program) {
          voice = &kept.Voice;
          extras = kept.Extras;
        }
      // A voice captured before the driver wrote it would give a silent sample; the notes
      // play what the chip held while they sounded.
      if (const TKeptFmVoice* heard = voice ? Heard.For(p.Program) : nullptr) {
        voice = &heard->Voice;
        extras = heard->Extras;
      } else if (const TKeptFmVoice* chip = voice ? Heard.ChipVoiceFor(p.Program) : nullptr) {
        voice = &chip->Voice;
        extras = chip->Extras;
      }
      if (!voice) continue;  // not a voice of this conversion's own bank
    }
    std::vector<std::uint8_t> roots =
        p.Source == TFontProgram::TSource::kPsgNoise ? std::vector<std::uint8_t>{60} : RootKeys(p.LowKey, p.HighKey);
    // The FM channels' notes choose a zone by velocity, so that a legato slide stays on the
    // sample it started: a player moves a held voice to the new key only inside its zone. The
    // PSG's notes stay on their keys' zones: by velocity the corpus played worse.
    const bool mainFm = p.Bank == 0 && !operatorVoice && !unnamedVoice && p.Source == TFontProgram::TSource::kFm;
    // A note struck while the last still rings attacks from the level it is at, and plays from
    // inside the sample (TRestrikeZones); an attack of under two frames is there at once.
    const bool restrikes = mainFm && voice &&
                           AttackSeconds(ClampToChipRanges(*voice), TVoiceRender::FmPitch(KeyHz(roots[roots.size() / 2]))) >= 2.0 / 60.0;
    const bool byVelocity = mainFm && (roots.size() > 1 || restrikes);
    if (byVelocity && zoneRoots) (*zoneRoots)[p.Program] = roots;
    const std::size_t perRoot = std::min<std::size_t>(static_cast<std::size_t>(kMostSeconds * kRate),
                                                      kMostVoiceBytes / 2 / roots.size() - TSf2::kSampleGap);
    const std::string kind = operatorVoice                                 ? "fm3 op"
                           : unnamedVoice                                  ? "fm key"
                           : p.Source == TFontProgram::TSource::kFm        ? "fm"
                           : p.Source == TFontProgram::TSource::kPsgTone ? "psg"
                                                                          : "noise";
    TSf2Instrument instrument;
    instrument.Name = kind + " " + std::to_string(p.Program);
    // The carriers as far apart as the program's notes have them, the loudest at level 0 or as
    // far below it as keeps their sum from clipping (the chip clips a channel's sum where the
    // song's own quieter levels do not), but never below the program's loudest note, which
    // clips as the chip does. The expression takes the notes' heard level, which the sample
    // then plays above by its own. The key scales are the chip's: the bank clears them.
    TFmVoice played = voice ? *voice : TFmVoice{};
    double gainDb = 0.0;
    if (voice && !operatorVoice) {
      // A voice taken from the chip holds its own levels and key scales.
      const TCarrierSpread carriers =
          unnamedVoice ? CarrierSpreadOf(played.Algorithm, {played.Op[0].Tl, played.Op[1].Tl, played.Op[2].Tl, played.Op[3].Tl})
                       : TCarrierSpread{Heard.CarrierSpread(p.Program), Heard.LoudestLevel(p.Program)};
      const std::array<std::uint8_t, 4>& spread = carriers.Spread;
      const unsigned loudest = carriers.Loudest;
      const unsigned base = std::min<unsigned>(loudest, UnclippedLevel(played.Algorithm, spread));
      for (std::size_t k = 0; k < 4; ++k)
        if (IsCarrier(played.Algorithm, k)) played.Op[k].Tl = static_cast<std::uint8_t>(std::min(127u, spread[k] + base));
      gainDb = 0.75 * (TSndYM2612::HeardCarrierLevel(played.Algorithm, spread) + base);
      if (!unnamedVoice) {
        const std::array<std::uint8_t, 4> keyScales = Heard.KeyScales(p.Program);
        for (std::size_t k = 0; k < 4; ++k) played.Op[k].Ks = keyScales[k];
      }
    }
    for (std::size_t r = 0; r < roots.size(); ++r) {
      const std::uint8_t root = roots[r];
      TPlanned plan;
      TVoiceRenderJob& job = plan.Job;
      job.HoldSamples = static_cast<std::uint32_t>(perRoot);
      TSf2Sample& sample = plan.Sample;
      TSf2Tuning& tuning = plan.Tuning;
      sample.Name = kind + " " + std::to_string(p.Program) + " k" + std::to_string(root);
      sample.RootKey = root;
      sample.Rate = kRate;
      if (p.Source == TFontProgram::TSource::kFm) {
        job.Kind = TVoiceRenderJob::TKind::kFm;
        job.Voice = played;
        std::copy(std::begin(extras.SsgEg), std::end(extras.SsgEg), job.SsgEg.begin());
        job.AmsFms = extras.AmsFms;
        // Without the LFO's enable bit the sensitivities are not heard; jobs that agree on
        // the LFO can share an image.
        job.Lfo = (extras.Lfo & 8) && extras.AmsFms ? extras.Lfo : 0;
        // The font's own notes are named by the F-number's own pitch.
        const double chipHz = KeyHz(root) * std::ldexp(1.0, operatorVoice || unnamedVoice ? 0 : -OctaveShift(*voice));
        job.FrequencyHz = chipHz;
        const std::uint16_t pitch = TVoiceRender::FmPitch(chipHz);
        const double played = FmPitchHz(pitch);
        tuning.Correction = CorrectionCents(chipHz, played);
        // Two periods of the channel's pitch hold every multiplier, the half one included.
        plan.Period = 2.0 * kRate / played;
        const TFmVoice chipVoice = ClampToChipRanges(job.Voice);
        tuning.ReleaseTimecents = ReleaseTimecents(chipVoice, pitch);
        const double settled = std::min(static_cast<double>(job.HoldSamples), SettleSeconds(chipVoice, pitch) * kRate);
        job.SettledAfter = static_cast<std::uint32_t>(settled);
        plan.FallsOn = FallsOn(chipVoice);
        plan.AttackSamples = AttackSeconds(chipVoice, pitch) * kRate;
        if (mainFm) {
          // The bank lifts a carrier's release rate below 7 to 7; the chip's note fades at its own.
          TFmVoice released = chipVoice;
          const std::array<std::uint8_t, 4> rates = Heard.ReleaseRates(p.Program);
          for (std::size_t k = 0; k < 4; ++k)
            if (IsCarrier(released.Algorithm, k) && released.Op[k].Rr == 7 && rates[k] < 7) released.Op[k].Rr = rates[k];
          plan.ChipReleaseDbPerSecond = 100.0 / Sf2Seconds(ReleaseTimecents(released, pitch));
        }
        plan.Expected = ExpectedSeconds(chipVoice, pitch, settled / kRate, static_cast<double>(job.HoldSamples) / kRate);
      } else if (p.Source == TFontProgram::TSource::kPsgTone) {
        job.Kind = TVoiceRenderJob::TKind::kPsgTone;
        job.FrequencyHz = KeyHz(root);
        const double n = std::clamp(std::round(TVoiceRender::kSn76489Clock / 32.0 / job.FrequencyHz), 1.0, 1023.0);
        const double played = TVoiceRender::kSn76489Clock / 32.0 / n;
        tuning.Correction = CorrectionCents(job.FrequencyHz, played);
        plan.Period = kRate / played;
      } else {
        job = NoiseJob();
      }
      mostBytes += 2 * (std::uint64_t{job.HoldSamples} + TSf2::kSampleGap);
      TSf2Zone zone;
      if (byVelocity) {
        zone.VelocityLow = zone.VelocityHigh = ZoneVelocity(r);
      } else {
        zone.KeyLow = r == 0 ? 0 : static_cast<std::uint8_t>((roots[r - 1] + root) / 2 + 1);
        zone.KeyHigh = r + 1 == roots.size() ? 127 : static_cast<std::uint8_t>((root + roots[r + 1]) / 2);
      }
      zone.Sample = planned.size();
      instrument.Zones.push_back(zone);
      planned.push_back(std::move(plan));
    }
    presets.push_back({Sf2Ascii(Title.substr(0, 10)) + " " + kind + " " + std::to_string(p.Program), p.Bank, p.Program,
                       instruments.size()});
    instruments.push_back(std::move(instrument));
    fmInstrument.push_back(p.Source == TFontProgram::TSource::kFm);
    velocityZones.push_back(byVelocity);
    restrikeZones.push_back(restrikes);
    gains.push_back(gainDb);
  }
  if (mostBytes > kMostFileBytes)
    throw EVoxlaneError("the SoundFont of the song's voices would pass 256 MiB; nothing was written");

  // FM jobs render two at a time, one on each speaker: the emulator's time is nearly all its
  // own, whatever it plays. A pair plays as long as its longer side, so jobs of about one
  // length go together.
  std::vector<std::size_t> byLength(planned.size());
  std::iota(byLength.begin(), byLength.end(), std::size_t{0});
  std::stable_sort(byLength.begin(), byLength.end(),
                   [&](std::size_t a, std::size_t b) { return planned[a].Expected < planned[b].Expected; });
  std::vector<std::pair<std::size_t, std::size_t>> units;  // second == first: alone
  for (std::size_t n = 0, waiting = planned.size(); n < planned.size(); ++n) {
    const std::size_t i = byLength[n];
    if (waiting < planned.size() && TVoiceRender::CanPair(planned[waiting].Job, planned[i].Job)) {
      units.emplace_back(waiting, i);
      waiting = planned.size();
    } else if (planned[i].Job.Kind == TVoiceRenderJob::TKind::kFm && waiting == planned.size()) {
      waiting = i;
    } else {
      units.emplace_back(i, i);
    }
    if (n + 1 == planned.size() && waiting < planned.size()) units.emplace_back(waiting, waiting);
  }
  const auto enoughFor = [](const TPlanned& plan) -> TVoiceRender::TEnough {
    return [fallsOn = plan.FallsOn](const std::vector<std::int16_t>& pcm) { return HeldLongEnough(pcm, fallsOn); };
  };
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(units.size());
  const auto work = [&] {
    for (std::size_t u = next++; u < units.size(); u = next++) {
      try {
        const auto [first, second] = units[u];
        TPlanned& plan = planned[first];
        if (first != second) {
          TPlanned& other = planned[second];
          auto [left, right] = TVoiceRender::RenderPair(plan.Job, other.Job, enoughFor(plan), enoughFor(other));
          plan.Sample.Pcm = std::move(left);
          other.Sample.Pcm = std::move(right);
          plan.Tuning.Fall = ShapeSample(plan.Sample, plan.Period, plan.FallsOn);
          other.Tuning.Fall = ShapeSample(other.Sample, other.Period, other.FallsOn);
        } else if (plan.Job.Kind == TVoiceRenderJob::TKind::kPsgNoise) {
          RenderNoise(plan.Sample, plan.Job);
        } else {
          plan.Sample.Pcm = TVoiceRender::Render(plan.Job, enoughFor(plan));
          plan.Tuning.Fall = ShapeSample(plan.Sample, plan.Period, plan.FallsOn);
        }
      } catch (...) {
        failures[u] = std::current_exception();
      }
    }
  };
  const unsigned threads = std::clamp<unsigned>(Threads, 1, 64);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads && t < units.size(); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);

  // A note struck again at once plays its sample from the point of its attack at the level
  // the chip's envelope is at.
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    if (!restrikeZones[i]) continue;
    std::vector<TSf2Zone>& zones = instruments[i].Zones;
    const std::size_t n = zones.size();
    double attack = 0.0;
    for (const TSf2Zone& z : zones) attack = std::max(attack, planned[z.Sample].AttackSamples);
    // The sets cover the whole attack, a frame apart or as far as ten of them need.
    const auto attackFrames = static_cast<std::size_t>(attack / (kRate / 60));
    const std::size_t step = std::max<std::size_t>(1, (attackFrames + kMostRestrikeSets - 1) / kMostRestrikeSets);
    const std::size_t sets = std::min(kMostRestrikeSets, attackFrames / step);
    if (sets == 0) continue;
    TRestrikeZones curves;
    curves.Sets = sets;
    curves.Step = step;
    for (const TSf2Zone& z : zones) {
      const std::vector<double> db = FrameLevels(planned[z.Sample].Sample.Pcm);
      const std::optional<std::int16_t> release = planned[z.Sample].Tuning.ReleaseTimecents;
      curves.Zones.push_back({{db.begin(), db.end()},
                              release ? 100.0 / Sf2Seconds(*release) : 1000.0,
                              planned[z.Sample].ChipReleaseDbPerSecond});
    }
    for (std::size_t j = 1; j <= sets; ++j)
      for (std::size_t r = 0; r < n; ++r) {
        TSf2Zone again = zones[r];
        again.VelocityLow = again.VelocityHigh = ZoneVelocity(j * n + r);
        const TSf2Sample& sample = planned[again.Sample].Sample;
        again.StartOffset = static_cast<std::uint32_t>(std::min<std::size_t>(j * step * (kRate / 60), sample.Pcm.empty() ? 0 : sample.Pcm.size() - 1));
        zones.push_back(again);
      }
    if (restrikes) (*restrikes)[presets[i].Program] = std::move(curves);
  }

  TSf2 sf2;
  sf2.BankName = Sf2Ascii(Title);
  for (TPlanned& plan : planned) sf2.AddSample(std::move(plan.Sample), plan.Tuning);
  // The MIDI file's expression follows a carrier's total level at 0.25 dB a step, which the
  // players' default curve (960 cB over the concave expression curve) plays as 0.5 dB; 1440
  // gives the chip's own 0.75 dB a step.
  const TSf2Modulator chipExpression{kExpressionSource, kInitialAttenuation, kChipExpressionAmount, 0, 0};
  // The chip sends a channel to the left, the right or both speakers at full level, so one
  // sent to a side alone is 3 dB down (in power) on a channel in the middle; the players pan
  // at constant power, which keeps a side as loud as the middle. The FM channels are the ones
  // the chip pans (the PSG plays in the middle, as the MIDI file has it).
  const TSf2Modulator panRight{kPanRightSource, kInitialAttenuation, kSidePanAmount, 0, 0};
  const TSf2Modulator panLeft{kPanLeftSource, kInitialAttenuation, kSidePanAmount, 0, 0};
  // The PSG's expression already follows the players' curve (its 2 dB steps written as 1 dB
  // of the squared curve), so its instruments keep the default.
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    std::vector<TSf2Modulator> mods;
    if (fmInstrument[i]) mods = {chipExpression, panRight, panLeft, TReleaseCuts::Modulator()};
    // The notes are struck at full velocity (or their zone's), so a modulator from the
    // velocity takes back a constant part of the expression's attenuation; the players stop
    // at none.
    const auto gainAt = [&](double velocity) {
      return TSf2Modulator{kVelocitySource, kInitialAttenuation,
                           static_cast<std::int16_t>(-std::min(std::lround(10.0 * gains[i] * 128.0 / velocity), 1440L)), 0, 0};
    };
    if (velocityZones[i]) {
      // The velocity names the zone, not a level: the default curve is set to nothing, and
      // each zone takes back its gain at its own velocity.
      mods.push_back({kDefaultVelocitySource, kInitialAttenuation, 0, 0, 0});
      if (gains[i] > 0.0)
        for (TSf2Zone& z : instruments[i].Zones) z.Modulators.push_back(gainAt(z.VelocityLow));
    } else if (gains[i] > 0.0) {
      mods.push_back(gainAt(127.0));
    }
    sf2.AddInstrument(std::move(instruments[i]), mods);
  }
  for (TSf2Preset& pr : presets) sf2.AddPreset(std::move(pr));
  return sf2;
}

std::vector<TSf2Sample> TVoiceFont::NoiseSounds(const TNoiseDrums& noise) {
  std::vector<TSf2Sample> out;
  for (const auto& [key, setting] : noise.KeySettings()) {
    // As the noise channel's own preset holds it, at this key's setting.
    TSf2Sample s;
    RenderNoise(s, NoiseJob(setting.Control, setting.Tone2));
    s.Rate = kRate;
    s.RootKey = key;
    out.push_back(std::move(s));
  }
  return out;
}

TVoiceFont::TVoiceFont(const TStateConv& session, std::string title, TDrumTrack* drums)
    : Session(session), Title(std::move(title)), Drums(drums) {
  // The kit plays each DAC sound's one sample for all its hits, and the noise's sounds too.
  if (Drums) {
    Drums->Dac.EndBelowSampleDb = kHitBelowSampleDb;
    Drums->KitPlaysNoise = true;
  }
  // Without the drums the noise plays as the font's own notes.
  NoiseNotes.Plays = !Drums;
}

void TVoiceFont::Finish(TSmf& smf, std::uint32_t endTick, TConversionImages& images) {
  if (Drums) Drums->Finish(smf, endTick, images);
  Operators.AddTo(smf, static_cast<std::int32_t>(endTick));
  Unnamed.AddTo(smf, static_cast<std::int32_t>(endTick));
  std::map<std::uint8_t, std::vector<std::uint8_t>> zoneRoots;
  std::map<std::uint8_t, TRestrikeZones> restrikes;
  TSf2 sf2 = Build(ProgramsOf(smf), &zoneRoots, &restrikes);
  // Players give every channel bank 0, program 0 until the file says otherwise; where the
  // song's programs lie in another bank, that pair plays its first voice rather than
  // nothing, so no channel starts without a preset.
  const bool startPreset = std::any_of(sf2.Presets.begin(), sf2.Presets.end(),
                                       [](const TSf2Preset& p) { return p.Bank == 0 && p.Program == 0; });
  if (!sf2.Presets.empty() && !startPreset) {
    TSf2Preset first = sf2.Presets.front();
    if (first.Bank == 0 && zoneRoots.contains(first.Program)) zoneRoots[0] = zoneRoots[first.Program];
    if (first.Bank == 0 && restrikes.contains(first.Program)) restrikes[0] = restrikes[first.Program];
    first.Bank = 0;
    first.Program = 0;
    sf2.AddPreset(first);
  }
  const auto frameSeconds = [](std::int64_t tick) { return static_cast<double>(tick) / 60.0; };
  const TReleaseCuts cuts = TReleaseCuts::Find(smf, static_cast<std::int32_t>(endTick));
  StrikeZonesByVelocity(smf, zoneRoots, restrikes,
                        TicksAreFrames ? std::function<double(std::int64_t)>(frameSeconds) : nullptr, &cuts);
  cuts.Put(smf);
  if (Drums) {
    // The kit holds the DAC's bytes at full scale; the voices beside it are as loud as the
    // emulator plays them, and it plays the DAC quieter than that.
    const double scale = Drums->Dac.Groups.empty() ? 1.0 : TVoiceRender::DacScale();
    sf2.Append(Drums->BuildKit(scale, NoiseSounds(Drums->Noise)));
  }
  NoiseNotes.AddTo(smf, endTick);
  if (!NoiseNotes.Noise.Notes.empty()) sf2.Append(TNoiseNotes::Preset(NoiseSounds(NoiseNotes.Noise), Title));
  if (sf2.SampleBytes() > kMostFileBytes)
    throw EVoxlaneError("the SoundFont of the song's voices would pass 256 MiB; nothing was written");
  images.Sf2 = sf2.BuildImage();
}
