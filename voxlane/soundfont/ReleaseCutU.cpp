// A chip channel is one voice: its key-on ends what its last note still rang
#include "ReleaseCutU.h"

#include <algorithm>
#include <array>

namespace {

// Controller 72, bipolar and linear: -1 at 0, 0 at 64.
constexpr std::uint16_t kReleaseTimeSource = 0x02C8;
constexpr std::uint16_t kReleaseVolEnv = 38;
// At the controller's lowest the release falls by this many timecents, to the format's least
// (1 ms) from any the presets hold.
constexpr std::int16_t kCutTimecents = 12000;

}  // namespace

TReleaseCuts TReleaseCuts::Find(const TSmf& smf, std::int32_t endTick) {
  struct TStruck {
    std::int32_t Tick;
    std::uint8_t Channel, Key;
    bool Cuts;
  };
  std::vector<TStruck> struck;  // the channels' notes in order, until each one's end
  std::array<bool, kChannels> earlier{};
  std::vector<std::size_t> open;  // struck notes not yet ended
  TReleaseCuts out;
  // The list in time order, as a player hears it (events added at the end may lie earlier).
  struct TEvent {
    std::int32_t Tick;
    std::uint8_t Status, Key, Velocity;
  };
  std::vector<TEvent> events;
  smf.ForEachChannelEvent([&](std::int32_t t, std::uint8_t status, std::uint8_t key, std::uint8_t velocity) {
    const std::uint8_t kind = status & 0xF0;
    if ((status & 0x0F) < kChannels && (kind == 0x90 || kind == 0x80)) events.push_back({t, status, key, velocity});
  });
  std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.Tick < b.Tick; });
  for (const TEvent& e : events) {
    const std::int32_t t = e.Tick;
    const std::uint8_t ch = e.Status & 0x0F, kind = e.Status & 0xF0, key = e.Key;
    const auto c = static_cast<std::size_t>(ch);
    if (kind == 0x90 && e.Velocity > 0) {
      const bool held = std::any_of(open.begin(), open.end(), [&](std::size_t i) { return struck[i].Channel == ch; });
      open.push_back(struck.size());
      struck.push_back({t, ch, key, !held && earlier[c]});
      earlier[c] = true;
      continue;
    }
    const auto it = std::find_if(open.begin(), open.end(),
                                 [&](std::size_t i) { return struck[i].Channel == ch && struck[i].Key == key; });
    if (it == open.end()) continue;
    const TStruck& s = struck[*it];
    if (s.Cuts && t >= s.Tick + 2) out.Cuts.push_back({ch, s.Tick});
    open.erase(it);
  }
  // A note the file never ends lasts to its end.
  for (std::size_t i : open)
    if (struck[i].Cuts && endTick >= struck[i].Tick + 2) out.Cuts.push_back({struck[i].Channel, struck[i].Tick});
  std::sort(out.Cuts.begin(), out.Cuts.end());
  out.Cuts.erase(std::unique(out.Cuts.begin(), out.Cuts.end()), out.Cuts.end());
  return out;
}

bool TReleaseCuts::At(std::uint8_t channel, std::int64_t tick) const {
  const TCut key{channel, static_cast<std::int32_t>(tick)};
  return std::binary_search(Cuts.begin(), Cuts.end(), key);
}

void TReleaseCuts::Put(TSmf& smf) const {
  for (const TCut& c : Cuts) {
    smf.PutControlChange(c.Tick, c.Channel, kCcReleaseTime, kCut);
    smf.PutControlChange(c.Tick + 1, c.Channel, kCcReleaseTime, kAsIs);
  }
}

TSf2Modulator TReleaseCuts::Modulator() { return {kReleaseTimeSource, kReleaseVolEnv, kCutTimecents, 0, 0}; }
