// Zones chosen by velocity: which zone a key strikes, and the velocities the MIDI file's notes get
#include "soundfont/ZoneVelocityU.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TEST(ZoneVelocity, AKeyStrikesTheZoneOfItsNearestRoot) {
  const std::vector<std::uint8_t> roots = {40, 52, 64};
  // The edges lie where the key-chosen zones had them: 46 is the first's, 47 the second's.
  const std::pair<std::uint8_t, std::size_t> cases[] = {{0, 0}, {40, 0}, {46, 0}, {47, 1}, {52, 1}, {58, 1},
                                                        {59, 2}, {64, 2}, {127, 2}};
  for (const auto& [key, zone] : cases) EXPECT_EQ(ZoneOfKey(roots, key), zone) << int{key};
  EXPECT_EQ(ZoneOfKey({60}, 0), 0u);
  EXPECT_EQ(ZoneVelocity(0), 127);
  EXPECT_EQ(ZoneVelocity(10), 117);
}

// The velocities of the note-ons of one channel, in order.
std::vector<int> Velocities(const TSmf& smf, std::uint8_t channel) {
  std::vector<int> v;
  smf.ForEachChannelEvent([&](std::int32_t, std::uint8_t status, std::uint8_t, std::uint8_t velocity) {
    if (status == (0x90 | channel)) v.push_back(velocity);
  });
  return v;
}

TEST(ZoneVelocity, NotesStrikeTheirKeysZonesAndALegatoNoteKeepsTheHeldOnes) {
  // Program 5 has zones at 40, 52 and 64 (velocities 127, 126, 125).
  const std::map<std::uint8_t, std::vector<std::uint8_t>> zoneRoots = {{5, {40, 52, 64}}};
  struct TNote {
    std::int32_t Time;
    std::uint8_t Key;
    bool Legato;  // struck before the last note ends, as --legato writes a slide
  };
  const struct {
    const char* Name;
    std::vector<TNote> Notes;
    std::vector<int> Expected;
  } cases[] = {
      {"struck one after another", {{0, 40, false}, {10, 64, false}, {20, 52, false}}, {127, 125, 126}},
      {"a slide that crosses an edge", {{0, 45, false}, {10, 48, true}, {11, 58, true}}, {127, 127, 127}},
      // Two octaves and one from the held zone's root: the slide starts the new key's zone.
      {"a slide past two octaves", {{0, 40, false}, {10, 64, true}, {11, 65, true}, {12, 66, true}}, {127, 127, 125, 125}},
      {"struck again after a slide", {{0, 45, false}, {10, 60, true}, {20, 60, false}}, {127, 127, 125}},
  };
  for (const auto& c : cases) {
    TSmf smf;
    smf.PutProgramChange(0, 0, 5);
    int held = -1;
    for (const TNote& n : c.Notes) {
      if (!n.Legato && held >= 0) smf.PutNoteOff(n.Time, 0, static_cast<std::uint8_t>(held));
      smf.PutNoteOn(n.Time, 0, n.Key, 127);
      if (n.Legato) smf.PutNoteOff(n.Time, 0, static_cast<std::uint8_t>(held));
      held = n.Key;
    }
    smf.PutNoteOff(100, 0, static_cast<std::uint8_t>(held));
    StrikeZonesByVelocity(smf, zoneRoots);
    EXPECT_EQ(Velocities(smf, 0), c.Expected) << c.Name;
  }
}

TEST(ZoneVelocity, OtherProgramsBanksAndTheDrumsKeepTheirVelocities) {
  const std::map<std::uint8_t, std::vector<std::uint8_t>> zoneRoots = {{5, {40, 52, 64}}};
  TSmf smf;
  smf.PutProgramChange(0, 0, 6);  // a program of one zone
  smf.PutNoteOn(1, 0, 64, 127);
  smf.PutNoteOff(2, 0, 64);
  smf.PutControlChange(0, 1, 0, 1);  // channel 2 on another bank
  smf.PutProgramChange(0, 1, 5);
  smf.PutNoteOn(1, 1, 64, 127);
  smf.PutProgramChange(0, 9, 5);  // the drums
  smf.PutNoteOn(1, 9, 64, 90);
  smf.PutProgramChange(0, 2, 5);
  smf.PutNoteOn(1, 2, 64, 0);  // a note-on at velocity 0 ends a note
  smf.PutNoteOn(2, 2, 64, 127);
  StrikeZonesByVelocity(smf, zoneRoots);
  EXPECT_EQ(Velocities(smf, 0), (std::vector<int>{127}));
  EXPECT_EQ(Velocities(smf, 1), (std::vector<int>{127}));
  EXPECT_EQ(Velocities(smf, 9), (std::vector<int>{90}));
  EXPECT_EQ(Velocities(smf, 2), (std::vector<int>{0, 125}));
}

TEST(ZoneVelocity, ANoteStruckWhileTheLastRingsStartsWhereTheAttackMeetsItsLevel) {
  // One zone; its sample climbs 10 dB a frame to 0 dB at frame 3. Three sets start 1, 2 and
  // 3 frames in (velocities 126, 125, 124). The chip's release falls 60 dB a second, the
  // font's 600: a frame after a note follows at once, the player's last note rings 10 dB
  // down, the chip's 1 dB.
  const std::map<std::uint8_t, std::vector<std::uint8_t>> zoneRoots = {{5, {60}}};
  TRestrikeZones zones;
  zones.Sets = 3;
  zones.Zones = {{{-30, -20, -10, 0, 0, 0, 0, 0}, 600.0, 60.0}};
  const struct {
    const char* Name;
    std::int32_t Held;  // ticks (a frame each: 75 a minute at 48 a quarter)
    std::int32_t Gap;
    int Expected;       // the second note's velocity
  } cases[] = {
      // -1 dB on the chip, -10 beside it: -1.5 dB beyond; the third frame's 0 dB first reaches it.
      {"held to its peak, struck again at once", 10, 0, 124},
      // -7 dB on the chip, the player's last note nearly silent.
      {"held to its peak, a tenth of a second off", 10, 6, 124},
      // -31 dB: the sample's start is as loud.
      {"held to its peak, half a second off", 10, 30, 127},
      // From -20 dB: -21 against -30, -21.5 beyond: frame 1 (-20 dB) first reaches it.
      {"held one frame, struck again at once", 1, 0, 126},
      // The font releases slower than the chip: nothing beyond the ringing.
      {"held to its peak, the player's note ringing louder", 10, 0, 127},
  };
  for (const auto& c : cases) {
    TRestrikeZones these = zones;
    if (std::string_view(c.Name).find("ringing louder") != std::string_view::npos) these.Zones[0].FontReleaseDbPerSecond = 30.0;
    const std::map<std::uint8_t, TRestrikeZones> restrikes = {{5, these}};
    TSmf smf;
    smf.AddTempo(0, 75);
    smf.PutProgramChange(0, 0, 5);
    smf.PutNoteOn(0, 0, 60, 127);
    smf.PutNoteOff(c.Held, 0, 60);
    smf.PutNoteOn(c.Held + c.Gap, 0, 60, 127);
    smf.PutNoteOff(c.Held + c.Gap + 5, 0, 60);
    StrikeZonesByVelocity(smf, zoneRoots, restrikes);
    EXPECT_EQ(Velocities(smf, 0), (std::vector<int>{127, c.Expected})) << c.Name;
  }
  // Another program in between: the last note is not the channel's envelope any more.
  TSmf smf;
  smf.PutProgramChange(0, 0, 5);
  smf.PutNoteOn(0, 0, 60, 127);
  smf.PutNoteOff(10, 0, 60);
  smf.PutProgramChange(10, 0, 6);
  smf.PutProgramChange(10, 0, 5);
  smf.PutNoteOn(10, 0, 60, 127);
  StrikeZonesByVelocity(smf, zoneRoots, {{5, zones}});
  EXPECT_EQ(Velocities(smf, 0), (std::vector<int>{127, 124})) << "the same program again";
}

}  // namespace
