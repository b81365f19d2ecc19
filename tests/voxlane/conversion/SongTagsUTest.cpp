// Song tags: the GYMX texts as a track name and text events at tick 0, empty ones left out
#include "conversion/SongTagsU.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::SmfEvent;

// Reads the events back from the built image rather than from the TSmf's own list, so the tests
// compare what ends up in the file.
std::vector<SmfEvent> EventsOf(TSmf& smf) {
  std::vector<SmfEvent> events;
  std::uint32_t end = 0;
  EXPECT_TRUE(testsupport::ParseSmf(smf.BuildImage(), events, end));
  return events;
}

SmfEvent Meta(std::uint8_t type, const std::string& text) {
  // The length fits one byte only up to 127, where a MIDI variable-length number needs a second;
  // the longest text here has 26 characters.
  Bytes b = {0xFF, type, static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return {0, b};
}

TEST(SongTags, EveryTextInItsPlaceAndOrder) {
  TSmf smf;
  AddSongTags(smf, {"Town", "Shining Force 2", "Sega", "someone", "Composer: X\nReleased: 1993"});
  const std::vector<SmfEvent> expected = {Meta(0x03, "Town"), Meta(0x01, "Game: Shining Force 2"),
                                          Meta(0x01, "Publisher: Sega"), Meta(0x01, "Dumped by: someone"),
                                          Meta(0x01, "Composer: X\nReleased: 1993")};
  EXPECT_EQ(EventsOf(smf), expected);
}

TEST(SongTags, EmptyTextsGiveNoEvents) {
  TSmf smf;
  AddSongTags(smf, {"", "Game", "", "", ""});
  // An empty text must not leave its bare label behind, such as "Publisher: ".
  EXPECT_EQ(EventsOf(smf), (std::vector<SmfEvent>{Meta(0x01, "Game: Game")}));
  TSmf none;
  AddSongTags(none, {});
  EXPECT_EQ(none.Count(), 0u);
}

}  // namespace
