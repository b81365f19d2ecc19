// The noise as the song's SoundFont's own notes on channel 16, in place of the conversion's
#include "soundfont/NoiseNotesU.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "gym/GymUnit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Channel 16's events of a conversion: tick, status and data bytes.
std::vector<testsupport::SmfEvent> Channel16(const Bytes& mid) {
  std::vector<testsupport::SmfEvent> events, out;
  std::uint32_t end = 0;
  EXPECT_TRUE(testsupport::ParseSmf(mid, events, end));
  for (const testsupport::SmfEvent& e : events)
    if ((e.Data[0] & 0xF0) != 0xF0 && (e.Data[0] & 0x0F) == 15) out.push_back(e);
  return out;
}

int NoteOns(const std::vector<testsupport::SmfEvent>& events) {
  int n = 0;
  for (const testsupport::SmfEvent& e : events) n += (e.Data[0] & 0xF0) == 0x90 && e.Data[2] > 0;
  return n;
}

TEST(NoiseNotes, TheSongsFontPlaysTheNoiseOnItsOwnPresetAndTheConversionsNoteNoMore) {
  // White noise at N/1024 struck twice, each time with a data byte after the control latch,
  // which gives the conversion's noise record a pitch and so notes of its own; 20 frames each.
  Bytes log;
  for (int hit = 0; hit < 2; ++hit) {
    log.insert(log.end(), {3, 0xE5, 3, 0x05, 3, 0xF2});
    log.insert(log.end(), 20, 0);
    log.insert(log.end(), {3, 0xFF, 0});
  }
  log.insert(log.end(), 10, 0);
  TGymFormat plain{TConvertOptions{}};
  ASSERT_GT(NoteOns(Channel16(plain.ConvertImage(log, false).Mid)), 0) << "the fixture gives the conversion noise notes";

  TGymFormat withFont({.ProgramChange = true, .Legato = true, .SoundFont = true});
  const TConversionImages images = withFont.ConvertImage(log, false);
  const std::vector<testsupport::SmfEvent> ch16 = Channel16(images.Mid);
  EXPECT_EQ(NoteOns(ch16), 2) << "one note a hit, the font's alone";
  // Bank, program and level come before the first note; each note is the noise's drum key.
  std::size_t bank = ch16.size(), firstNote = ch16.size();
  for (std::size_t i = 0; i < ch16.size(); ++i) {
    const Bytes& d = ch16[i].Data;
    if (d[0] == 0xBF && d[1] == 0 && d[2] == TNoiseNotes::kBank && bank == ch16.size()) bank = i;
    if (d[0] == 0x9F && d[2] > 0) {
      if (firstNote == ch16.size()) firstNote = i;
      EXPECT_EQ(d[1], TNoiseDrums::NoteFor(true, 64));
      EXPECT_EQ(d[2], TNoiseDrums::VelocityFor(2));
    }
  }
  EXPECT_LT(bank, firstNote);
  // The font holds that preset.
  const std::string font(images.Sf2.begin(), images.Sf2.end());
  EXPECT_NE(font.find(" noise"), std::string::npos);
  EXPECT_NE(font.find("noise 38"), std::string::npos);
}

TEST(NoiseNotes, WithTheDrumsOrWithoutNoiseThereAreNone) {
  Bytes noise = {3, 0xE5, 3, 0xF2};
  noise.insert(noise.end(), 20, 0);
  TGymFormat drums({.ProgramChange = true, .Drums = true, .Legato = true, .SoundFont = true});
  EXPECT_EQ(NoteOns(Channel16(drums.ConvertImage(noise, false).Mid)), 0) << "the noise plays on channel 10";
  const Bytes tone = {3, 0x8E, 3, 0x0F, 3, 0x93, 0, 0, 0, 0};
  TGymFormat font({.ProgramChange = true, .Legato = true, .SoundFont = true});
  const std::vector<testsupport::SmfEvent> ch16 = Channel16(font.ConvertImage(tone, false).Mid);
  for (const testsupport::SmfEvent& e : ch16) EXPECT_FALSE(e.Data[0] == 0xBF && e.Data[1] == 0) << "no bank select without noise";
}

}  // namespace
