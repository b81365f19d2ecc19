// Tests of the mono 16-bit WAVE writer
#include "writers/WaveUnit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/FileIoU.h"

namespace {

using testsupport::Bytes;

// The header with both sizes still 0.
const Bytes kEmptyHeader = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',  //
    'f', 'm', 't', ' ', 16, 0, 0, 0,                     // format chunk, 16 bytes
    1, 0, 1, 0,                                          // PCM, mono
    0xFC, 0x3F, 0, 0,                                    // 16380 Hz
    0xF8, 0x7F, 0, 0,                                    // 32760 bytes per second
    2, 0, 16, 0,                                         // block align, bits per sample
    'd', 'a', 't', 'a', 0, 0, 0, 0,
};

// Joins four bytes, low byte first: 0x80 0x38 0x01 0x00 gives 80000. Each upper byte is widened to
// 32 unsigned bits before its shift, so that a top byte of 0x80 or more does not run into the sign
// of an int. There is no bounds check, so at + 3 must lie inside b.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

using testsupport::ReadFile;
using testsupport::TempDir;

// Counts the direct entries of the folder, subfolders included but not entered. The {} is the end
// iterator. The save tests use the count to notice a temporary file left beside the target.
std::size_t EntryCount(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Drops the exit status, so a command that fails shows up only through text that differs from the
// expected.
std::string Output(const std::string& command) { return testsupport::Run(command).Output; }

// Turns the outcome of a save into text to compare. Any exception other than EVoxlaneError passes
// through and fails the test, and a save that succeeds returns a text that matches no expected
// message.
std::string ErrorOf(TWaveFile& wave, const std::filesystem::path& path) {
  try {
    wave.SaveToFile(path);
  } catch (const EVoxlaneError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(WaveHeader, IsPresetOnCreation) {
  TWaveFile wave;
  EXPECT_EQ(Bytes(wave.WaveHeader.begin(), wave.WaveHeader.end()), kEmptyHeader);
}

// The RIFF size counts everything after the first 8 bytes: 36 header bytes plus 2 of data make 38.
// BuildImage writes both sizes into the member header as well as into the image.
TEST(WaveImage, OneSampleGivesFortySixBytes) {
  TWaveFile wave;
  wave.AddSample(-2);
  Bytes expected = kEmptyHeader;
  expected[4] = 38;
  expected[40] = 2;
  expected.insert(expected.end(), {0xFE, 0xFF});
  EXPECT_EQ(wave.BuildImage(), expected);
  EXPECT_EQ(Bytes(wave.WaveHeader.begin(), wave.WaveHeader.end()), Bytes(expected.begin(), expected.begin() + 44));
}

TEST(WaveImage, SizesFollowTheSampleCount) {
  struct SizeCase {
    std::size_t Count;
    std::uint32_t RiffSize;
    std::uint32_t DataSize;
  };
  // The RIFF size is the data size plus 36. 546 bytes need a second size byte and 80000 a third.
  // One object serves all cases, so sizes left over from the case before would show.
  const SizeCase cases[] = {{1, 38, 2}, {2, 40, 4}, {273, 582, 546}, {40000, 80036, 80000}};
  TWaveFile wave;
  for (const SizeCase& c : cases) {
    wave.Clear();
    // From 32768 on the cast wraps to negative values, which does no harm because only the number
    // of samples is checked here.
    for (std::size_t i = 0; i < c.Count; ++i) wave.AddSample(static_cast<std::int16_t>(i));
    const Bytes image = wave.BuildImage();
    EXPECT_EQ(image.size(), 44 + c.DataSize) << c.Count;
    EXPECT_EQ(Le32(image, 4), c.RiffSize) << c.Count;
    EXPECT_EQ(Le32(image, 40), c.DataSize) << c.Count;
    EXPECT_EQ(Bytes(image.begin() + 12, image.begin() + 16), (Bytes{'f', 'm', 't', ' '}));
  }
}

TEST(WaveImage, SamplesAreLittleEndianInOrder) {
  const std::int16_t samples[] = {0, 1, -1, 0x1234, -32768, 32767, 256, -256};
  const Bytes expected = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12,
                          0x00, 0x80, 0xFF, 0x7F, 0x00, 0x01, 0x00, 0xFF};
  TWaveFile wave;
  for (std::int16_t s : samples) wave.AddSample(s);
  const Bytes image = wave.BuildImage();
  EXPECT_EQ(Bytes(image.begin() + 44, image.end()), expected);
  // Stops the test before Sample is asked for an index that might not exist.
  ASSERT_EQ(wave.Count(), std::size(samples));
  EXPECT_EQ(wave.Sample(4), -32768);
}

// The header keeps its zero sizes, as an empty build returns without filling them in.
TEST(WaveImage, NoSamplesGiveNoImage) {
  TWaveFile wave;
  EXPECT_TRUE(wave.BuildImage().empty());
  EXPECT_EQ(Bytes(wave.WaveHeader.begin(), wave.WaveHeader.end()), kEmptyHeader);
}

TEST(WaveSave, NoSamplesWriteNothing) {
  TempDir dir;
  const auto path = dir / "song.wav";
  TWaveFile wave;
  EXPECT_NO_THROW(wave.SaveToFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Not even a folder that does not exist is an error then.
  EXPECT_NO_THROW(wave.SaveToFile(dir / "missing" / "song.wav"));
}

// The old file of 5000 bytes is far longer than the new one, so any tail that survived the save
// would change the size from 44 + 2 * 2 = 48.
TEST(WaveSave, ReplacesAnExistingFileAndSavesTheSameTwice) {
  TempDir dir;
  const auto path = dir / "song.wav";
  { std::ofstream(path, std::ios::binary) << std::string(5000, 'z'); }
  TWaveFile wave;
  wave.AddSample(100);
  wave.AddSample(-100);
  wave.SaveToFile(path);
  const Bytes first = ReadFile(path);
  ASSERT_EQ(first.size(), 48u);
  EXPECT_EQ(first, wave.BuildImage());
  wave.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), first);
  EXPECT_EQ(wave.Count(), 2u);
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

// Saving an empty object does not truncate or delete what an earlier save left at the same path.
TEST(WaveSave, AfterClearNothingIsWritten) {
  TempDir dir;
  const auto saved = dir / "first.wav";
  TWaveFile wave;
  wave.AddSample(1);
  wave.SaveToFile(saved);
  const Bytes before = ReadFile(saved);
  wave.Clear();
  EXPECT_EQ(wave.Count(), 0u);
  wave.SaveToFile(saved);
  wave.SaveToFile(dir / "second.wav");
  EXPECT_EQ(ReadFile(saved), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "second.wav"));
}

// Two causes, a missing parent folder and a folder in place of the file, must give the same
// message.
TEST(WaveSave, AFileThatCannotBeCreatedRaisesTheCreateMessage) {
  TempDir dir;
  TWaveFile wave;
  wave.AddSample(7);
  EXPECT_EQ(ErrorOf(wave, dir / "missing" / "song.wav"), kWaveCreateError);

  // A folder of that name in the way.
  const auto folder = dir / "song.wav";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(ErrorOf(wave, folder), kWaveCreateError);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(EntryCount(dir.Path()), 1u);  // no temporary left behind

  // The samples and the updated header survive the failure.
  EXPECT_EQ(wave.Count(), 1u);
  // The low byte of the data size: one sample is 2 bytes. The sizes are filled in even though no
  // file was written.
  EXPECT_EQ(wave.WaveHeader[40], 2);
}

// ---- read back by an independent reader

TEST(WaveSave, SoxReadsMonoSixteenBitAtTheDacRate) {
  // Both programs are needed, soxi for the header fields and sox for the samples. Without them the
  // test is skipped, not failed.
  if (!testsupport::HaveSoxi() || testsupport::Run("command -v sox >/dev/null 2>&1").Status != 0)
    GTEST_SKIP() << "sox is not installed (apt-get install sox)";

  TempDir dir;
  const auto path = dir / "dac.wav";
  TWaveFile wave;
  std::vector<std::int16_t> samples;
  // 819 values spread over the whole signed range: i = 0 gives -32768, i = 1 gives -24849, and i =
  // 9 has wrapped once to -27033.
  for (int i = 0; i < 3 * 273; ++i) samples.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
  for (std::int16_t s : samples) wave.AddSample(s);
  wave.SaveToFile(path);

  const std::string file = testsupport::ShellQuote(path.string());
  EXPECT_EQ(Output("soxi -c " + file), "1\n");
  EXPECT_EQ(Output("soxi -b " + file), "16\n");
  EXPECT_EQ(Output("soxi -r " + file), "16380\n");
  EXPECT_EQ(Output("soxi -s " + file), "819\n");
  EXPECT_EQ(Output("soxi -e " + file), "Signed Integer PCM\n");

  // The sample values as sox decodes them, as raw little-endian 16-bit.
  const std::string raw = Output("sox " + file + " -t raw -e signed -b 16 -L - 2>/dev/null");
  // If sox fails its message is discarded and the output is too short, so the test stops here and
  // the loop below never reads past the end of raw.
  ASSERT_EQ(raw.size(), samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each char goes through uint8_t first. Where char is signed, a low byte such as 0xFE would
    // otherwise extend its sign and overwrite the high byte in the OR.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                                 (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
    ASSERT_EQ(value, samples[i]) << i;
  }
}

}  // namespace
