// Beat finding: the period and phase of a song's beat from its note onsets
#include "BeatFinderU.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr std::size_t kMinOnsets = 16;
constexpr double kMinPeriod = 3600.0 / TBeatFinder::kMaxBpm;  // 22.5 frames
constexpr double kMaxPeriod = 3600.0 / TBeatFinder::kMinBpm;  // 45 frames
constexpr int kCombBeats[] = {1, 2, 4, 8};
constexpr int kMaxLag = 8 * 45 + 2;
// The autocorrelation only proposes candidates; the first minute and a half is enough for that
// and keep its cost fixed.
constexpr double kCorrelationFrames = 90 * 60.0;
constexpr double kPeriodStep = 0.05;
constexpr std::size_t kCandidates = 5;
constexpr double kFirstSpanBeats = 16.0;
constexpr double kOnGrid = 1.5;  // frames: an onset this close to a line lies on it

// Onset frame and weight, sorted by frame.
using TOnsets = std::vector<TOnset>;

struct TLine {
  double Phase;      // frame of a sixteenth line
  double Sixteenth;  // frames between lines
};

// Index of the line nearest to a frame, as a whole number held in a double (llround is a
// library call, and this runs for every onset many times over).
double LineIndex(const TLine& line, double frame) { return std::floor((frame - line.Phase) / line.Sixteenth + 0.5); }

// Weighted least squares of frame = Phase + k x Sixteenth over the onsets up to `end` that
// lie within `tolerance` of their line. Returns false when too few onsets are near.
bool FitLine(const TOnsets& onsets, double end, double tolerance, TLine& line) {
  double sw = 0, sk = 0, sf = 0, skk = 0, skf = 0;
  std::size_t used = 0;
  // k and frame are taken relative to the first onset near its line, for precision.
  bool haveOrigin = false;
  double k0 = 0;
  double f0 = 0;
  for (const TOnset& o : onsets) {
    if (o.Frame > end) break;
    const double k = LineIndex(line, o.Frame);
    const double r = o.Frame - (line.Phase + k * line.Sixteenth);
    if (std::abs(r) > tolerance) continue;
    if (!haveOrigin) {
      haveOrigin = true;
      k0 = k;
      f0 = o.Frame;
    }
    const double kk = k - k0;
    const double ff = o.Frame - f0;
    sw += o.Weight;
    sk += o.Weight * kk;
    sf += o.Weight * ff;
    skk += o.Weight * kk * kk;
    skf += o.Weight * kk * ff;
    ++used;
  }
  if (used < 4 || sw <= 0) return false;
  const double det = sw * skk - sk * sk;
  if (det <= 1e-9 * sw * sw) return false;
  const double slope = (sw * skf - sk * sf) / det;
  const double intercept = (sf - slope * sk) / sw;
  if (!(slope > 0) || std::abs(slope / line.Sixteenth - 1.0) > 0.05) return false;
  line.Sixteenth = slope;
  line.Phase = f0 + intercept - k0 * slope;
  return true;
}

// Phase of the sixteenth grid over the onsets up to `end`: the weighted circular mean.
double CircularPhase(const TOnsets& onsets, double end, double sixteenth) {
  double c = 0, s = 0;
  for (const TOnset& o : onsets) {
    if (o.Frame > end) break;
    const double a = 2.0 * std::numbers::pi * o.Frame / sixteenth;
    c += o.Weight * std::cos(a);
    s += o.Weight * std::sin(a);
  }
  return std::atan2(s, c) / (2.0 * std::numbers::pi) * sixteenth;
}

// Weighted share of onsets near a line, and that share above chance.
void ShareOf(const TOnsets& onsets, const TLine& line, double& share, double& clarity,
             double end = std::numeric_limits<double>::infinity()) {
  double on = 0, all = 0;
  for (const TOnset& o : onsets) {
    if (o.Frame > end) break;
    const double r = o.Frame - (line.Phase + LineIndex(line, o.Frame) * line.Sixteenth);
    all += o.Weight;
    if (std::abs(r) <= kOnGrid) on += o.Weight;
  }
  share = all > 0 ? on / all : 0.0;
  // Onsets fall on whole frames: the window around a line holds three of them, so that
  // share of onsets at random times would land on the grid by chance.
  const double chance = std::min(0.9, 2.0 * kOnGrid / line.Sixteenth);
  clarity = std::max(0.0, (share - chance) / (1.0 - chance));
}

// Fits the grid of a candidate beat period over the whole song; nullopt-like false on failure.
bool FitGrid(const TOnsets& onsets, double period, TLine& line) {
  const double first = onsets.front().Frame;
  const double last = onsets.back().Frame;
  line.Sixteenth = period / 4.0;
  double span = kFirstSpanBeats * period;
  line.Phase = CircularPhase(onsets, first + span, line.Sixteenth);
  while (true) {
    const double end = first + span;
    const bool firstSpan = span == kFirstSpanBeats * period;
    for (int i = 0; i < (firstSpan ? 3 : 2); ++i) {
      const double tolerance = i == 0 ? std::max(kOnGrid, line.Sixteenth * 0.3) : kOnGrid;
      if (!FitLine(onsets, end, tolerance, line)) return false;
    }
    if (firstSpan) {
      // A candidate whose grid misses the first beats already is not worth the whole song.
      double share = 0, clarity = 0;
      ShareOf(onsets, line, share, clarity, end);
      if (clarity < TBeatFinder::kMinClarity / 2) return false;
    }
    if (end >= last) break;
    span *= 2.0;
  }
  return std::abs(line.Sixteenth * 4.0 / period - 1.0) < 0.05;
}

// Which of the four sixteenth lines of a beat is the beat: the one with the most weight,
// the half-beat line counting half.
double BeatPhase(const TOnsets& onsets, const TLine& line) {
  double score[4] = {};
  for (const TOnset& o : onsets) {
    const double k = LineIndex(line, o.Frame);
    const double r = o.Frame - (line.Phase + k * line.Sixteenth);
    if (std::abs(r) > kOnGrid) continue;
    const int m = static_cast<int>(k - 4.0 * std::floor(k / 4.0));
    score[m] += o.Weight;
    score[(m + 2) % 4] += 0.5 * o.Weight;
  }
  const int best = static_cast<int>(std::max_element(score, score + 4) - score);
  return line.Phase + best * line.Sixteenth;
}

double FirstBeatOf(double beatPhase, double period) {
  double b = std::fmod(beatPhase, period);
  if (b < -0.5) b += period;
  if (b >= period - 0.5) b -= period;
  return b;
}

// Autocorrelation of the onset signal at whole-frame lags 0..kMaxLag, smoothed over
// neighbouring lags so that a period of a fractional number of frames shows as one peak.
std::vector<double> Autocorrelation(const TOnsets& onsets) {
  const double first = onsets.front().Frame;
  const std::size_t n =
      static_cast<std::size_t>(std::min(onsets.back().Frame - first, kCorrelationFrames)) + 2;
  std::vector<double> signal(n, 0.0);
  for (const TOnset& o : onsets) {
    const auto i = static_cast<std::size_t>(std::llround(o.Frame - first));
    if (i >= n) break;
    signal[i] += o.Weight;
  }
  std::vector<double> a(kMaxLag + 2, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double si = signal[i];
    if (si == 0) continue;
    const std::size_t top = std::min<std::size_t>(n - 1 - i, kMaxLag + 1);
    const double* s = signal.data() + i;
    for (std::size_t lag = 1; lag <= top; ++lag) a[lag] += si * s[lag];
  }
  std::vector<double> smooth(a.size(), 0.0);
  for (std::size_t lag = 1; lag + 1 < a.size(); ++lag) smooth[lag] = 0.25 * a[lag - 1] + 0.5 * a[lag] + 0.25 * a[lag + 1];
  return smooth;
}

double At(const std::vector<double>& a, double lag) {
  const auto i = static_cast<std::size_t>(lag);
  if (i + 1 >= a.size()) return 0.0;
  const double t = lag - static_cast<double>(i);
  return a[i] * (1.0 - t) + a[i + 1] * t;
}

struct TCandidate {
  double Period;
  double Comb;  // autocorrelation comb score, 1 for the strongest candidate
};

std::vector<TCandidate> CandidatePeriods(const TOnsets& onsets) {
  const std::vector<double> a = Autocorrelation(onsets);
  std::vector<double> periods;
  std::vector<double> scores;
  for (double p = kMinPeriod + kPeriodStep; p <= kMaxPeriod + 1e-9; p += kPeriodStep) {
    double s = 0;
    for (int m : kCombBeats) s += At(a, m * p);
    periods.push_back(p);
    scores.push_back(s);
  }
  std::vector<std::pair<double, double>> peaks;  // score, period
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const bool left = i == 0 || scores[i] > scores[i - 1];
    const bool right = i + 1 == scores.size() || scores[i] >= scores[i + 1];
    if (left && right && scores[i] > 0) peaks.emplace_back(scores[i], periods[i]);
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<TCandidate> out;
  for (std::size_t i = 0; i < peaks.size() && i < kCandidates; ++i)
    out.push_back({peaks[i].second, peaks[i].first / peaks[0].first});
  return out;
}

TOnsets Prepared(std::span<const TOnset> onsets) {
  TOnsets sorted;
  sorted.reserve(onsets.size());
  for (const TOnset& o : onsets)
    if (o.Weight > 0 && std::isfinite(o.Weight) && std::isfinite(o.Frame) && o.Frame >= 0) sorted.push_back(o);
  if (!std::is_sorted(sorted.begin(), sorted.end(), [](const TOnset& x, const TOnset& y) { return x.Frame < y.Frame; }))
    std::stable_sort(sorted.begin(), sorted.end(), [](const TOnset& x, const TOnset& y) { return x.Frame < y.Frame; });
  return sorted;
}

}  // namespace

TBeatGrid TBeatFinder::Score(std::span<const TOnset> onsets, double period, double firstBeat) {
  TBeatGrid grid;
  grid.Period = period;
  grid.FirstBeat = firstBeat;
  const TOnsets sorted = Prepared(onsets);
  if (sorted.empty() || !(period > 0)) return grid;
  ShareOf(sorted, {firstBeat, period / 4.0}, grid.GridShare, grid.Clarity);
  return grid;
}

TBeatGrid TBeatFinder::Find(std::span<const TOnset> onsets) {
  TBeatGrid best;
  double bestScore = 0;
  const TOnsets sorted = Prepared(onsets);
  if (sorted.size() < kMinOnsets || sorted.back().Frame - sorted.front().Frame < 8 * kMinPeriod) return best;
  for (const TCandidate& candidate : CandidatePeriods(sorted)) {
    TLine line{};
    if (!FitGrid(sorted, candidate.Period, line)) continue;
    TBeatGrid grid;
    grid.Period = line.Sixteenth * 4.0;
    // The fit may have moved the period just over an edge of the octave.
    if (grid.Period < kMinPeriod * 0.99 || grid.Period > kMaxPeriod * 1.01) continue;
    ShareOf(sorted, line, grid.GridShare, grid.Clarity);
    // The grid alone cannot tell a swung beat from a straight one half again as fast (both
    // put every note on a sixteenth line); how strongly the notes repeat at one, two, four
    // and eight beats can.
    // A grid that catches too few notes is no beat, however strongly the notes repeat.
    const double score = grid.Clarity >= TBeatFinder::kMinClarity ? candidate.Comb * (0.5 + 0.5 * grid.Clarity)
                                                                  : 1e-3 * grid.Clarity;
    if (score <= bestScore) continue;
    bestScore = score;
    grid.FirstBeat = FirstBeatOf(BeatPhase(sorted, line), grid.Period);
    best = grid;
  }
  best.Found = best.Period > 0 && best.Clarity >= kMinClarity;
  return best;
}
