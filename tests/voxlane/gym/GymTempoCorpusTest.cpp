// The beat found in the real songs of the corpus: grid share with --tempo auto and with the bar length
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "gym/GymUnit.h"

namespace {

using testsupport::Bytes;

constexpr std::uint32_t kFrames = 3600;  // the first minute of each song

// Share of note-ons within one tick of a sixteenth line (a multiple of 12 ticks).
double GridShare(const Bytes& mid, std::size_t& count) {
  std::vector<testsupport::SmfEvent> events;
  std::uint32_t end = 0;
  EXPECT_TRUE(testsupport::ParseSmf(mid, events, end));
  std::size_t on = 0;
  count = 0;
  for (const auto& e : events) {
    if ((e.Data[0] & 0xF0) != 0x90 || e.Data[2] == 0) continue;
    ++count;
    on += std::min(e.Tick % 12, 12 - e.Tick % 12) <= 1;
  }
  return count ? static_cast<double>(on) / static_cast<double>(count) : 0.0;
}

// The first kFrames frames of a log, as a bare log.
Bytes FirstMinute(const Bytes& file) {
  std::vector<std::uint8_t> storage;
  const std::span<const std::uint8_t> commands = GymCommandData(file, storage);
  Bytes out;
  std::uint32_t frames = 0;
  for (std::size_t pos = 0; pos < commands.size() && frames < kFrames;) {
    const std::uint8_t c = commands[pos];
    const std::size_t length = c == 0 ? 1 : (c == 1 || c == 2) ? 3 : 2;
    if (pos + length > commands.size()) break;
    out.insert(out.end(), commands.begin() + static_cast<std::ptrdiff_t>(pos),
               commands.begin() + static_cast<std::ptrdiff_t>(pos + length));
    frames += c == 0;
    pos += length;
  }
  return out;
}

// Note-on frames of a log, from a conversion on one tick per frame end.
std::vector<double> NoteOnFrames(const Bytes& log) {
  TGymFormat gym({.Clock = std::make_shared<TFrameCountClock>()});
  std::vector<testsupport::SmfEvent> events;
  std::uint32_t end = 0;
  EXPECT_TRUE(testsupport::ParseSmf(gym.ConvertImage(log, false).Mid, events, end));
  std::vector<double> frames;
  for (const auto& e : events)
    if ((e.Data[0] & 0xF0) == 0x90 && e.Data[2] != 0 && e.Tick >= 1) frames.push_back(e.Tick - 1.0);
  return frames;
}

// Onset frames with how many note-ons start there.
struct TFrames {
  std::vector<double> Frame;
  std::vector<double> Count;
  double Total = 0;
};

TFrames Merged(const std::vector<double>& frames) {
  TFrames m;
  for (double f : frames) {
    if (m.Frame.empty() || m.Frame.back() != f) {
      m.Frame.push_back(f);
      m.Count.push_back(0);
    }
    m.Count.back() += 1;
    m.Total += 1;
  }
  return m;
}

// Largest share of note-ons that some phase puts within `half` of a line of spacing s, from
// a histogram of the onsets' positions between lines; the window is rounded out to whole
// bins of 0.02 frames, so this never underestimates.
double BestPhaseShare(const TFrames& frames, double s, double half) {
  constexpr double kBin = 0.02;
  const auto bins = static_cast<std::size_t>(std::ceil(s / kBin));
  std::vector<double> hist(bins, 0.0);
  for (std::size_t i = 0; i < frames.Frame.size(); ++i) {
    const double f = frames.Frame[i];
    const auto b = static_cast<std::size_t>((f - s * std::floor(f / s)) / kBin);
    hist[std::min(b, bins - 1)] += frames.Count[i];
  }
  const std::size_t window = std::min(bins, static_cast<std::size_t>(std::ceil(2 * half / kBin)) + 1);
  double sum = 0;
  for (std::size_t i = 0; i < window; ++i) sum += hist[i];
  double best = sum;
  for (std::size_t i = 0; i < bins; ++i) {
    sum += hist[(i + window) % bins] - hist[i];
    best = std::max(best, sum);
  }
  return best / frames.Total;
}

// Whether some tempo from 80 to 160 BPM and some phase put `goal` of the note-ons within
// one tick (1.5 before the ticks are rounded) of a sixteenth line: a branch-and-bound search
// over the sixteenth's length. An interval of lengths is dropped when even the widened
// window that covers all of its drift cannot reach the goal.
double BestShareReaching(const std::vector<double>& onsets, double goal) {
  if (onsets.size() < 16) return 0;
  const TFrames frames = Merged(onsets);
  const double span = onsets.back() - onsets.front() + 1.0;
  double best = 0;
  struct TInterval {
    double Lo, Width;
  };
  std::vector<TInterval> stack;
  const double lo = 3600.0 / 160.0 / 4.0, hi = 3600.0 / 80.0 / 4.0;
  const double top = 2.0 * lo / span;  // about one frame of drift over the span
  for (double s = lo; s < hi; s += top) stack.push_back({s, std::min(top, hi - s)});
  while (!stack.empty()) {
    const TInterval iv = stack.back();
    stack.pop_back();
    const double mid = iv.Lo + iv.Width / 2;
    const double drift = span / mid * iv.Width / 2;  // how far lines move across the interval
    const double tick = mid / 12.0;
    const double bound = BestPhaseShare(frames, mid, 1.5 * tick + drift);
    if (bound < goal) continue;
    if (drift < 0.02) {
      best = std::max(best, BestPhaseShare(frames, mid, 1.5 * tick));
      if (best >= goal) return best;
      continue;
    }
    stack.push_back({iv.Lo, iv.Width / 2});
    stack.push_back({mid, iv.Width / 2});
  }
  return best;
}

TEST(GymTempoCorpus, TheFoundBeatPutsTheNotesOnTheGridWhereOneTempoCan) {
  std::vector<std::filesystem::path> logs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(VOXLANE_CORPUS_DIR, ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".gym" || ext == ".vgm" || ext == ".vgz") logs.push_back(entry.path());
  }
  if (logs.empty()) GTEST_SKIP() << "no corpus at " << VOXLANE_CORPUS_DIR;
  std::sort(logs.begin(), logs.end());
  testsupport::TempDir dir;
  int qualified = 0;
  for (const std::filesystem::path& path : logs) {
    std::filesystem::path gymPath = path;
    if (path.extension() != ".gym") {
      const auto r = testsupport::Run(std::string(VOXLANE_PAKTURN_EXE) + " -q -o " +
                                      testsupport::ShellQuote(dir.Path().string()) + " " +
                                      testsupport::ShellQuote(path.string()));
      gymPath = dir / (path.stem().string() + ".gym");
      if (r.Status != 0 || !std::filesystem::exists(gymPath)) continue;
    }
    const Bytes log = FirstMinute(testsupport::ReadFile(gymPath));
    TGymFormat plain({.BarLength = 192});
    TGymFormat found({.TempoAuto = true});  // without a clear beat the same bar length
    std::size_t notes = 0;
    const double defaultShare = GridShare(plain.ConvertImage(log, false).Mid, notes);
    const double autoShare = GridShare(found.ConvertImage(log, false).Mid, notes);
    const double best = notes >= 16 ? BestShareReaching(NoteOnFrames(log), 0.9) : 0.0;
    const bool qualifies = best >= 0.9;
    qualified += qualifies;
    std::printf("%-42s notes %5zu  best %s  auto %.3f  bar length 192 %.3f  %s\n", path.filename().string().c_str(),
                notes, qualifies ? ">=0.9" : "<0.9 ", autoShare, defaultShare,
                found.FoundBeat.Found ? (std::to_string(found.FoundBeat.Bpm()) + " BPM").c_str() : "no clear beat");
    if (!qualifies) continue;
    EXPECT_GE(autoShare, 0.8) << path.filename();
    EXPECT_GT(autoShare, defaultShare) << path.filename();
  }
  EXPECT_GE(qualified, 5) << "too few songs with a steady beat to say anything";
}

}  // namespace
