// Tests of the mapped input file and of the buffered output sink
#include "common/FileIoU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// Since 131 is odd, 256 bytes in a row within a 512-byte block all differ, and i >> 9 shifts the
// run by one from block to block. Byte 4096 is 8 where byte 0 is 0, so a page or buffer that lands
// in the wrong place shows up.
Bytes Pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return b;
}

// The stream is a temporary that dies at the end of the statement, so the bytes are flushed and
// the file is closed before a test opens it.
void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Sizes around the page and the sink's buffer, where a mapping or a flush ends.
class InputFileSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InputFileSizes, GivesTheBytesTheFileHolds) {
  TempDir dir;
  const Bytes bytes = Pattern(GetParam());
  Write(dir / "in.gym", bytes);
  const auto file = TInputFile::Open(dir / "in.gym");
  EXPECT_EQ(Bytes(file->Bytes().begin(), file->Bytes().end()), bytes);
  EXPECT_EQ(LoadWholeFile(dir / "in.gym"), bytes);
}

// mmap refuses a length of zero, so the empty file is a case of its own; 4095, 4096 and 4097 end
// just before, on and just after a 4096-byte page.
INSTANTIATE_TEST_SUITE_P(Sizes, InputFileSizes, ::testing::Values(0, 1, 4095, 4096, 4097, 65536 * 3 + 5));

TEST(InputFile, RefusesWhatLoadWholeFileRefuses) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.gym");
  Write(dir / "big.gym", Pattern(100));
  for (const auto& [path, limit] : std::vector<std::pair<std::filesystem::path, std::uintmax_t>>{
           {dir / "folder.gym", 1u << 20}, {dir / "missing.gym", 1u << 20}, {"/dev/zero", 1u << 20},
           {dir / "big.gym", 99}}) {
    // The message of LoadWholeFile is the yardstick. It stays empty if nothing was thrown, and the
    // assertion below then ends the test before Open is tried.
    std::string expected;
    try {
      LoadWholeFile(path, limit);
    } catch (const EVoxlaneLoadError& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << path;
    try {
      TInputFile::Open(path, limit);
      ADD_FAILURE() << path << " was opened";
    } catch (const EVoxlaneLoadError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

// Appends of every kind, large and small, then sizes patched in afterwards: the same bytes
// whether they were still in the buffer or long handed on.
TEST(OutputSink, AppendsAndPatchesAsOneBuffer) {
  const std::size_t buffer = TOutputSink::kBufferSize;
  // With buffer - 3 bytes ahead, the first Room(3) just fits and uses two bytes, which leaves one
  // free byte for the second and forces the sink to make room.
  for (const std::size_t before : {std::size_t{0}, std::size_t{10}, buffer - 3, buffer, 3 * buffer + 7}) {
    Bytes expected;
    Bytes got;
    {
      TVectorSink sink(got);
      const Bytes head = Pattern(before);
      sink.Append(head);
      expected = head;
      // Room-and-advance writes, then one append larger than the whole buffer.
      for (int i = 0; i < 5; ++i) {
        // Three bytes are asked for but two are written. Advance takes the pointer past the last
        // one written, so a round adds two bytes and the spare one must not count.
        std::uint8_t* out = sink.Room(3);
        *out++ = 1;
        *out++ = static_cast<std::uint8_t>(i);
        sink.Advance(out);
        expected.insert(expected.end(), {1, static_cast<std::uint8_t>(i)});
      }
      const Bytes big = Pattern(buffer + 11);
      sink.Append(big);
      expected.insert(expected.end(), big.begin(), big.end());
      sink.Append({});
      EXPECT_EQ(sink.Size(), expected.size());
      const std::uint8_t first[] = {0xAA, 0xBB};
      // At least buffer + 21 bytes have gone in by now, so offset 0 lies more than a buffer back,
      // while the second patch hits the newest byte.
      sink.Patch(0, first);
      if (expected.size() >= 2) std::copy(std::begin(first), std::end(first), expected.begin());
      const std::uint8_t last[] = {0xCC};
      sink.Patch(expected.size() - 1, last);
      expected.back() = 0xCC;
      sink.Flush();
    }
    EXPECT_EQ(got, expected) << "after " << before << " bytes";
  }
}

// A streamed output fails as a whole: nothing appears, and the message is the caller's.
TEST(OutputSink, StreamedOutputThatThrowsLeavesNothing) {
  TempDir dir;
  TPendingOutput first{dir / "a.mid", {1, 2, 3}, {}};
  TPendingOutput second{dir / "b.wav", {}, "no wave", [](TOutputSink& sink) {
                          // Three buffers' worth is more than the sink can hold back, so part of
                          // the file has been passed on before the exception comes.
                          const Bytes part = Pattern(3 * TOutputSink::kBufferSize);
                          sink.Append(part);
                          throw EVoxlaneError("stopped");
                        }};
  const std::vector<TPendingOutput> outputs = {std::move(first), std::move(second)};
  EXPECT_THROW(WriteFilesAtomically(outputs), EVoxlaneError);
  // An empty directory rules out temporary files as well as a.mid, whose own bytes were complete.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// A conversion of many voices writes many files: they land all or none, and only a few of
// them are held open at once while they wait for the disk.
TEST(OutputSink, ManyOutputsLandAllOrNoneWithFewOpen) {
  // Listing the directory opens a descriptor that is counted too, but it is in both numbers of a
  // difference and cancels out.
  const auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  for (const int failing : {-1, 0, 9, 19}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    const auto before = openFiles();
    std::ptrdiff_t most = 0;
    std::vector<TPendingOutput> outputs(20);
    for (int i = 0; i < 20; ++i) {
      outputs[static_cast<std::size_t>(i)].Path = dir / ("voice" + std::to_string(i) + ".tfi");
      // The index is captured by value because the stream functions run after this loop has ended;
      // what is captured by reference outlives the write.
      outputs[static_cast<std::size_t>(i)].Stream = [&, i](TOutputSink& sink) {
        most = std::max(most, openFiles() - before);
        if (i == failing) throw EVoxlaneError("stopped");
        const std::uint8_t body[] = {static_cast<std::uint8_t>(i), 0x5A};
        sink.Append(body);
      };
    }
    if (failing >= 0) {
      EXPECT_THROW(WriteFilesAtomically(outputs), EVoxlaneError);
      EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    } else {
      WriteFilesAtomically(outputs);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 20);
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(LoadWholeFile(dir / ("voice" + std::to_string(i) + ".tfi")), (Bytes{static_cast<std::uint8_t>(i), 0x5A}));
    }
    EXPECT_LE(most, 10) << "files held open at once";
    EXPECT_EQ(openFiles(), before);
  }
}

TEST(OutputSink, StreamedOutputIsWrittenWhole) {
  TempDir dir;
  const Bytes body = Pattern(2 * TOutputSink::kBufferSize + 100);
  std::vector<TPendingOutput> outputs(1);
  outputs[0].Path = dir / "a.wav";
  outputs[0].Stream = [&](TOutputSink& sink) {
    // Room for the size, which is known to the patch at the end; by then the body has pushed these
    // four bytes out of the buffer.
    const std::uint8_t size[] = {0, 0, 0, 0};
    sink.Append(size);
    sink.Append(body);
    const auto n = static_cast<std::uint32_t>(body.size());
    const std::uint8_t patched[] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    sink.Patch(0, patched);
  };
  WriteFilesAtomically(outputs);
  // The upper two size bytes are spelled out as 2 and 0, which holds for a body of 131072 to
  // 196607 bytes. A buffer of 65536 gives 131172, or 0x20064, and so 0x64, 0, 2, 0.
  Bytes expected = {static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8), 2, 0};
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(LoadWholeFile(dir / "a.wav"), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
