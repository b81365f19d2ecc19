// A log read from a pipe against the same bytes read from a file: the same outputs and status
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"
#include "gym/StdinLogU.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

// An FM note, a PSG tone and a few frames of DAC, with waits between.
Bytes SongLog() {
  Bytes log = {1, 0x22, 0, 1, 0x27, 0, 1, 0x30, 0x71, 1, 0x40, 0x23, 1, 0x50, 0x5F, 1, 0x80, 0x11, 1, 0xB4, 0xC0,
               1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 3, 0x8E, 3, 0x0F, 3, 0x90, 0, 1, 0x2B, 0x80};
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 4; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(f * 40 + i * 9)});
    log.push_back(0);
  }
  log.insert(log.end(), {1, 0x28, 0, 3, 0x9F, 0, 0});
  return log;
}

// The same song behind a GYMX header, its commands zlib-packed, with a loop start.
Bytes PackedSongLog() {
  const Bytes body = SongLog();
  Bytes packed(compressBound(static_cast<uLong>(body.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &packedSize, body.data(), static_cast<uLong>(body.size()), 9);
  packed.resize(packedSize);
  Bytes log(TGymLayout::kHeaderSize + packed.size(), 0);
  std::copy_n("GYMX", 4, log.begin());
  std::copy_n("pipe song", 9, log.begin() + 4);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) log[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(TGymLayout::kPackedSizeOffset, static_cast<std::uint32_t>(body.size()));
  put32(420, 2);
  std::copy(packed.begin(), packed.end(), log.begin() + TGymLayout::kHeaderSize);
  return log;
}

TGymFormat Converter(const fs::path& outputDir) {
  TGymFormat gym({.DacToWave = true, .LoopPasses = 2, .Tags = true, .OutputDir = outputDir});
  return gym;
}

// How one conversion ended, and what it left in its folder.
struct TOutcome {
  std::string Status;  // "done", "failed: ..." or "not loaded: ..."
  std::map<std::string, Bytes> Files;
  bool operator==(const TOutcome&) const = default;
};

template <class Run>
TOutcome Outcome(TGymFormat& gym, const fs::path& dir, Run run) {
  TOutcome o;
  try {
    o.Status = run() == 0 ? "done" : "failed: " + gym.LastError;
  } catch (const EVoxlaneLoadError& e) {
    o.Status = std::string("not loaded: ") + e.what();
  }
  for (const auto& entry : fs::directory_iterator(dir))
    o.Files[entry.path().filename().string()] = testsupport::ReadFile(entry.path());
  return o;
}

// Converts bytes sent through a pipe in pieces of piece bytes, into dir, as the song "song".
TOutcome FromPipe(const Bytes& bytes, std::size_t piece, const fs::path& dir) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
  std::thread sender([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      if (::write(ends[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(ends[1]);
  });
  TGymFormat gym = Converter(dir);
  TOutcome o = Outcome(gym, dir, [&] { return ConvertPipedLog(gym, ends[0], "song"); });
  sender.join();
  ::close(ends[0]);
  return o;
}

TOutcome FromFile(const Bytes& bytes, const fs::path& folder, const fs::path& dir) {
  testsupport::WriteFile(folder / "song.gym", bytes);
  TGymFormat gym = Converter(dir);
  return Outcome(gym, dir, [&] { return gym.Convert(folder / "song.gym"); });
}

// Every prefix of a bare log and of the packed log's body, and the packed log cut in its header's
// fields: from a pipe, the status and every output byte are those of the file.
TEST(StdinLog, EveryPrefixConvertsAsFromAFile) {
  for (const Bytes& whole : {SongLog(), PackedSongLog()}) {
    std::vector<std::size_t> lengths;
    const bool packed = whole.size() > TGymLayout::kHeaderSize;
    for (std::size_t length = 1; length <= whole.size(); ++length)
      if (!packed || length < 6 || length >= TGymLayout::kHeaderSize - 8 || length % 50 == 0) lengths.push_back(length);
    for (const std::size_t length : lengths) {
      SCOPED_TRACE("length " + std::to_string(length) + " of " + std::to_string(whole.size()));
      testsupport::TempDir dir;
      fs::create_directories(dir / "file");
      fs::create_directories(dir / "pipe");
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      const TOutcome file = FromFile(cut, dir.Path(), dir / "file");
      const TOutcome pipe = FromPipe(cut, 1 + length % 61, dir / "pipe");
      EXPECT_EQ(pipe.Status, file.Status);
      EXPECT_TRUE(pipe.Files == file.Files);
      if (length == whole.size()) {
        EXPECT_EQ(pipe.Status, "done");
      }
    }
  }
}

// A log larger than the reader's first room (4 MiB) grows it as it arrives.
TEST(StdinLog, LogLargerThanTheFirstRoom) {
  Bytes log = SongLog();
  for (int i = 0; log.size() < (std::size_t{9} << 19); ++i) {
    log.insert(log.end(), {3, static_cast<std::uint8_t>(0x80 | (i & 15)), 3, static_cast<std::uint8_t>(i & 63)});
    if (i % 64 == 0) log.push_back(0);
  }
  testsupport::TempDir dir;
  fs::create_directories(dir / "file");
  fs::create_directories(dir / "pipe");
  const TOutcome file = FromFile(log, dir.Path(), dir / "file");
  const TOutcome pipe = FromPipe(log, 100000, dir / "pipe");
  EXPECT_EQ(file.Status, "done");
  EXPECT_EQ(pipe.Status, file.Status);
  EXPECT_TRUE(pipe.Files == file.Files);
}

// Nothing through the pipe is an error that writes nothing, where an empty file is an empty song.
TEST(StdinLog, EmptyPipeFailsAndWritesNothing) {
  testsupport::TempDir dir;
  const TOutcome pipe = FromPipe({}, 1, dir.Path());
  EXPECT_EQ(pipe.Status, "failed: standard input is empty: no GYM log came through the pipe, so nothing was written");
  EXPECT_TRUE(pipe.Files.empty());
}

TEST(StdinLog, NamesAreFileNamesWithoutAFolder) {
  for (const char* name : {"song", "01 - intro", "a.b", ".hidden"}) EXPECT_EQ(CheckPipedLogName(name), "") << name;
  for (const char* name : {"", ".", "..", "a/b", "/song", "song/"}) EXPECT_NE(CheckPipedLogName(name), "") << name;
  EXPECT_EQ(PipedLogFile("01 - intro"), fs::path("01 - intro.gym"));
}

}  // namespace
