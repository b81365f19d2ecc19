// Tests of pakturn's file helpers: byte order, gzip, whole-file reads and safe writes
#include "PakFileU.h"
#include "VgmBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace paktest;
namespace fs = std::filesystem;

namespace {

// The first byte is the lowest: FF FE gives 0xFF + 0xFE00 = 0xFEFF. All four bytes are above 0x7F,
// so a read that extended their sign would spoil the higher bits.
TEST(ByteOrder, LittleEndianReadsWidenEachByte) {
  const TBytes b = {0xFF, 0xFE, 0x80, 0x81};
  EXPECT_EQ(GetLe16(b), 0xFEFFu);
  EXPECT_EQ(GetLe32(b), 0x8180FEFFu);
  EXPECT_EQ(GetLe32(TBytes{0x44, 0xAC, 0x00, 0x00}), 44100u);
}

TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

TEST(Gzip, OneMemberAndMembersThatFollow) {
  EXPECT_EQ(InflateGzip(Gzip(Text("hello"))), Text("hello"));
  // The gzip format lets members follow one another, and their contents join into one output.
  TBytes two = Gzip(Text("Vgm "));
  const TBytes second = Gzip(Text("tail"));
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(InflateGzip(two), Text("Vgm tail"));
  // Empty content still packs into a member with a header and a trailer, so it inflates to nothing
  // instead of being refused.
  EXPECT_EQ(InflateGzip(Gzip(TBytes{})), TBytes{});
}

TEST(Gzip, TrailingBytesThatStartNoMemberAreIgnored) {
  // A further member starts with 1F 8B. The tails 1F alone and 1F 00 8B check that one matching
  // byte is not enough to count as a start.
  for (const TBytes& tail : {TBytes{0x00}, TBytes{0x1F}, TBytes(300, 0x00), TBytes{0x1F, 0x00, 0x8B}}) {
    TBytes packed = Gzip(Text("song"));
    packed.insert(packed.end(), tail.begin(), tail.end());
    EXPECT_EQ(InflateGzip(packed), Text("song")) << tail.size();
  }
}

TEST(Gzip, DamagedOrCutOffDataIsRefused) {
  const TBytes good = Gzip(TBytes(1000, 0x42));
  TBytes badCrc = good;
  // A gzip member ends with eight bytes, the CRC and then the length, four each and lowest byte
  // first. Size - 6 hits the third CRC byte, and size - 1 below hits the top byte of the length.
  badCrc[badCrc.size() - 6] ^= 0x01;
  TBytes badLength = good;
  badLength[badLength.size() - 1] ^= 0x01;
  TBytes badBody = good;
  badBody[12] ^= 0xFF;
  TBytes cut = good;
  cut.resize(good.size() / 2);
  TBytes badSecond = good;
  // Unlike the ignored tails above, this one has both magic bytes, so its damage refuses the whole
  // input although the first member is good.
  badSecond.insert(badSecond.end(), {0x1F, 0x8B, 0x08, 0x00});  // a member that stops in its header
  for (const TBytes& bad : {badCrc, badLength, badBody, cut, badSecond, TBytes{0x1F, 0x8B}})
    EXPECT_THROW(InflateGzip(bad), TPakturnError) << bad.size();
}

TEST(Gzip, OutputAboveTheLimitIsRefused) {
  const TBytes packed = Gzip(TBytes(100000, 0x00));
  // The limit is inclusive and counts inflated bytes: exactly 100000 passes, and one less in the
  // limit throws.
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
  // On POSIX systems a folder can be opened for reading and fails only at the read, so this is a
  // different path from the missing file above.
  EXPECT_THROW(ReadWholeFile(*dir), TPakturnError);  // a folder
}

TEST(Files, AtomicWriteCreatesOrReplacesAndLeavesNoTemporary) {
  TTempDir dir;
  WriteFileAtomically(dir / "out.gym", TBytes{1, 2, 3});
  EXPECT_EQ(ReadBytes(dir / "out.gym"), (TBytes{1, 2, 3}));
  WriteFileAtomically(dir / "out.gym", TBytes{4});
  EXPECT_EQ(ReadBytes(dir / "out.gym"), (TBytes{4}));
  // The second write is shorter than the first and must replace it, so the folder holds one entry
  // and no leftover bytes.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 1);
}

TEST(Files, FailedWriteLeavesNoTemporary) {
  TTempDir dir;
  fs::create_directory(dir / "taken.gym");
  fs::create_directory(dir / "taken.gym" / "inside");  // a non-empty folder cannot be replaced
  // The two failures come from different causes: here the target cannot be replaced, in the next
  // line the parent folder is missing.
  EXPECT_THROW(WriteFileAtomically(dir / "taken.gym", TBytes{1}), TPakturnError);
  EXPECT_THROW(WriteFileAtomically(dir / "no-such-folder" / "x.gym", TBytes{1}), TPakturnError);
  // The iterator does not descend, so only taken.gym counts; a leftover temporary beside it would
  // make two.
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
  // A hard link is a second name for the same file, so resolving the paths as text cannot find the
  // match; the files' identity must be compared.
  EXPECT_TRUE(IsSameFile(dir / "a.gym", dir / "hard"));
  EXPECT_TRUE(IsSameFile(dir / "new.gym", dir / "sub" / ".." / "new.gym"));  // neither exists
  EXPECT_FALSE(IsSameFile(dir / "a.gym", dir / "b.gym"));
  EXPECT_FALSE(IsSameFile(dir / "a.gym", dir / "sub" / "a.gym"));
}

TEST(Files, LoadedFileHasItsBytesAndWritableRoomAfterThem) {
  TTempDir dir;
  TBytes big(3 << 20);  // past the size that asks for huge pages
  // The factor 7 is odd, so the low byte takes 256 different values before it repeats, and
  // misplaced pieces show up where a constant fill would hide them.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::pair<std::string, TBytes>> cases = {
      {"empty.vgm", {}}, {"small.vgm", Text("Vgm small")}, {"page.vgm", TBytes(4096, 0x42)}, {"big.vgm", big}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteBytes(dir / name, bytes);
    TLoadedFile f = TLoadedFile::Load(dir / name, 16);
    // These two are ASSERTs because the fill below writes 16 bytes past the content and must not
    // run if the room is missing.
    ASSERT_EQ(f.Size(), bytes.size());
    ASSERT_GE(f.Capacity(), bytes.size() + 16);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.Bytes().begin()));
    std::fill_n(f.Data() + f.Size(), 16, 0x66);  // the room is there to be written
    TLoadedFile moved = std::move(f);
    EXPECT_EQ(moved.Size(), bytes.size());
    // Checks the last of the 16 bytes written before the move, so the new owner must have the room
    // as well as the content.
    EXPECT_EQ(moved.Data()[moved.Size() + 15], 0x66);
  }
  WriteBytes(dir / "packed.vgz", Gzip(big));
  const TLoadedFile packed = TLoadedFile::Load(dir / "packed.vgz", 16);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), packed.Bytes().begin(), packed.Bytes().end()));
  // The room is counted from the inflated size, not from the smaller size of the packed file.
  EXPECT_GE(packed.Capacity(), big.size() + 16);
  EXPECT_THROW(TLoadedFile::Load(dir / "missing", 16), TPakturnError);
  EXPECT_THROW(TLoadedFile::Load(*dir, 16), TPakturnError);  // a folder
  WriteBytes(dir / "damaged.vgz", {0x1F, 0x8B, 0x08});
  EXPECT_THROW(TLoadedFile::Load(dir / "damaged.vgz", 16), TPakturnError);
}

TEST(Files, PiecewiseWriteKeepsItsFailureForTheCommit) {
  TTempDir dir;
  {
    TAtomicFileWriter file(dir / "no-such-folder" / "x.gym");
    file.Append(TBytes(100, 1));  // refused quietly: the caller may have more to say first
    file.WriteAt(0, TBytes{2});
    try {
      file.Commit();
      ADD_FAILURE() << "a file was committed into a missing folder";
    } catch (const TPakturnError& e) {
      // The message must name the first failure, creating the temporary, and not a later one
      // caused by the writes that followed it.
      EXPECT_NE(std::string(e.what()).find("cannot create a temporary file beside"), std::string::npos) << e.what();
    }
  }
  {
    TAtomicFileWriter file(dir / "kept.gym");
    file.Append(TBytes(100, 1));
    // Restart drops the 100 bytes, so the next Append begins at offset 0. WriteAt then overwrites
    // the middle of 1, 2, 3 without changing the length.
    file.Restart();
    file.Append(TBytes{1, 2, 3});
    file.WriteAt(1, TBytes{9});
    file.Commit();
  }
  EXPECT_EQ(ReadBytes(dir / "kept.gym"), (TBytes{1, 9, 3}));
  {
    TAtomicFileWriter file(dir / "dropped.gym");
    file.Append(TBytes(100, 1));
  }  // never committed
  // Only kept.gym is left: the writer that went out of scope without a commit must have removed
  // its temporary and created no dropped.gym.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), {}), 1);
}

}  // namespace
