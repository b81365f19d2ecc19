// pakturn's error type and the file helpers it needs: whole-file reads, gzip, safe writes
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The one error a run can end on; its text says what was expected and what was found.
class TPakturnError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A gzip body may inflate to no more than this; a VGM log is a few MiB at most.
constexpr std::size_t kMaxInflatedBytes = std::size_t{256} * 1024 * 1024;

// Little-endian reads over bytes the caller has already checked to be there.
constexpr std::uint16_t GetLe16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint16_t>(std::uint16_t{b[0]} | (std::uint16_t{b[1]} << 8));
}
constexpr std::uint32_t GetLe32(std::span<const std::uint8_t> b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

// True when bytes start with the gzip magic 1F 8B.
bool IsGzip(std::span<const std::uint8_t> bytes);

// Inflates a gzip file (RFC 1952). Members that follow one another are inflated in turn;
// trailing bytes that do not start with 1F 8B are ignored. Damaged or cut-off data, and more
// than maxBytes of output, are refused with TPakturnError.
std::vector<std::uint8_t> InflateGzip(std::span<const std::uint8_t> bytes,
                                      std::size_t maxBytes = kMaxInflatedBytes);

// Asks the system to back the 2 MiB-aligned part of a large buffer with huge pages before it
// is first touched. On this kind of machine a first touch of each 4 KiB page is what a long
// run spends most of its time on. Only a hint: nothing changes where the system declines.
void AdviseHugePages(const void* data, std::size_t bytes);
// bytes.reserve(count), then the hint above for the whole capacity.
void ReserveLarge(std::vector<std::uint8_t>& bytes, std::size_t count);

// Reads a whole file; TPakturnError names the path when it cannot. The buffer has room for a
// few bytes more, so a reader that pads the end does not copy it.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);

// A log loaded for translation: the file's bytes, inflated when they are gzip, with writable
// room after them so that the translator can pad the end in place.
class TLoadedFile {
public:
  TLoadedFile() = default;
  // Takes bytes over, making sure of room bytes of room after them.
  TLoadedFile(std::vector<std::uint8_t> bytes, std::size_t room);
  TLoadedFile(TLoadedFile&& other) noexcept;
  TLoadedFile& operator=(TLoadedFile&& other) noexcept;
  TLoadedFile(const TLoadedFile&) = delete;
  TLoadedFile& operator=(const TLoadedFile&) = delete;
  ~TLoadedFile();

  std::uint8_t* Data() { return Ptr; }
  std::size_t Size() const { return Length; }
  // Writable bytes from Data(): Size() and the room after it.
  std::size_t Capacity() const { return Room; }
  std::span<const std::uint8_t> Bytes() const { return {Ptr, Length}; }

  // Reads the file at path whole (inflating gzip) with room bytes of room after it. Errors as
  // ReadWholeFile and InflateGzip.
  static TLoadedFile Load(const std::filesystem::path& path, std::size_t room);

private:
  void Release();

  std::uint8_t* Ptr = nullptr;
  std::size_t Length = 0;
  std::size_t Room = 0;
  std::size_t Mapped = 0;             // bytes of the private mapping at Ptr; 0 when in Vec
  std::vector<std::uint8_t> Vec;
};

// Where a log streamed a piece at a time goes: a file, or memory that keeps it until it is whole.
class TLogSink {
public:
  virtual ~TLogSink() = default;
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  // Drops everything appended so far.
  virtual void Restart() = 0;
};

// Writes a file whole or not at all, a piece at a time: the pieces go to a temporary file
// beside the target, which Commit renames into place and which is removed otherwise. The
// temporary file is made with the first piece. A failure to make or write it is kept until
// Commit, so that whatever the caller still has to say about its input comes first, as when
// the whole file is written at the end.
class TAtomicFileWriter final : public TLogSink {
public:
  explicit TAtomicFileWriter(std::filesystem::path target);
  ~TAtomicFileWriter() override;
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  void Append(std::span<const std::uint8_t> bytes) override;
  // Overwrites bytes already appended, as a header whose fields are known only at the end.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Drops everything appended so far.
  void Restart() override;
  // Throws the kept failure, if any; otherwise renames the file into place.
  void Commit();

private:
  bool Open();
  void Fail(std::string what);

  std::filesystem::path Target;
  std::filesystem::path TempPath;
  int Fd = -1;
  std::string Failure;  // the first failure, to be thrown by Commit
  bool Committed = false;
};

// Writes bytes to a temporary file beside path and renames it into place, so that path holds
// either its old content or all of the new one. The temporary file never outlives a failure.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Whether two paths name the same file, after symbolic links and "..": by identity when both
// exist, by their resolved spelling otherwise.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);
