// The DAC byte stream cut into drum hits, the hits grouped by sound, and a GM key per group
#include "DacDrumsU.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double kFramesPerSecond = 60.0;
constexpr std::size_t kQuietFrameBytes = 5;  // a frame with fewer DAC bytes is silence
constexpr double kWindowMs = 4.0;            // short-time energy window
constexpr std::size_t kAttackWindows = 3;     // an attack rises within this many windows
constexpr double kDefaultRate = 8000.0;      // when no frame says otherwise
constexpr double kCompareRate = 8000.0;      // the grouping compares sounds at about this rate

double Signed(std::uint8_t b) { return static_cast<double>(b) - 128.0; }

// Pearson correlation of a against b shifted by lag, best over lags -reach..reach.
double BestCorrelation(const std::vector<double>& a, const std::vector<double>& b, int reach) {
  double best = -1.0;
  const std::size_t na = a.size(), nb = b.size();
  for (int lag = -reach; lag <= reach; ++lag) {
    const std::size_t ia = lag < 0 ? static_cast<std::size_t>(-lag) : 0;
    const std::size_t ib = lag > 0 ? static_cast<std::size_t>(lag) : 0;
    if (ia >= na || ib >= nb) continue;
    const std::size_t n = std::min(na - ia, nb - ib);
    if (n < 8) continue;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = a[ia + i];
      const double y = b[ib + i];
      sa += x;
      sb += y;
      saa += x * x;
      sbb += y * y;
      sab += x * y;
    }
    const double dn = static_cast<double>(n);
    const double va = saa - sa * sa / dn;
    const double vb = sbb - sb * sb / dn;
    if (va <= 1e-9 || vb <= 1e-9) continue;
    best = std::max(best, (sab - sa * sb / dn) / std::sqrt(va * vb));
  }
  return best;
}

// Keys tried after a sound's own choice is taken: its relatives first.
const std::vector<std::uint8_t>& Relatives(std::uint8_t note) {
  static const std::vector<std::uint8_t> kKick = {35}, kSnare = {40, 37}, kHat = {44, 46},
                                         kCrash = {57, 55, 52}, kLowTom = {41, 43}, kMidTom = {48},
                                         kHighTom = {48, 43}, kNone = {};
  switch (note) {
    case 36: return kKick;
    case 38: return kSnare;
    case 42: return kHat;
    case 49: return kCrash;
    case 45: return kLowTom;
    case 47: return kMidTom;
    case 50: return kHighTom;
    default: return kNone;
  }
}

}  // namespace

void TDacDrums::EndFrame(std::uint32_t tick) {
  FrameStarts.push_back(Bytes.size());
  FrameTicks.push_back(tick);
}

std::size_t TDacDrums::FrameOf(std::size_t byte) const {
  const auto it = std::upper_bound(FrameStarts.begin(), FrameStarts.end(), byte);
  return static_cast<std::size_t>(it - FrameStarts.begin()) - 1;
}

std::uint32_t TDacDrums::TickOf(std::size_t byte) const {
  // A frame's writes reach the file at the tick where the frame ends, the chip's other
  // channels and the noise drums alike; a byte lies as far into the frame after that tick
  // as it lies into its own, so the hits keep time with the notes they play with.
  const std::size_t f = FrameOf(byte);
  if (f + 1 >= FrameStarts.size()) return FrameTicks[f];  // bytes after the last frame's end
  const std::size_t at = ForDrumTrack ? f + 1 : f;
  const std::uint32_t t0 = FrameTicks[at];
  if (at + 1 >= FrameStarts.size()) return t0;
  const std::size_t count = FrameStarts[f + 1] - FrameStarts[f];
  const std::uint32_t t1 = FrameTicks[at + 1];
  if (count == 0 || t1 <= t0) return t0;
  return t0 + static_cast<std::uint32_t>(static_cast<double>(byte - FrameStarts[f]) / static_cast<double>(count) *
                                         (t1 - t0));
}

double TDacDrums::RateAt(std::size_t firstFrame, std::size_t lastFrame) const {
  std::vector<std::size_t> counts;
  for (std::size_t f = firstFrame; f <= lastFrame && f + 1 < FrameStarts.size(); ++f) {
    const std::size_t c = FrameStarts[f + 1] - FrameStarts[f];
    if (c >= kQuietFrameBytes) counts.push_back(c);
  }
  // A hit's first and last frames are often part silence; whole frames inside it say more.
  if (counts.size() < 3) return TypicalRate;
  std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(counts.size() / 2), counts.end());
  return static_cast<double>(counts[counts.size() / 2]) * kFramesPerSecond;
}

void TDacDrums::Analyse(std::uint32_t endTick) {
  Hits.clear();
  Groups.clear();
  if (FrameStarts.back() != Bytes.size() || FrameTicks.back() < endTick) EndFrame(std::max(endTick, FrameTicks.back()));
  {
    std::vector<std::size_t> counts;
    for (std::size_t f = 0; f + 1 < FrameStarts.size(); ++f) {
      const std::size_t c = FrameStarts[f + 1] - FrameStarts[f];
      if (c >= kQuietFrameBytes) counts.push_back(c);
    }
    TypicalRate = kDefaultRate;
    if (!counts.empty()) {
      std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(counts.size() / 2), counts.end());
      TypicalRate = static_cast<double>(counts[counts.size() / 2]) * kFramesPerSecond;
    }
  }
  FindHits();
  GroupHits();
  std::vector<bool> taken(128, false);
  for (std::uint8_t k : KeysTaken)
    if (k < taken.size()) taken[k] = true;
  for (TDacDrumGroup& g : Groups) {
    Measure(g);
    g.Note = ChooseNote(g, taken);
    taken[g.Note] = true;
  }
  for (TDacDrumHit& h : Hits) {
    // A hit in the song's last frame lands where that frame ends, the song's end; it still
    // sounds within the song.
    if (ForDrumTrack && endTick > 0) h.StartTick = std::min(h.StartTick, endTick - 1);
    h.EndTick = std::min(std::max(h.EndTick, h.StartTick + 1), std::max(endTick, h.StartTick + 1));
  }
}

void TDacDrums::FindHits() {
  const std::size_t n = Bytes.size();
  const std::size_t window = std::max<std::size_t>(8, static_cast<std::size_t>(TypicalRate * kWindowMs / 1000.0));
  const std::size_t windows = (n + window - 1) / window;
  if (windows == 0) return;

  // Windows that follow a silent frame start with no history: the DAC rose out of silence.
  // The byte at which it rose: a window's bytes before it are the last sound's tail, played
  // frames earlier.
  std::vector<bool> afterGap(windows + 1, false);
  std::vector<std::size_t> resumesAt(windows + 1, 0);
  for (std::size_t f = 0; f + 1 < FrameStarts.size(); ++f)
    if (FrameStarts[f + 1] - FrameStarts[f] < kQuietFrameBytes) {
      const std::size_t w = std::min(FrameStarts[f + 1] / window, windows);
      afterGap[w] = true;
      resumesAt[w] = std::max(resumesAt[w], FrameStarts[f + 1]);
    }

  // Energy is measured from the level the DAC rests at, the median byte (the most common
  // one may be a clipped peak): a kick's first milliseconds are a slow swing away from it,
  // which a window's own mean would hide.
  std::array<std::size_t, 256> histogram{};
  for (std::uint8_t b : Bytes) ++histogram[b];
  std::size_t below = 0, median = 0;
  while (median < 255 && (below + histogram[median]) * 2 < n) below += histogram[median++];
  const double idle = Signed(static_cast<std::uint8_t>(median));
  std::vector<double> energy(windows);
  for (std::size_t w = 0; w < windows; ++w) {
    const std::size_t a = w * window, b = std::min(n, a + window);
    double ss = 0;
    for (std::size_t i = a; i < b; ++i) {
      const double v = Signed(Bytes[i]) - idle;
      ss += v * v;
    }
    energy[w] = ss / static_cast<double>(b - a);
  }

  const double floor = kSilenceRms * kSilenceRms;
  const double rise = std::pow(10.0, kOnsetRiseDb / 10.0);
  const std::size_t history = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(TypicalRate * kHistoryMs / 1000.0 / window)));
  const std::size_t refractory = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(TypicalRate * kRefractoryMs / 1000.0 / window)));
  const std::size_t longest = static_cast<std::size_t>(TypicalRate * kLongestHitMs / 1000.0);

  const std::size_t quietEnd = std::max<std::size_t>(window, static_cast<std::size_t>(TypicalRate * kQuietEndMs / 1000.0));

  std::size_t historyStart = 0;  // first window the history may look at
  bool open = false;
  std::size_t quietFrom = windows;  // first window of the open hit's quiet run; windows: none
  std::size_t lastOnset = 0;
  // A sound longer than the longest hit goes on as the next hit where the DAC still plays it
  // at the cut (window w), rather than falling silent there.
  const auto goOn = [&](std::size_t w) {
    TDacDrumHit h;
    h.Start = Hits.back().End;
    h.End = n;
    Hits.push_back(h);
    open = true;
    quietFrom = windows;
    lastOnset = w;
  };
  for (std::size_t w = 0; w < windows; ++w) {
    if (afterGap[w]) historyStart = w;
    const std::size_t from = w >= history ? std::max(historyStart, w - history) : historyStart;
    double before = 0;
    for (std::size_t k = from; k < w; ++k) before += energy[k];
    before = w > from ? before / static_cast<double>(w - from) : 0.0;
    // A sample's attack may rise over a few windows, none of which stands out enough from
    // the one before; against the level before the whole attack it does.
    std::size_t searchFrom = w;
    if (w >= historyStart + kAttackWindows + 1) {
      const std::size_t end = w - kAttackWindows;
      const std::size_t start = end >= history ? std::max(historyStart, end - history) : historyStart;
      double earlier = 0;
      for (std::size_t k = start; k < end; ++k) earlier += energy[k];
      earlier /= static_cast<double>(end - start);
      if (energy[w] < rise * before && energy[w] >= rise * earlier) {
        before = earlier;
        // Never back into the window of the last onset: a hit starts after the one before.
        searchFrom = Hits.empty() ? end : std::max(end, lastOnset + 1);
      }
    }

    const bool loud = energy[w] >= floor;
    if (ForDrumTrack && open && afterGap[w] && resumesAt[w] > Hits.back().Start) {
      // The DAC stopped: the sound ended with the last byte before the pause, not where
      // the bytes that follow it begin.
      Hits.back().End = std::min(resumesAt[w], Hits.back().Start + longest);
      open = false;
    }
    if (open && !ForDrumTrack && (!loud || w * window >= Hits.back().Start + longest)) {
      // The sound fell silent or ran too long: its note ends here.
      Hits.back().End = std::min(w * window, Hits.back().Start + longest);
      open = false;
      if (loud) goOn(w);
    }
    if (open) {
      // A sample's tail may flicker about the idle level for a while, and sounds all that
      // time: the sound has ended only once it stays quiet.
      if (loud)
        quietFrom = windows;
      else if (quietFrom == windows)
        quietFrom = w;
      if (quietFrom < windows && (w + 1 - quietFrom) * window >= quietEnd) {
        Hits.back().End = std::min(quietFrom * window, Hits.back().Start + longest);
        open = false;
      } else if (w * window >= Hits.back().Start + longest) {
        Hits.back().End = Hits.back().Start + longest;
        open = false;
        if (ForDrumTrack && loud) goOn(w);
      }
    }
    if (loud && energy[w] >= rise * before && (Hits.empty() || w >= lastOnset + refractory)) {
      // Where in the window the new sound begins: the first byte that leaves the level before.
      const double level = idle;
      const double threshold = std::max(3.0 * std::sqrt(before), 3.0);
      std::size_t start = std::max(searchFrom * window, afterGap[w] ? resumesAt[w] : 0);
      const std::size_t b = std::min(n, (w + 1) * window);
      for (std::size_t i = start; i < b; ++i)
        if (std::abs(Signed(Bytes[i]) - level) > threshold) {
          start = i;
          break;
        }
      if (open) Hits.back().End = start;
      TDacDrumHit h;
      h.Start = start;
      h.End = n;
      Hits.push_back(h);
      open = true;
      quietFrom = windows;
      lastOnset = w;
    }
  }
  if (open) Hits.back().End = std::min(n, Hits.back().Start + longest);
  // A blip shorter than two windows (8 ms) is a click, not a drum.
  std::erase_if(Hits, [&](const TDacDrumHit& h) { return h.End - h.Start < 2 * window; });

  for (TDacDrumHit& h : Hits) {
    h.End = std::max(h.End, std::min(n, h.Start + 1));
    h.StartTick = TickOf(h.Start);
    h.EndTick = TickOf(h.End - 1) + 1;
    int peak = 0;
    for (std::size_t i = h.Start; i < h.End; ++i) peak = std::max(peak, std::abs(static_cast<int>(Bytes[i]) - 128));
    h.Peak = static_cast<std::uint8_t>(peak);
    h.RateHz = RateAt(FrameOf(h.Start), FrameOf(h.End - 1));
  }
}

void TDacDrums::GroupHits() {
  // Sounds are compared at about 8 kHz: the same sample at 44 kHz costs no more, and box
  // averages smooth over the byte or two by which two starts of one sample may differ.
  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(TypicalRate / kCompareRate)));
  const std::size_t window = std::max<std::size_t>(8, static_cast<std::size_t>(TypicalRate * kWindowMs / 1000.0));
  // Starts found inside one energy window may lie up to a window apart.
  const int reach = static_cast<int>(window / step / 2 + 4);
  auto segment = [&](const TDacDrumHit& h) {
    const std::size_t len = std::min(h.End - h.Start, static_cast<std::size_t>(h.RateHz * kCompareMs / 1000.0) + 1);
    std::vector<double> out;
    out.reserve(len / step + 1);
    for (std::size_t a = 0; a + step <= len; a += step) {
      double sum = 0;
      for (std::size_t i = 0; i < step; ++i) sum += Bytes[h.Start + a + i];
      out.push_back(sum / static_cast<double>(step));
    }
    return out;
  };
  std::vector<std::vector<double>> firsts;
  for (std::size_t k = 0; k < Hits.size(); ++k) {
    TDacDrumHit& h = Hits[k];
    const std::vector<double> mine = segment(h);
    double best = -2.0;
    std::size_t bestGroup = 0;
    for (std::size_t g = 0; g < Groups.size(); ++g) {
      const TDacDrumHit& r = Hits[Groups[g].First];
      // A sample played at another rate is another sound: a driver may pitch one sample
      // a tone or two apart, as toms. Rates within a quarter tone, or a byte and a half a
      // frame (what a frame's count may jitter by), are one.
      const double apart = ForDrumTrack ? std::max(kSameRate * std::max(r.RateHz, h.RateHz), 1.5 * kFramesPerSecond)
                                        : 0.1 * std::max(r.RateHz, h.RateHz);
      if (std::abs(r.RateHz - h.RateHz) > apart) continue;
      const double c = BestCorrelation(mine, firsts[g], reach);
      if (c > best) {
        best = c;
        bestGroup = g;
      }
    }
    if (best >= kSameSound || (Groups.size() >= kMostGroups && best > -2.0)) {
      h.Group = bestGroup;
    } else {
      h.Group = Groups.size();
      TDacDrumGroup g;
      g.First = k;
      g.Sound = k;
      Groups.push_back(g);
      firsts.push_back(mine);
    }
  }
  // A group's first hit may have been cut short by the next one; its longest holds the most
  // of the sample, and the kit plays that.
  for (std::size_t k = 0; k < Hits.size() && ForDrumTrack; ++k) {
    TDacDrumGroup& g = Groups[Hits[k].Group];
    if (Hits[k].End - Hits[k].Start > Hits[g.Sound].End - Hits[g.Sound].Start) g.Sound = k;
  }
}

void TDacDrums::Measure(TDacDrumGroup& g) const {
  const TDacDrumHit& h = Hits[g.First];
  const std::size_t n = h.End - h.Start;
  const std::uint8_t* x = &Bytes[h.Start];
  const double rate = h.RateHz;
  double m = 0;
  for (std::size_t i = 0; i < n; ++i) m += Signed(x[i]);
  m /= static_cast<double>(std::max<std::size_t>(n, 1));
  double sx = 0, sd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = Signed(x[i]) - m;
    sx += v * v;
    if (i > 0) {
      const double d = static_cast<double>(x[i]) - static_cast<double>(x[i - 1]);
      sd += d * d;
    }
  }
  // The rms of the slope over the rms of the signal is the rms frequency of the spectrum.
  g.CentroidHz = sx > 0 ? rate / (2.0 * std::numbers::pi) * std::sqrt(sd / sx) : 0.0;

  // Decay: 5 ms windows, from the start to the first window after the loudest one that lies
  // 20 dB (a tenth in rms) below it.
  const std::size_t win = std::max<std::size_t>(4, static_cast<std::size_t>(rate * 0.005));
  std::vector<double> env;
  for (std::size_t a = 0; a < n; a += win) {
    const std::size_t b = std::min(n, a + win);
    double e = 0;
    for (std::size_t i = a; i < b; ++i) e += (Signed(x[i]) - m) * (Signed(x[i]) - m);
    env.push_back(std::sqrt(e / static_cast<double>(b - a)));
  }
  const std::size_t loudest = static_cast<std::size_t>(std::max_element(env.begin(), env.end()) - env.begin());
  std::size_t quiet = env.size();
  for (std::size_t w = loudest; w < env.size(); ++w)
    if (env[w] < env[loudest] / 10.0) {
      quiet = w;
      break;
    }
  g.DecayMs = static_cast<double>(std::min(n, quiet * win)) * 1000.0 / rate;

  // Tonality: the best normalised autocorrelation at periods of 50-800 Hz in the first 60 ms,
  // looked at about 8 kHz so the work stays small whatever the rate.
  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate / kCompareRate)));
  const double slowRate = rate / static_cast<double>(step);
  std::vector<double> y;
  for (std::size_t a = 0; a + step <= std::min(n, static_cast<std::size_t>(rate * 0.060)); a += step) {
    double sum = 0;
    for (std::size_t i = 0; i < step; ++i) sum += Signed(x[a + i]) - m;
    y.push_back(sum / static_cast<double>(step));
  }
  const std::size_t span = y.size();
  const std::size_t minLag = std::max<std::size_t>(2, static_cast<std::size_t>(slowRate / 800.0));
  const std::size_t maxLag = std::min(span / 2, static_cast<std::size_t>(slowRate / 50.0));
  g.Tonality = 0.0;
  g.PitchHz = 0.0;
  // Only a peak after the autocorrelation has first fallen below zero is a period; before
  // that it merely says the sound is dull.
  bool crossed = false;
  for (std::size_t lag = 1; lag <= maxLag; ++lag) {
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i + lag < span; ++i) {
      sab += y[i] * y[i + lag];
      saa += y[i] * y[i];
      sbb += y[i + lag] * y[i + lag];
    }
    if (saa <= 0 || sbb <= 0) continue;
    const double r = sab / std::sqrt(saa * sbb);
    if (r < 0) crossed = true;
    if (crossed && lag >= minLag && r > g.Tonality) {
      g.Tonality = r;
      g.PitchHz = slowRate / static_cast<double>(lag);
    }
  }
}

std::uint8_t TDacDrums::ChooseNote(const TDacDrumGroup& g, const std::vector<bool>& taken) {
  std::uint8_t wanted;
  const bool tonal = g.Tonality >= 0.6;
  if (g.CentroidHz < 400.0 && g.DecayMs < 400.0) {
    wanted = 36;  // low and short: kick
  } else if (g.CentroidHz >= 3000.0) {
    wanted = g.DecayMs < 200.0 ? 42 : 49;  // high: closed hat when short, crash when long
  } else if (tonal) {
    wanted = g.PitchHz < 120.0 ? 45 : g.PitchHz < 200.0 ? 47 : 50;  // toms by pitch
  } else if (g.CentroidHz >= 400.0) {
    wanted = 38;  // mid and noisy: snare
  } else {
    wanted = 39;
  }
  std::vector<std::uint8_t> order = {wanted};
  const std::vector<std::uint8_t>& rel = Relatives(wanted);
  order.insert(order.end(), rel.begin(), rel.end());
  order.push_back(39);
  for (std::uint8_t k = 40; k <= 81; ++k) order.push_back(k);
  for (std::uint8_t k = 35; k >= 27; --k) order.push_back(k);
  for (std::uint8_t k = 82; k <= 87; ++k) order.push_back(k);
  for (std::uint8_t k : order)
    if (k < taken.size() && !taken[k]) return k;
  return wanted;
}

std::vector<TDrumNote> TDacDrums::Notes() const {
  std::vector<TDrumNote> out;
  out.reserve(Hits.size());
  for (const TDacDrumHit& h : Hits) {
    // The kit's sample already plays at the level of its hit; a player scales a sample by
    // the square of velocity / 127 (a SoundFont's default velocity curve), so a hit that
    // peaks at x times its sample's peak is struck at 127 * sqrt(x).
    const std::uint8_t peak = Hits[Groups[h.Group].Sound].Peak;
    const double ratio = peak > 0 ? static_cast<double>(h.Peak) / peak : 1.0;
    const auto velocity = static_cast<std::uint8_t>(std::clamp(std::lround(127.0 * std::sqrt(ratio)), 1L, 127L));
    const double played = std::min(1.0, static_cast<double>(velocity) * velocity / (127.0 * 127.0));
    const std::uint32_t end = EndBelowSampleDb > 0.0 ? EndBesideSample(h, played) : h.EndTick;
    out.push_back({h.StartTick, end, Groups[h.Group].Note, velocity});
  }
  return out;
}

std::uint32_t TDacDrums::EndBesideSample(const TDacDrumHit& h, double played) const {
  const TDacDrumHit& s = Hits[Groups[h.Group].Sound];
  if (&s == &h) return h.EndTick;
  // Frame-long windows: the player's level is heard frame by frame, as the chip's.
  const std::size_t win = std::max<std::size_t>(8, static_cast<std::size_t>(h.RateHz / kFramesPerSecond));
  const std::size_t n = h.End - h.Start;
  const double below = std::pow(10.0, -EndBelowSampleDb / 10.0);
  const auto power = [&](std::size_t start, std::size_t end, std::size_t a) {
    const std::size_t b = std::min(end, start + a + win);
    double e = 0;
    for (std::size_t i = start + a; i < b; ++i) e += Signed(Bytes[i]) * Signed(Bytes[i]);
    return b > start + a ? e / static_cast<double>(b - start - a) : 0.0;
  };
  std::size_t keep = 0;  // bytes of the hit up to its last window that the sample still matches
  for (std::size_t a = 0; a < n; a += win) {
    const double sample = played * played * power(s.Start, s.End, a);
    if (power(h.Start, h.End, a) >= below * sample) keep = std::min(n, a + win);
  }
  if (keep >= n) return h.EndTick;
  return std::max(h.StartTick + 1, std::min(h.EndTick, TickOf(h.Start + std::max<std::size_t>(keep, 1) - 1) + 1));
}

std::vector<std::int16_t> TDacDrums::GroupSound(std::size_t group) const {
  const TDacDrumHit& h = Hits[Groups[group].Sound];
  std::vector<std::int16_t> pcm;
  pcm.reserve(h.End - h.Start);
  for (std::size_t i = h.Start; i < h.End; ++i) pcm.push_back(static_cast<std::int16_t>((Bytes[i] - 128) * 256));
  return pcm;
}
