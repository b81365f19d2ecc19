// Notes of the song's SoundFont beside the conversion's own: channel 3's special mode, keys no MIDI key names
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "gym/GymUnit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Write(Bytes& b, std::uint8_t reg, std::uint8_t value) {
  b.push_back(1);
  b.push_back(reg);
  b.push_back(value);
}

// Channel 3 (algorithm 7, four carriers of multiplier 1, attack 31) in the special mode:
// operator 1 at F-number 644 in block 4 (middle C, key 60) from frame 0, operator 4 at
// channel 3's own frequency a fifth up (F-number 965, key 67) from frame 10; both keyed off at
// frame 30, the mode off at frame 40.
Bytes SpecialModeLog() {
  Bytes b;
  Write(b, 0xB2, 0x07);
  Write(b, 0xB6, 0xC0);
  for (std::uint8_t o : {0, 4, 8, 12}) {
    Write(b, static_cast<std::uint8_t>(0x32 + o), 0x01);
    Write(b, static_cast<std::uint8_t>(0x42 + o), 0x10);
    Write(b, static_cast<std::uint8_t>(0x52 + o), 0x1F);
    Write(b, static_cast<std::uint8_t>(0x82 + o), 0x0F);
  }
  Write(b, 0x27, 0x40);
  Write(b, 0xAD, 0x22);  // operator 1's own frequency
  Write(b, 0xA9, 0x84);
  Write(b, 0xA6, 0x23);  // channel 3's, which operator 4 keeps
  Write(b, 0xA2, 0xC5);
  Write(b, 0x28, 0x12);  // operator 1 on
  b.insert(b.end(), 10, 0);
  Write(b, 0x28, 0x92);  // operator 4 too
  b.insert(b.end(), 20, 0);
  Write(b, 0x28, 0x02);
  b.insert(b.end(), 10, 0);
  Write(b, 0x27, 0x00);
  b.insert(b.end(), 10, 0);
  return b;
}

std::vector<testsupport::SmfEvent> Events(const Bytes& mid) {
  std::vector<testsupport::SmfEvent> events;
  std::uint32_t end = 0;
  EXPECT_TRUE(testsupport::ParseSmf(mid, events, end));
  return events;
}

// The note-ons of a MIDI channel (0-15): key and tick.
std::vector<std::pair<int, std::uint32_t>> NotesOn(const std::vector<testsupport::SmfEvent>& events, int channel) {
  std::vector<std::pair<int, std::uint32_t>> notes;
  for (const testsupport::SmfEvent& e : events)
    if (e.Data.size() == 3 && e.Data[0] == (0x90 | channel) && e.Data[2] > 0) notes.emplace_back(e.Data[1], e.Tick);
  return notes;
}

// The keys of a MIDI channel's (0-15) note-ons, in order.
std::vector<int> Keys(const std::vector<testsupport::SmfEvent>& events, int channel) {
  std::vector<int> keys;
  for (const auto& [key, tick] : NotesOn(events, channel)) keys.push_back(key);
  return keys;
}

// FM 1 sounds operator 4 alone (algorithm 0) at multiplier 0, which the MIDI file names an
// octave below the F-number's pitch: F-number 600 in block 0 (15.5 Hz, key 11) is then below
// the lowest key. keyOn: the note is keyed on at that pitch; otherwise it is keyed on a
// named octave higher (block 1) and slides down into it.
Bytes LowBass(bool keyOn) {
  Bytes b;
  Write(b, 0xB0, 0x00);
  Write(b, 0xB4, 0xC0);
  for (std::uint8_t o : {0, 4, 8, 12}) {
    Write(b, static_cast<std::uint8_t>(0x30 + o), 0x00);
    Write(b, static_cast<std::uint8_t>(0x40 + o), o == 12 ? 0 : 127);
    Write(b, static_cast<std::uint8_t>(0x50 + o), 0x1F);
    Write(b, static_cast<std::uint8_t>(0x80 + o), 0x0F);
  }
  Write(b, 0xA4, keyOn ? 0x02 : 0x0A);
  Write(b, 0xA0, 0x58);
  Write(b, 0x28, 0xF0);
  b.insert(b.end(), 10, 0);
  if (!keyOn) {
    Write(b, 0xA4, 0x02);
    Write(b, 0xA0, 0x58);
  }
  b.insert(b.end(), 20, 0);
  Write(b, 0x28, 0x00);
  b.insert(b.end(), 10, 0);
  return b;
}

TEST(Fm3OperatorNotes, EachOperatorOfTheSpecialModePlaysItsOwnNoteAndChannelThreeIsTurnedDown) {
  TGymFormat gym({.ProgramChange = true, .Legato = true, .SoundFont = true});
  const TConversionImages images = gym.ConvertImage(SpecialModeLog(), false);
  const std::vector<testsupport::SmfEvent> events = Events(images.Mid);
  // Operator 1 on MIDI channel 11, operator 4 on channel 14, each once at its own key.
  const auto one = NotesOn(events, 10), four = NotesOn(events, 13);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(one[0].first, 60);
  EXPECT_EQ(four[0].first, 67);
  EXPECT_LT(one[0].second, four[0].second);
  EXPECT_TRUE(NotesOn(events, 11).empty());
  EXPECT_TRUE(NotesOn(events, 12).empty());
  // Both select a preset of the operators' own bank, and each is turned off again.
  for (int ch : {10, 13}) {
    bool bank = false, program = false, off = false;
    for (const testsupport::SmfEvent& e : events) {
      if (e.Data.size() == 3 && e.Data[0] == (0xB0 | ch) && e.Data[1] == 0) bank = e.Data[2] == 120;
      if (e.Data.size() == 2 && e.Data[0] == (0xC0 | ch)) program = true;
      if (e.Data.size() == 3 && e.Data[0] == (0x80 | ch)) off = true;
    }
    EXPECT_TRUE(bank && program && off) << "channel " << ch + 1;
  }
  // Channel 3's volume goes to 0 where the mode goes on and back where it goes off.
  std::vector<int> volumes;
  for (const testsupport::SmfEvent& e : events)
    if (e.Data.size() == 3 && e.Data[0] == 0xB2 && e.Data[1] == 7) volumes.push_back(e.Data[2]);
  EXPECT_EQ(volumes, (std::vector<int>{127, 0, 127}));
  // The font holds the two operators' presets.
  const std::string font(images.Sf2.begin(), images.Sf2.end());
  EXPECT_NE(font.find("fm3 op 0 k60"), std::string::npos);
  EXPECT_NE(font.find("fm3 op 1 k67"), std::string::npos);
}

TEST(Fm3OperatorNotes, WithoutTheFontOrTheModeTheMidiFileIsAsBefore) {
  // Without --soundfont the operators play no notes of their own.
  TGymFormat plain({.ProgramChange = true});
  const std::vector<testsupport::SmfEvent> without = Events(plain.ConvertImage(SpecialModeLog(), false).Mid);
  for (int ch = 10; ch < 14; ++ch) EXPECT_TRUE(NotesOn(without, ch).empty());
  // With it, but the mode never on: channel 3's one note and its volume as the conversion has them.
  Bytes normal = SpecialModeLog();
  for (std::size_t i = 0; i + 2 < normal.size(); ++i)
    if (normal[i] == 1 && normal[i + 1] == 0x27) normal[i + 2] = 0x00;
  TGymFormat font({.ProgramChange = true, .Legato = true, .SoundFont = true});
  const std::vector<testsupport::SmfEvent> with = Events(font.ConvertImage(normal, false).Mid);
  for (int ch = 10; ch < 14; ++ch) EXPECT_TRUE(NotesOn(with, ch).empty());
  int volumes = 0;
  for (const testsupport::SmfEvent& e : with) volumes += e.Data.size() == 3 && e.Data[0] == 0xB2 && e.Data[1] == 7;
  EXPECT_EQ(volumes, 1);
  EXPECT_FALSE(NotesOn(with, 2).empty());
}

TEST(UnnamedKeyNotes, AKeyBelowTheLowestPlaysOnChannelFifteenByItsFNumbersPitch) {
  TGymFormat font({.ProgramChange = true, .Legato = true, .SoundFont = true});
  const TConversionImages images = font.ConvertImage(LowBass(true), false);
  const std::vector<testsupport::SmfEvent> events = Events(images.Mid);
  // The MIDI file's own channel 1 has no note; channel 15 has the chip's, once.
  EXPECT_TRUE(Keys(events, 0).empty());
  EXPECT_EQ(Keys(events, 14), (std::vector<int>{11}));
  bool bank = false, off = false;
  for (const testsupport::SmfEvent& e : events) {
    if (e.Data.size() == 3 && e.Data[0] == 0xBE && e.Data[1] == 0) bank = e.Data[2] == 121;
    if (e.Data.size() == 3 && e.Data[0] == 0x8E) off = true;
  }
  EXPECT_TRUE(bank);
  EXPECT_TRUE(off);
  const std::string sf2(images.Sf2.begin(), images.Sf2.end());
  EXPECT_NE(sf2.find("fm key 0 k11"), std::string::npos);
  // Without the font the MIDI file is the conversion's own: nothing on channel 15.
  TGymFormat plain({.ProgramChange = true});
  EXPECT_TRUE(Keys(Events(plain.ConvertImage(LowBass(true), false).Mid), 14).empty());
}

TEST(UnnamedKeyNotes, ANoteThatSlidesOutOfTheNamedKeysStartsNoNewOne) {
  // The chip's note goes on decaying; a new note would start the sample's attack again.
  TGymFormat font({.ProgramChange = true, .Legato = true, .SoundFont = true});
  const std::vector<testsupport::SmfEvent> events = Events(font.ConvertImage(LowBass(false), false).Mid);
  EXPECT_FALSE(Keys(events, 0).empty());
  EXPECT_TRUE(Keys(events, 14).empty());
}

}  // namespace
