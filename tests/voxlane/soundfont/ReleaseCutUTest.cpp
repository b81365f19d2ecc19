// Where a key-on ends what the channel's last note still rang, and the controller around it
#include "soundfont/ReleaseCutU.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

struct TNote {
  std::uint8_t Channel;
  std::int32_t On, Off;  // Off < 0: never ended
  std::uint8_t Key;
};

// Events go in note by note, not in tick order: in the legato case the first note's off at 12 is
// put before the second's on at 10. Where both fall on tick 10, the off is put first.
void Put(TSmf& smf, const std::vector<TNote>& notes) {
  for (const TNote& n : notes) {
    smf.PutNoteOn(n.On, n.Channel, n.Key, 127);
    if (n.Off >= 0) smf.PutNoteOff(n.Off, n.Channel, n.Key);
  }
}

TEST(ReleaseCuts, AKeyOnAfterAnEndedNoteCutsItsRelease) {
  struct TCase {
    const char* What;
    std::vector<TNote> Notes;
    std::vector<std::int32_t> Cuts;  // ticks, on channel 0
  };
  // A cut belongs at a key-on whose predecessor ended at or before that tick. The controller comes
  // back one tick later, so a note from 14 to 15 would meet that return at its own key-off, while
  // one from 14 to 16 is clear of it.
  const TCase cases[] = {
      {"struck again after a rest", {{0, 0, 10, 60}, {0, 14, 30, 62}}, {14}},
      {"struck again at once", {{0, 0, 10, 60}, {0, 10, 30, 62}}, {10}},
      {"the first note", {{0, 5, 10, 60}}, {}},
      {"a legato slide: struck while the last is held", {{0, 0, 12, 60}, {0, 10, 30, 62}}, {}},
      {"one tick long: its own release would be cut", {{0, 0, 10, 60}, {0, 14, 15, 62}}, {}},
      {"two ticks long", {{0, 0, 10, 60}, {0, 14, 16, 62}}, {14}},
      {"never ended, to the file's end", {{0, 0, 10, 60}, {0, 14, -1, 62}}, {14}},
      {"a PSG channel is left", {{6, 0, 10, 60}, {6, 14, 30, 62}}, {}},
  };
  for (const TCase& c : cases) {
    TSmf smf;
    Put(smf, c.Notes);
    const TReleaseCuts cuts = TReleaseCuts::Find(smf, 100);
    std::vector<std::int32_t> ticks;
    for (const TReleaseCuts::TCut& cut : cuts.Cuts) ticks.push_back(cut.Tick);
    EXPECT_EQ(ticks, c.Cuts) << c.What;
    for (std::int32_t t : c.Cuts) EXPECT_TRUE(cuts.At(0, t)) << c.What;
    // No case has a key-on at tick 3, so a lookup that ignored the tick would fail here.
    EXPECT_FALSE(cuts.At(0, 3)) << c.What;
  }
}

TEST(ReleaseCuts, TheControllerDropsForOneTickAndTheModulatorCutsTheRelease) {
  TSmf smf;
  Put(smf, {{2, 0, 10, 60}, {2, 14, 30, 62}});
  TReleaseCuts::Find(smf, 100).Put(smf);
  std::vector<std::tuple<std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t>> controls;
  smf.ForEachChannelEvent([&](std::int32_t t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    if ((status & 0xF0) == 0xB0) controls.emplace_back(t, status, d1, d2);
  });
  // The cut goes on the notes' own channel, 2, and sits at the second key-on, 14, not at the first
  // note's end, 10.
  const decltype(controls) expected = {{14, 0xB2, 72, 0}, {15, 0xB2, 72, 64}};
  EXPECT_EQ(controls, expected);
  const TSf2Modulator m = TReleaseCuts::Modulator();
  EXPECT_EQ(m.Destination, 38);  // the release
  // The amount must be at least 9600 timecents, a factor of 2^8: taken off in full, it turns 4 s
  // into about 16 ms.
  EXPECT_LE(-m.Amount, -12000 + 2400);  // from a slow release of a few seconds, to the least
}

}  // namespace
