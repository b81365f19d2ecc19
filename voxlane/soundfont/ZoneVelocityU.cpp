// A font preset's zones chosen by the note's velocity rather than its key, and the MIDI file's notes struck to match
#include "ZoneVelocityU.h"

#include <array>
#include <cstdlib>

std::size_t ZoneOfKey(const std::vector<std::uint8_t>& roots, std::uint8_t key) {
  std::size_t zone = 0;
  // The zones' key edges as the key-chosen zones have them: halfway between two roots.
  while (zone + 1 < roots.size() && key > (roots[zone] + roots[zone + 1]) / 2) ++zone;
  return zone;
}

namespace {
constexpr int kMostLegatoKeys = 24;
}  // namespace

void StrikeZonesByVelocity(TSmf& smf, const std::map<std::uint8_t, std::vector<std::uint8_t>>& zoneRoots) {
  if (zoneRoots.empty()) return;
  constexpr std::uint8_t kDrumChannel = 9;
  struct TChannel {
    int Program = 0;
    bool OtherBank = false;
    int Held = -1;              // the key sounding, -1 none
    std::uint8_t Velocity = 0;  // the velocity it was struck at
    int HeldProgram = -1;
  };
  std::array<TChannel, 16> channels{};
  smf.SetNoteOnVelocities([&](std::int32_t, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) -> std::uint8_t {
    const std::uint8_t c = status & 15;
    TChannel& ch = channels[c];
    switch (status >> 4) {
      case 0xC:
        ch.Program = data1;
        return data2;
      case 0xB:
        if (data1 == 0) ch.OtherBank = data2 != 0;
        return data2;
      case 0x8:
        if (ch.Held == data1) ch.Held = -1;
        return data2;
      case 0x9: {
        if (data2 == 0) {
          if (ch.Held == data1) ch.Held = -1;
          return 0;
        }
        const auto it = zoneRoots.find(static_cast<std::uint8_t>(ch.Program));
        std::uint8_t velocity = data2;
        if (c != kDrumChannel && !ch.OtherBank && it != zoneRoots.end()) {
          const std::vector<std::uint8_t>& roots = it->second;
          const std::size_t heldZone = 127u - ch.Velocity;
          // A player pitching a held voice plays its sample, and the level it holds, faster
          // or slower with the key: past an octave from its root the new zone's is nearer.
          const bool keep = ch.Held >= 0 && ch.HeldProgram == ch.Program && heldZone < roots.size() &&
                            std::abs(int{data1} - int{roots[heldZone]}) <= kMostLegatoKeys;
          velocity = keep ? ch.Velocity : ZoneVelocity(ZoneOfKey(roots, data1));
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
