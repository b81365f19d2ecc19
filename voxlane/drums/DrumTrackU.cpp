// Channel 10 of a conversion: the noise and DAC drums as notes, and their SoundFont kit
#include "DrumTrackU.h"

#include <algorithm>
#include <map>

#include "NoiseFadeU.h"

namespace {

constexpr std::uint8_t kCcExpression = 11;
constexpr std::uint32_t kLowestRate = 400;
constexpr std::uint32_t kHighestRate = 96000;

}  // namespace

void TDrumTrack::Finish(TSmf& smf, std::uint32_t endTick, TConversionImages& images) {
  Noise.Finish(endTick);
  if (KitPlaysNoise)
    for (const TDrumNote& n : Noise.Notes) Dac.KeysTaken.push_back(n.Note);
  Dac.Analyse(endTick);
  std::vector<TDrumNote> notes = Noise.Notes;
  const std::vector<TDrumNote> hits = Dac.Notes();
  notes.insert(notes.end(), hits.begin(), hits.end());
  std::stable_sort(notes.begin(), notes.end(), [](const TDrumNote& a, const TDrumNote& b) { return a.Start < b.Start; });

  // The noise and a DAC sound may share a key, and frames may share a tick (long bar
  // lengths): a note of a key ends where the next of that key begins, and two that begin at
  // one tick are struck once, at the louder velocity.
  std::map<std::uint8_t, std::size_t> lastOfKey;
  std::vector<TDrumNote> kept;
  kept.reserve(notes.size());
  for (TDrumNote n : notes) {
    n.End = std::max(std::min(n.End, endTick), n.Start + 1);
    if (auto it = lastOfKey.find(n.Note); it != lastOfKey.end()) {
      TDrumNote& prev = kept[it->second];
      if (prev.Start == n.Start) {
        prev.Velocity = std::max(prev.Velocity, n.Velocity);
        prev.End = std::max(prev.End, n.End);
        continue;
      }
      if (prev.End > n.Start) prev.End = n.Start;
    }
    lastOfKey[n.Note] = kept.size();
    kept.push_back(n);
  }
  notes.swap(kept);

  if (!notes.empty()) {
    // Every channel starts with expression 0; without a level first the drums stay silent.
    smf.PutControlChange(static_cast<std::int32_t>(notes.front().Start), kDrumChannel, kCcExpression, 127);
    struct TEdge {
      std::uint32_t Tick;
      bool On;
      std::uint8_t Note;
      std::uint8_t Velocity;
    };
    std::vector<TEdge> edges;
    edges.reserve(2 * notes.size());
    for (const TDrumNote& n : notes) {
      edges.push_back({n.Start, true, n.Note, n.Velocity});
      edges.push_back({n.End, false, n.Note, 0});
    }
    // At one tick the ends come before the starts, so a repeated key is struck again.
    std::stable_sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) {
      return a.Tick != b.Tick ? a.Tick < b.Tick : (!a.On && b.On);
    });
    for (const TEdge& e : edges) {
      const auto t = static_cast<std::int32_t>(e.Tick);
      if (e.On)
        smf.PutNoteOn(t, kDrumChannel, e.Note, e.Velocity);
      else
        smf.PutNoteOff(t, kDrumChannel, e.Note);
    }
  }

  if (KitPlaysNoise) TNoiseFade::Put(smf, Noise, kDrumChannel, endTick);

  if (SoundFont) {
    const TSf2 kit = BuildKit();
    images.Sf2 = kit.BuildImage();
  }
}

TSf2 TDrumTrack::BuildKit(double dacScale, std::vector<TSf2Sample> noise) const {
  TSf2 sf2;
  sf2.BankName = Title;
  if (Dac.Groups.empty() && noise.empty()) return sf2;
  const std::string name = Sf2Name(Title, " drums");
  TSf2Instrument kit;
  kit.Name = name;
  for (std::size_t g = 0; g < Dac.Groups.size(); ++g) {
    const TDacDrumGroup& group = Dac.Groups[g];
    TSf2Sample s;
    s.Name = "drum " + std::to_string(group.Note);
    s.Pcm = Dac.GroupSound(g);
    if (dacScale != 1.0)
      for (std::int16_t& v : s.Pcm) v = static_cast<std::int16_t>(std::clamp(std::lround(v * dacScale), -32768L, 32767L));
    const double rate = Dac.GroupRate(g);
    s.Rate = static_cast<std::uint32_t>(std::clamp(rate + 0.5, double{kLowestRate}, double{kHighestRate}));
    s.RootKey = group.Note;
    const std::size_t index = sf2.AddSample(std::move(s));
    kit.Zones.push_back({group.Note, group.Note, index});
  }
  // A DAC note never has key pressure.
  std::vector<TSf2Modulator> mods = TNoiseFade::AddSounds(sf2, kit, std::move(noise));
  const std::size_t instrument = sf2.AddInstrument(std::move(kit), std::move(mods));
  sf2.AddPreset({name, 128, 0, instrument});
  return sf2;
}
