// Tests of the VM3 voice bank: record building, lookup and the saved file
#include "writers/vm3unit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::Bytes;

// A record straight from ResetVoice.
constexpr std::array<std::uint8_t, 55> kResetBytes = {
    0,   0,   52,  124, 1,   0,   0,   0,                                               // index .. reserved
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',    // name
    0,   121, 0,                                                                       // 24..26
    0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,                            // operators 0, 1
    0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,                            // operators 2, 3
};

// The starting point for records and for search probes. The setters only OR bits in, so a record
// has to be reset before its fields are set.
TVm3Voice FreshVoice() {
  TVm3Voice rec;
  TVm3::ResetVoice(rec);
  return rec;
}

using testsupport::ReadFile;
using testsupport::TempDir;

// Counts the direct entries of the folder, to show that a save leaves nothing but its target
// behind.
std::size_t EntryCount(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// ---- building a record

TEST(Vm3Record, ResetWritesEveryByte) {
  // The fill value 0xA5 occurs nowhere in kResetBytes, so a byte that ResetVoice skipped would
  // stand out.
  TVm3Voice rec;
  rec.Bytes.fill(0xA5);
  TVm3::ResetVoice(rec);
  EXPECT_EQ(rec.Bytes, kResetBytes);
}

using Setter = void (*)(TVm3Voice&, int, std::uint8_t);

// One setter call and the single byte it may change. Offset counts from the start of the record,
// and Expected is the whole byte after the call, which works because every byte addressed by the
// cases is 0 after a reset.
struct SetterCase {
  const char* Name;
  Setter Set;
  int Op;
  std::uint8_t Value;
  std::size_t Offset;
  std::uint8_t Expected;
};

// Operator blocks are 7 bytes long and start at byte 27, so the sustain rate of operator 3 is at
// 27 + 21 = 48. Values too large for a field lose their upper bits and are not clamped: total
// level 70 keeps 70 & 63 = 6, stored above the two key scale bits as 6 << 2 = 24.
TEST(Vm3Record, SettersMaskAndPlaceEachField) {
  // SetAlgorithm takes no operator, so this adapter drops it to fit the common signature. It
  // captures nothing and therefore converts to a plain function pointer.
  const Setter algorithm = [](TVm3Voice& rec, int, std::uint8_t value) { TVm3::SetAlgorithm(rec, value); };
  const SetterCase cases[] = {
      {"algorithm", algorithm, 0, 5, 26, 0x05},
      {"algorithm masked", algorithm, 0, 0xFF, 26, 0x07},
      {"sustain rate", TVm3::SetSustainRate, 0, 0x0A, 27, 0xA0},
      {"sustain rate masked", TVm3::SetSustainRate, 3, 0xFF, 27 + 21, 0xF0},
      {"release rate", TVm3::SetReleaseRate, 1, 0x03, 28 + 7, 0x30},
      {"release rate masked", TVm3::SetReleaseRate, 0, 0xFF, 28, 0xF0},
      {"decay rate", TVm3::SetDecayRate, 2, 0x09, 28 + 14, 0x09},
      {"decay rate masked", TVm3::SetDecayRate, 0, 0xFF, 28, 0x0F},
      {"attack rate", TVm3::SetAttackRate, 3, 0x0C, 29 + 21, 0xC0},
      {"attack rate masked", TVm3::SetAttackRate, 0, 0xFF, 29, 0xF0},
      {"sustain level", TVm3::SetSustainLevel, 1, 0x06, 29 + 7, 0x06},
      {"sustain level masked", TVm3::SetSustainLevel, 0, 0xFF, 29, 0x0F},
      {"total level", TVm3::SetTotalLevel, 2, 63, 30 + 14, 0xFC},
      {"total level 70 keeps 6", TVm3::SetTotalLevel, 0, 70, 30, 6 << 2},
      {"key scale", TVm3::SetKeyScale, 3, 2, 30 + 21, 0x02},
      {"key scale masked", TVm3::SetKeyScale, 0, 5, 30, 0x01},
      {"am enable", TVm3::SetAmEnable, 1, 1, 31 + 7, 0x10},
      {"am enable masked", TVm3::SetAmEnable, 0, 2, 31, 0x00},
      {"vibrato", TVm3::SetVibrato, 2, 1, 31 + 14, 0x01},
      {"vibrato masked", TVm3::SetVibrato, 0, 3, 31, 0x01},
      {"multiple", TVm3::SetMultiple, 3, 0x0B, 32 + 21, 0xB0},
      {"multiple masked", TVm3::SetMultiple, 0, 0xFF, 32, 0xF0},
      {"detune", TVm3::SetDetune, 1, 5, 32 + 7, 0x05},
      {"detune masked", TVm3::SetDetune, 0, 9, 32, 0x01},
      {"waveform", TVm3::SetWaveform, 2, 31, 33 + 14, 0xF8},
      {"waveform masked", TVm3::SetWaveform, 0, 33, 33, 0x08},
      {"feedback", TVm3::SetFeedback, 3, 6, 33 + 21, 0x06},
      {"feedback masked", TVm3::SetFeedback, 0, 0x0F, 33, 0x07},
  };
  for (const SetterCase& c : cases) {
    // A new record for each case, since bits from an earlier setter would stay set. Comparing all
    // 55 bytes also catches a setter that touches a neighbouring field.
    TVm3Voice rec = FreshVoice();
    c.Set(rec, c.Op, c.Value);
    auto expected = kResetBytes;
    expected[c.Offset] = c.Expected;
    EXPECT_EQ(rec.Bytes, expected) << c.Name;
  }
}

// Setting a field twice merges the values instead of replacing the first: 5 | 10 = 15, stored in
// the upper half as 0xF0. To change a field, reset the record and set all its fields again.
TEST(Vm3Record, SettersOrIntoWhatIsThere) {
  TVm3Voice rec = FreshVoice();
  TVm3::SetAttackRate(rec, 1, 5);
  TVm3::SetAttackRate(rec, 1, 10);
  EXPECT_EQ(rec.Bytes[29 + 7], 0xF0);  // 5 | 10

  TVm3::SetSustainLevel(rec, 1, 4);  // shares the byte with the attack rate
  EXPECT_EQ(rec.Bytes[29 + 7], 0xF4);

  TVm3::SetTotalLevel(rec, 0, 0x20);
  TVm3::SetKeyScale(rec, 0, 3);
  // 0x20 << 2 gives 0x80, and the key scale adds 3 in the low two bits.
  EXPECT_EQ(rec.Bytes[30], 0x83);
}

// ---- appending and looking up

TEST(Vm3Bank, AddVoiceStampsNumberAndName) {
  struct NameCase {
    const char* Name;
    std::string_view Text;
    const char* Stored;  // 16 bytes
  };
  const NameCase cases[] = {
      {"twenty characters are cut", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
      {"seven characters are padded", "Voice 1", "Voice 1         "},
      {"empty name", "", "                "},
      {"exactly sixteen", "0123456789abcdef", "0123456789abcdef"},
  };
  for (const NameCase& c : cases) {
    TVm3 bank;
    TVm3Voice rec = FreshVoice();
    // A leftover name must not show through a shorter one.
    std::fill(rec.Bytes.begin() + 8, rec.Bytes.begin() + 24, 'x');
    // The record is passed by reference and is itself stamped with the number (byte 5) and the
    // name (bytes 8 to 23). The bank then holds the same bytes, so both are compared below.
    bank.AddVoice(rec, 3, c.Text);
    auto expected = kResetBytes;
    expected[5] = 3;
    // Copies exactly 16 characters, so each Stored text has to be padded to that length.
    std::copy_n(c.Stored, 16, expected.begin() + 8);
    EXPECT_EQ(rec.Bytes, expected) << c.Name;
    ASSERT_EQ(bank.Count(), 1u);
    EXPECT_EQ(bank.Voice(0).Bytes, expected) << c.Name;
  }
}

// The number is masked, not clamped: 200 & 127 = 72.
TEST(Vm3Bank, AddVoiceKeepsSevenBitsOfTheNumber) {
  TVm3 bank;
  TVm3Voice rec = FreshVoice();
  bank.AddVoice(rec, 200, "a");
  EXPECT_EQ(rec.Bytes[5], 72);
  bank.AddVoice(rec, 127, "a");
  EXPECT_EQ(bank.Voice(1).Bytes[5], 127);
  EXPECT_EQ(bank.Voice(0).Bytes[5], 72);  // the bank holds copies
}

// A search blanks the number and name of the stored records only. A probe therefore has to be
// built from a reset record and must not have been through AddVoice, or its own stamp makes it
// differ from every entry here.
TEST(Vm3Bank, FindVoiceIgnoresOnlyTheStoredNumberAndName) {
  TVm3 bank;
  EXPECT_EQ(bank.FindVoice(FreshVoice()), -1);

  TVm3Voice a = FreshVoice();
  TVm3::SetAlgorithm(a, 4);
  TVm3::SetMultiple(a, 2, 3);
  TVm3Voice b = FreshVoice();
  TVm3::SetAlgorithm(b, 4);
  TVm3::SetMultiple(b, 2, 3);
  TVm3::SetVibrato(b, 3, 1);  // one operator bit apart from a
  bank.AddVoice(a, 7, "first");
  bank.AddVoice(b, 8, "second");
  // A copy, so that a keeps the number 7 and the name of its first stamp for the last check.
  TVm3Voice again = a;
  bank.AddVoice(again, 9, "duplicate");

  TVm3Voice probeA = FreshVoice();
  TVm3::SetAlgorithm(probeA, 4);
  TVm3::SetMultiple(probeA, 2, 3);
  EXPECT_EQ(bank.FindVoice(probeA), 0);  // the first of two equal records

  TVm3Voice probeB = probeA;
  TVm3::SetVibrato(probeB, 3, 1);
  EXPECT_EQ(bank.FindVoice(probeB), 1);

  TVm3Voice other = probeA;
  TVm3::SetFeedback(other, 0, 1);
  EXPECT_EQ(bank.FindVoice(other), -1);

  // The record looked for is compared as it is: a name of its own makes it differ.
  EXPECT_EQ(bank.FindVoice(a), -1);
}

// The index in bytes 0 and 1 takes part in the comparison. It is 0 until BuildImage writes each
// record's position there, so afterwards only the record at position 0 can still match a probe
// with index 0. Searches for equal voices belong before the image is built.
TEST(Vm3Bank, FindVoiceSeesTheIndexesStampedBySaving) {
  TVm3 bank;
  TVm3Voice a = FreshVoice();
  TVm3Voice b = FreshVoice();
  TVm3::SetAlgorithm(b, 1);
  bank.AddVoice(a, 0, "a");
  bank.AddVoice(b, 1, "b");
  TVm3Voice probeB = FreshVoice();
  TVm3::SetAlgorithm(probeB, 1);
  EXPECT_EQ(bank.FindVoice(probeB), 1);
  bank.BuildImage();
  EXPECT_EQ(bank.FindVoice(FreshVoice()), 0);  // index 0 looks like a fresh record
  EXPECT_EQ(bank.FindVoice(probeB), -1);       // index 1 does not
}

// ---- the file

TEST(Vm3Image, ThreeRecordsWithIndexesAndDataLength) {
  TVm3 bank;
  for (int i = 0; i < 3; ++i) {
    TVm3Voice rec = FreshVoice();
    TVm3::SetAlgorithm(rec, static_cast<std::uint8_t>(i));
    bank.AddVoice(rec, i, "v");
  }
  // The length field holds the record bytes without the 8 header bytes: 3 * 55 = 165 = 0xA5.
  const Bytes image = bank.BuildImage();
  ASSERT_EQ(image.size(), 8u + 165u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), (Bytes{'F', 'M', 'M', '3', 0x00, 0x00, 0x00, 0xA5}));
  for (std::size_t i = 0; i < 3; ++i) {
    auto expected = kResetBytes;
    expected[1] = static_cast<std::uint8_t>(i);
    expected[5] = static_cast<std::uint8_t>(i);
    expected[8] = 'v';
    expected[26] = static_cast<std::uint8_t>(i);
    // Record i starts after the header and i whole records, so record 2 starts at byte 118.
    const auto begin = image.begin() + 8 + static_cast<std::ptrdiff_t>(55 * i);
    EXPECT_EQ(Bytes(begin, begin + 55), Bytes(expected.begin(), expected.end())) << i;
    EXPECT_EQ(bank.Voice(i).Bytes, expected) << i;  // the bank's own records are numbered too
  }
  EXPECT_EQ(bank.TotalSize, 165);
  EXPECT_EQ(bank.Header, (std::array<std::uint8_t, 8>{'F', 'M', 'M', '3', 0x00, 0x00, 0x00, 0xA5}));
}

// 300 records push both values past one byte: the length 300 * 55 = 16500 is 0x4074, and the last
// index 299 is 0x012B. With fewer than 257 records the high index byte would stay 0 and a wrong
// byte order could be missed in it.
TEST(Vm3Image, IndexesAndLengthAreBigEndian) {
  TVm3 bank;
  TVm3Voice rec = FreshVoice();
  for (int i = 0; i < 300; ++i) bank.AddVoice(rec, i, "");
  const Bytes image = bank.BuildImage();
  ASSERT_EQ(image.size(), 8u + 300u * 55u);
  EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 8), (Bytes{0x00, 0x00, 0x40, 0x74}));  // 16500
  const std::size_t at299 = 8 + 299 * 55;
  EXPECT_EQ(image[at299], 0x01);
  EXPECT_EQ(image[at299 + 1], 0x2B);
}

TEST(Vm3Image, EmptyBankGivesNoImage) {
  TVm3 bank;
  EXPECT_TRUE(bank.BuildImage().empty());
  EXPECT_EQ(bank.TotalSize, 0);
}

// Having nothing to save counts as success, so true does not prove that a file exists. A file
// already at the path keeps its contents.
TEST(Vm3Save, EmptyBankSucceedsWithoutAFile) {
  TempDir dir;
  const auto path = dir / "song.vm3";
  TVm3 bank;
  EXPECT_TRUE(bank.SaveToFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));

  { std::ofstream(path, std::ios::binary) << "keep"; }
  EXPECT_TRUE(bank.SaveToFile(path));
  EXPECT_EQ(ReadFile(path), (Bytes{'k', 'e', 'e', 'p'}));
}

// The old 1000 bytes are longer than the new 118, so a leftover tail would show. The second save
// stamps the same indexes again and must not add to the length.
TEST(Vm3Save, SavingTwiceWritesTheSameFile) {
  TempDir dir;
  const auto path = dir / "song.vm3";
  { std::ofstream(path, std::ios::binary) << std::string(1000, 'z'); }
  TVm3 bank;
  TVm3Voice rec = FreshVoice();
  TVm3::SetTotalLevel(rec, 1, 40);
  bank.AddVoice(rec, 0, "one");
  // Without this reset the total level of the first voice would carry over into the second. The
  // first is not affected, because the bank holds its own copy.
  TVm3::ResetVoice(rec);
  bank.AddVoice(rec, 1, "Voxlane-End");

  ASSERT_TRUE(bank.SaveToFile(path));
  const Bytes first = ReadFile(path);
  ASSERT_EQ(first.size(), 8u + 110u);
  EXPECT_EQ(first[7], 110);
  // The name of the second record: 8 header bytes, one record of 55, then 8 bytes into the next,
  // which makes bytes 71 to 86 of the file.
  EXPECT_EQ(Bytes(first.begin() + 8 + 55 + 8, first.begin() + 8 + 55 + 24), Bytes({'V', 'o', 'x', 'l', 'a', 'n', 'e',
                                                                                    '-', 'E', 'n', 'd', ' ', ' ', ' ',
                                                                                    ' ', ' '}));
  ASSERT_TRUE(bank.SaveToFile(path));
  EXPECT_EQ(ReadFile(path), first);
  EXPECT_EQ(bank.BuildImage(), first);
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

// Callers have to check the returned bool, as a failed save raises nothing that would stop them.
TEST(Vm3Save, FailureIsReportedNotRaised) {
  TempDir dir;
  TVm3 bank;
  TVm3Voice rec = FreshVoice();
  bank.AddVoice(rec, 0, "x");
  // Starts as true, so that the false below can only come from the call.
  bool result = true;
  EXPECT_NO_THROW(result = bank.SaveToFile(dir / "missing" / "song.vm3"));
  EXPECT_FALSE(result);

  const auto folder = dir / "song.vm3";
  std::filesystem::create_directory(folder);
  EXPECT_NO_THROW(result = bank.SaveToFile(folder));
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The folder made above is the only entry: neither a temporary file nor the missing parent
  // folder was created.
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(Vm3Save, ClearEmptiesTheBank) {
  TempDir dir;
  TVm3 bank;
  TVm3Voice rec = FreshVoice();
  bank.AddVoice(rec, 0, "x");
  ASSERT_TRUE(bank.SaveToFile(dir / "a.vm3"));
  // Saving sets TotalSize to the length of the records, here one of 55 bytes. Clear has to bring
  // it back to 0 along with the count.
  EXPECT_EQ(bank.TotalSize, 55);
  bank.Clear();
  EXPECT_EQ(bank.Count(), 0u);
  EXPECT_EQ(bank.TotalSize, 0);
  EXPECT_EQ(bank.FindVoice(FreshVoice()), -1);
  EXPECT_TRUE(bank.SaveToFile(dir / "b.vm3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.vm3"));
}

}  // namespace
