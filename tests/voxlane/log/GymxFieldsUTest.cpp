// GYMX header fields: each text up to its first 0 byte or its whole width, bytes as they stand
#include "log/GymxFieldsU.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A zeroed header with only its signature set, so a text a test leaves alone reads as empty and
// the loop start as 0.
Bytes Header() {
  Bytes h(428, 0);
  std::memcpy(h.data(), "GYMX", 4);
  return h;
}

// Copies no terminating 0: the header's zero fill ends the text. The caller keeps offset plus
// length inside h.
void Put(Bytes& h, std::size_t offset, const std::string& text) { std::memcpy(h.data() + offset, text.data(), text.size()); }

TEST(GymxFields, ReadsEveryTextAndTheLoopStart) {
  Bytes h = Header();
  Put(h, 4, "Town");
  Put(h, 36, "Shining Force 2");
  Put(h, 68, "Sega");
  Put(h, 100, "Gens");
  Put(h, 132, "someone");
  Put(h, 164, "line 1\nline 2");
  // Low byte first: 0x34 + (0x12 << 8) = 0x1234.
  h[420] = 0x34;
  h[421] = 0x12;
  const TGymxFields expected{"Town", "Shining Force 2", "Sega", "Gens", "someone", "line 1\nline 2", 0x1234};
  EXPECT_EQ(ReadGymxFields(h), expected);
}

TEST(GymxFields, TextsWithoutA0ByteStopAtTheirWidth) {
  Bytes h = Header();
  // Fills all texts end to end but not the loop start at 420, so only the widths can part one text
  // from the next.
  std::fill(h.begin() + 4, h.begin() + 420, std::uint8_t{'x'});
  const TGymxFields f = ReadGymxFields(h);
  EXPECT_EQ(f.Title, std::string(32, 'x'));
  EXPECT_EQ(f.DumpedBy, std::string(32, 'x'));
  EXPECT_EQ(f.Comment, std::string(256, 'x'));
  EXPECT_EQ(f.LoopStart, 0u);
}

TEST(GymxFields, BytesThatAreNoUtf8PassAsTheyStand) {
  Bytes h = Header();
  Put(h, 36, "\xFF\xC3(\x80");
  EXPECT_EQ(ReadGymxFields(h).Game, "\xFF\xC3(\x80");
}

TEST(GymxFields, ALogWithoutAHeaderHasNoFields) {
  EXPECT_EQ(ReadGymxFields(Bytes{}), TGymxFields{});
  EXPECT_EQ(ReadGymxFields(Bytes{'G', 'Y', 'M'}), TGymxFields{});
  Bytes bare = Header();
  // One signature byte in the wrong case must hide the title too.
  bare[0] = 'g';
  Put(bare, 4, "Title");
  EXPECT_EQ(ReadGymxFields(bare), TGymxFields{});
}

TEST(GymxFields, ACutHeaderIsReadAsFarAsItGoes) {
  Bytes h = Header();
  Put(h, 4, "Town");
  Put(h, 36, "Shining Force 2");
  h[420] = 7;
  for (std::size_t n = 4; n < h.size(); ++n) {
    const TGymxFields f = ReadGymxFields(Bytes(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n)));
    // A cut at 6 bytes leaves "To".
    EXPECT_EQ(f.Title, std::string("Town").substr(0, n > 4 ? n - 4 : 0)) << n;
    // The loop start needs all of bytes 420 to 423: at 421 the 7 is present, yet 0 is read.
    EXPECT_EQ(f.LoopStart, n >= 424 ? 7u : 0u) << n;
  }
  EXPECT_EQ(ReadGymxFields(h).LoopStart, 7u);
}

}  // namespace
