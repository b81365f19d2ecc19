// Whole-file reads and all-or-nothing writes shared by the voxlane readers and writers
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The one error type of voxlane: a message a user can act on.
class EVoxlaneError : public std::runtime_error {
 public:
  explicit EVoxlaneError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when the input itself cannot be used (missing, unreadable, not a GYM log),
// as opposed to a conversion that fails later.
class EVoxlaneLoadError : public EVoxlaneError {
 public:
  using EVoxlaneError::EVoxlaneError;
};

// Loads a whole regular file. Refuses directories, devices and files above maxBytes.
std::vector<std::uint8_t> LoadWholeFile(const std::filesystem::path& path,
                                        std::uintmax_t maxBytes = std::uintmax_t{1} << 32);

// A whole input file, read-only. A regular file is read straight into memory of its own, on
// huge pages when it is large, never zero-filled or copied again; a file that grows while it
// is read, or has no size, is read to its end as LoadWholeFile does.
class TInputFile {
 public:
  TInputFile() = default;
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;
  ~TInputFile();

  std::span<const std::uint8_t> Bytes() const { return bytes_; }

  // The same checks and messages as LoadWholeFile.
  static std::unique_ptr<TInputFile> Open(const std::filesystem::path& path,
                                          std::uintmax_t maxBytes = std::uintmax_t{1} << 32);
  // Everything fd gives until its end (a pipe, say), read as it arrives into memory that grows
  // without copying. name stands for fd in the messages.
  static std::unique_ptr<TInputFile> ReadStream(int fd, const std::string& name,
                                                std::uintmax_t maxBytes = std::uintmax_t{1} << 32);

 private:
  void* map_ = nullptr;
  std::size_t mapped_ = 0;
  std::vector<std::uint8_t> copy_;
  std::span<const std::uint8_t> bytes_;
};

// The bytes of one output on their way to where they are kept, gathered in a small buffer
// that is reused, so that a large file is never held whole in memory a second time: on this
// kind of machine every page of fresh memory costs more than the work done in it.
class TOutputSink {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  TOutputSink();
  TOutputSink(const TOutputSink&) = delete;
  TOutputSink& operator=(const TOutputSink&) = delete;
  virtual ~TOutputSink() = default;

  // Room for at least n bytes (n at most kBufferSize) to be put at the pointer returned;
  // Advance then takes the end of what was put.
  std::uint8_t* Room(std::size_t n) {
    if (kBufferSize - used_ < n) Flush();
    return buffer_.get() + used_;
  }
  void Advance(const std::uint8_t* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
  void Append(std::span<const std::uint8_t> bytes);
  // Overwrites bytes appended before, offset counted from the first: a size known only at the end.
  void Patch(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Bytes appended so far.
  std::uint64_t Size() const { return flushed_ + used_; }
  // Hands the buffered bytes on.
  void Flush();

 protected:
  virtual void Put(std::span<const std::uint8_t> bytes) = 0;
  virtual void PutAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

// A sink that keeps the bytes in a vector, for a file wanted in memory.
class TVectorSink final : public TOutputSink {
 public:
  explicit TVectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  ~TVectorSink() override = default;

 protected:
  void Put(std::span<const std::uint8_t> bytes) override;
  void PutAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t>& out_;
};

// One file to be written by WriteFilesAtomically: its bytes, or, when Stream is set, what
// writes them.
struct TPendingOutput {
  std::filesystem::path Path;
  std::vector<std::uint8_t> Bytes;
  std::string CreateErrorMessage;  // empty: a message naming the path and the system's reason
  std::function<void(TOutputSink&)> Stream = {};
};

// Writes every file to a temporary name beside its target, then renames them all
// into place. Until the renames nothing visible changes; a failure before them
// removes the temporaries, so a run leaves either all of its outputs or none.
void WriteFilesAtomically(std::span<const TPendingOutput> outputs);

// Same, for one file.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         const std::string& createErrorMessage = {});

// Replaces (or appends) the extension, as the conversion names its outputs.
std::filesystem::path ChangeFileExt(const std::filesystem::path& path, const std::string& ext);
