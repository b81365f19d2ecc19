// A font preset's zones chosen by the note's velocity rather than its key, and the MIDI file's notes struck to match
#include "ZoneVelocityU.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "../drums/DrumTrackU.h"

std::size_t ZoneOfKey(const std::vector<std::uint8_t>& roots, std::uint8_t key) {
  std::size_t zone = 0;
  // The zones' key edges as the key-chosen zones have them: halfway between two roots.
  while (zone + 1 < roots.size() && key > (roots[zone] + roots[zone + 1]) / 2) ++zone;
  return zone;
}

namespace {

// A player pitching a held voice plays its sample, and the level it holds, faster or slower
// with the key: past two octaves from its root (four times) the new key's zone is nearer.
constexpr int kMostLegatoKeys = 24;

// Seconds from the file's start to a tick, by its tempo changes (120 a minute before the first).
class TTempoClock {
 public:
  explicit TTempoClock(const TSmf& smf) : Division(std::max<std::uint32_t>(1, smf.Division)) {
    double seconds = 0.0;
    std::int64_t tick = 0;
    std::uint32_t micros = 500000;
    for (const auto& [at, perQuarter] : smf.Tempos()) {
      seconds += Span(tick, at, micros);
      tick = at;
      micros = perQuarter;
      Marks.push_back({tick, seconds, micros});
    }
  }
  double At(std::int64_t tick) const {
    const auto after = std::upper_bound(Marks.begin(), Marks.end(), tick,
                                        [](std::int64_t t, const TMark& m) { return t < m.Tick; });
    if (after == Marks.begin()) return Span(0, tick, 500000);
    const TMark& m = *std::prev(after);
    return m.Seconds + Span(m.Tick, tick, m.Micros);
  }

 private:
  struct TMark {
    std::int64_t Tick;
    double Seconds;
    std::uint32_t Micros;
  };
  double Span(std::int64_t from, std::int64_t to, std::uint32_t micros) const {
    return static_cast<double>(to - from) * micros / 1e6 / Division;
  }
  std::uint32_t Division;
  std::vector<TMark> Marks;
};

}  // namespace

void StrikeZonesByVelocity(TSmf& smf, const std::map<std::uint8_t, std::vector<std::uint8_t>>& zoneRoots,
                           const std::map<std::uint8_t, TRestrikeZones>& restrikes,
                           const std::function<double(std::int64_t)>& secondsAt, const TReleaseCuts* cuts) {
  if (zoneRoots.empty()) return;
  const TTempoClock tempo(smf);
  const auto at = [&](std::int64_t tick) { return secondsAt ? secondsAt(tick) : tempo.At(tick); };
  struct TChannel {
    int Program = 0;
    bool OtherBank = false;
    int Held = -1;              // the key sounding, -1 none
    std::uint8_t Velocity = 0;  // the velocity it was struck at
    int HeldProgram = -1;
    std::size_t HeldZone = 0;   // the key zone whose sample it plays
    // The last note struck afresh: its program and zone, when (seconds) and how far into its
    // sample; and when the channel's last note ended.
    int LastProgram = -1;
    std::size_t LastZone = 0;
    double StruckAt = 0.0;
    double StruckFrom = 0.0;
    double EndedAt = 0.0;
  };
  std::array<TChannel, 16> channels{};
  smf.SetNoteOnVelocities([&](std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) -> std::uint8_t {
    const std::uint8_t c = status & 15;
    TChannel& ch = channels[c];
    const auto end = [&] {
      if (ch.Held == data1) {
        ch.Held = -1;
        ch.EndedAt = at(time);
      }
    };
    switch (status >> 4) {
      case 0xC:
        ch.Program = data1;
        return data2;
      case 0xB:
        if (data1 == 0) ch.OtherBank = data2 != 0;
        return data2;
      case 0x8:
        end();
        return data2;
      case 0x9: {
        if (data2 == 0) {
          end();
          return 0;
        }
        const auto it = zoneRoots.find(static_cast<std::uint8_t>(ch.Program));
        std::uint8_t velocity = data2;
        if (c != TDrumTrack::kDrumChannel && !ch.OtherBank && it != zoneRoots.end()) {
          const std::vector<std::uint8_t>& roots = it->second;
          const bool keep = ch.Held >= 0 && ch.HeldProgram == ch.Program && ch.HeldZone < roots.size() &&
                            std::abs(int{data1} - int{roots[ch.HeldZone]}) <= kMostLegatoKeys;
          if (keep) {
            velocity = ch.Velocity;
          } else {
            const double now = at(time);
            const std::size_t zone = ZoneOfKey(roots, data1);
            std::size_t set = 0;  // from the sample's start
            const auto again = restrikes.find(static_cast<std::uint8_t>(ch.Program));
            if (ch.Held < 0 && ch.LastProgram == ch.Program && again != restrikes.end() &&
                again->second.Zones.size() == roots.size()) {
              // Where the last note's envelope had got, the chip's channel and the player's
              // released note each fallen from there at its own release, and the first start
              // of the new zone's sample that reaches the power between them.
              const TRestrikeZones::TZone& lastZone = again->second.Zones[ch.LastZone];
              const std::vector<float>& last = lastZone.Levels;
              const std::vector<float>& next = again->second.Zones[zone].Levels;
              if (!last.empty() && !next.empty()) {
                const double reached = ch.StruckFrom + (ch.EndedAt - ch.StruckAt) * 60.0;
                const auto frame = static_cast<std::size_t>(std::max(0.0, reached));
                // Both a frame after the new note starts, where the ringing has begun to fall
                // even when the note follows at once.
                const double reachedDb = last[std::min(frame, last.size() - 1)], since = now - ch.EndedAt + 1.0 / 60.0;
                const double chip = reachedDb - lastZone.ChipReleaseDbPerSecond * since;
                const double ringing =
                    cuts && cuts->At(c, time) ? -1e9 : reachedDb - lastZone.FontReleaseDbPerSecond * since;
                const double beyond = std::pow(10.0, chip / 10.0) - std::pow(10.0, ringing / 10.0);
                const double level = beyond > 0.0 ? 10.0 * std::log10(beyond) : -1e9;
                const std::size_t step = std::max<std::size_t>(1, again->second.Step);
                while (set < again->second.Sets && (set + 1) * step < next.size() && next[set * step] < level) ++set;
              }
            }
            ch.LastProgram = ch.Program;
            ch.LastZone = zone;
            ch.HeldZone = zone;
            ch.StruckAt = now;
            ch.StruckFrom = again != restrikes.end() ? static_cast<double>(set * std::max<std::size_t>(1, again->second.Step)) : 0.0;
            velocity = ZoneVelocity(set * roots.size() + zone);
          }
        }
        ch.Held = data1;
        ch.Velocity = velocity;
        ch.HeldProgram = ch.Program;
        return velocity;
      }
      default:
        return data2;
    }
  });
}
