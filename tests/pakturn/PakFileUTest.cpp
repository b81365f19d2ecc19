// Tests of pakturn's file helpers: byte order, gzip, whole-file reads and safe writes
#include "PakFileU.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace paktest;
namespace fs = std::filesystem;

namespace {

TEST(ByteOrder, LittleEndianReadsWidenEachByte) {
  const TBytes b = {0xFF, 0xFE, 0x80, 0x81};
  EXPECT_EQ(GetLe16(b), 0xFEFFu);
  EXPECT_EQ(GetLe32(b), 0x8180FEFFu);
  EXPECT_EQ(GetLe32(TBytes{0x44, 0xAC, 0x00, 0x00}), 44100u);
}

TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

TEST(Gzip, OneMemberAndMembersThatFollow) {
  EXPECT_EQ(InflateGzip(Gzip(Text("hello"))), Text("hello"));
  TBytes two = Gzip(Text("Vgm "));
  const TBytes second = Gzip(Text("tail"));
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(InflateGzip(two), Text("Vgm tail"));
  EXPECT_EQ(InflateGzip(Gzip(TBytes{})), TBytes{});
}

TEST(Gzip, TrailingBytesThatStartNoMemberAreIgnored) {
  for (const TBytes& tail : {TBytes{0x00}, TBytes{0x1F}, TBytes(300, 0x00), TBytes{0x1F, 0x00, 0x8B}}) {
    TBytes packed = Gzip(Text("song"));
    packed.insert(packed.end(), tail.begin(), tail.end());
    EXPECT_EQ(InflateGzip(packed), Text("song")) << tail.size();
  }
}

TEST(Gzip, DamagedOrCutOffDataIsRefused) {
  const TBytes good = Gzip(TBytes(1000, 0x42));
  TBytes badCrc = good;
  badCrc[badCrc.size() - 6] ^= 0x01;
  TBytes badLength = good;
  badLength[badLength.size() - 1] ^= 0x01;
  TBytes badBody = good;
  badBody[12] ^= 0xFF;
  TBytes cut = good;
  cut.resize(good.size() / 2);
  TBytes badSecond = good;
  badSecond.insert(badSecond.end(), {0x1F, 0x8B, 0x08, 0x00});  // a member that stops in its header
  for (const TBytes& bad : {badCrc, badLength, badBody, cut, badSecond, TBytes{0x1F, 0x8B}})
    EXPECT_THROW(InflateGzip(bad), TPakturnError) << bad.size();
}

TEST(Gzip, OutputAboveTheLimitIsRefused) {
  const TBytes packed = Gzip(TBytes(100000, 0x00));
  EXPECT_EQ(InflateGzip(packed, 100000).size(), 100000u);
  EXPECT_THROW(InflateGzip(packed, 99999), TPakturnError);
  EXPECT_EQ(kMaxInflatedBytes, 256u * 1024 * 1024);
}

TEST(Files, ReadWholeFileAndItsErrors) {
  TTempDir dir;
  WriteBytes(dir / "a.bin", TBytes(150000, 0x07));  // more than one read chunk
  EXPECT_EQ(ReadWholeFile(dir / "a.bin"), TBytes(150000, 0x07));
  WriteBytes(dir / "empty.bin", {});
  EXPECT_EQ(ReadWholeFile(dir / "empty.bin"), TBytes{});
  EXPECT_THROW(ReadWholeFile(dir / "missing"), TPakturnError);
  EXPECT_THROW(ReadWholeFile(*dir), TPakturnError);  // a folder
}

TEST(Files, AtomicWriteCreatesOrReplacesAndLeavesNoTemporary) {
  TTempDir dir;
  WriteFileAtomically(dir / "out.gym", TBytes{1, 2, 3});
  EXPECT_EQ(ReadBytes(dir / "out.gym"), (TBytes{1, 2, 3}));
  WriteFileAtomically(dir / "out.gym", TBytes{4});
  EXPECT_EQ(ReadBytes(dir / "out.gym"), (TBytes{4}));
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 1);
}

TEST(Files, FailedWriteLeavesNoTemporary) {
  TTempDir dir;
  fs::create_directory(dir / "taken.gym");
  fs::create_directory(dir / "taken.gym" / "inside");  // a non-empty folder cannot be replaced
  EXPECT_THROW(WriteFileAtomically(dir / "taken.gym", TBytes{1}), TPakturnError);
  EXPECT_THROW(WriteFileAtomically(dir / "no-such-folder" / "x.gym", TBytes{1}), TPakturnError);
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 1);
}

TEST(Files, SameFileAfterLinksAndDotDot) {
  TTempDir dir;
  WriteBytes(dir / "a.gym", TBytes{1});
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.gym", dir / "sub" / "link");
  fs::create_hard_link(dir / "a.gym", dir / "hard");
  EXPECT_TRUE(IsSameFile(dir / "a.gym", dir / "sub" / ".." / "a.gym"));
  EXPECT_TRUE(IsSameFile(dir / "a.gym", dir / "sub" / "link"));
  EXPECT_TRUE(IsSameFile(dir / "a.gym", dir / "hard"));
  EXPECT_TRUE(IsSameFile(dir / "new.gym", dir / "sub" / ".." / "new.gym"));  // neither exists
  EXPECT_FALSE(IsSameFile(dir / "a.gym", dir / "b.gym"));
  EXPECT_FALSE(IsSameFile(dir / "a.gym", dir / "sub" / "a.gym"));
}

}  // namespace
