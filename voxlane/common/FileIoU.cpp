// Whole-file reads and all-or-nothing writes shared by the voxlane readers and writers
#include "FileIoU.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "MemoryU.h"

namespace {

std::string SystemReason(int err) { return std::strerror(err); }

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A write to a temporary file that failed, with the system's reason.
struct ESinkFailure {
  int Err;
};

class TFileSink final : public TOutputSink {
 public:
  explicit TFileSink(int fd) : fd_(fd) {}
  ~TFileSink() override = default;

 protected:
  void Put(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ESinkFailure{errno};
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void PutAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ESinkFailure{errno};
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

// A temporary file beside its target that disappears unless committed: Create writes it and
// sets the disk to work on it, Seal waits until it is on the disk, Commit renames it into place.
class TTempFile {
 public:
  TTempFile() = default;
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  TTempFile(TTempFile&& other) noexcept
      : path_(std::move(other.path_)),
        target_(std::move(other.target_)),
        createErrorMessage_(std::move(other.createErrorMessage_)),
        fd_(std::exchange(other.fd_, -1)),
        live_(std::exchange(other.live_, false)) {}
  ~TTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (live_) ::unlink(path_.c_str());
  }

  void Create(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
              const std::string& createErrorMessage, const std::function<void(TOutputSink&)>& stream = {}) {
    target_ = target;
    createErrorMessage_ = createErrorMessage;
    // A folder in the way would only be found at the rename, after other files of the
    // batch were already in place.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(EISDIR);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::random_device rd;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
      std::string name = target.filename().string();
      name.insert(name.begin(), '.');
      name.append(suffix);
      path_ = dir / name;
      fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) Fail(errno);
    live_ = true;
    fd_ = fd;
    try {
      TFileSink sink(fd);
      if (stream)
        stream(sink);
      else
        sink.Append(bytes);
      sink.Flush();
    } catch (const ESinkFailure& failure) {
      Fail(failure.Err);
    }
    // The disk starts on this file now, while the next one is written; a failure here shows
    // again at Seal's fsync, which reports it.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  void Seal() {
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) Fail(errno);
    if (::close(std::exchange(fd_, -1)) != 0) Fail(errno);
  }

  void Commit() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      int err = errno;
      throw EVoxlaneError("cannot replace " + target_.string() + ": " + SystemReason(err));
    }
    live_ = false;
  }

 private:
  [[noreturn]] void Fail(int err) const {
    if (!createErrorMessage_.empty()) throw EVoxlaneError(createErrorMessage_);
    throw EVoxlaneError("cannot write " + target_.string() + ": " + SystemReason(err));
  }

  std::filesystem::path path_;
  std::filesystem::path target_;
  std::string createErrorMessage_;
  int fd_ = -1;
  bool live_ = false;
};

}  // namespace

TOutputSink::TOutputSink() : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

void TOutputSink::Append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() <= kBufferSize - used_) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
  // Too long for the room left: the bytes go on as they are rather than through the buffer.
  Flush();
  Put(bytes);
  flushed_ += bytes.size();
}

void TOutputSink::Patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset >= flushed_ && offset - flushed_ + bytes.size() <= used_) {
    std::memcpy(buffer_.get() + (offset - flushed_), bytes.data(), bytes.size());
    return;
  }
  Flush();
  PutAt(offset, bytes);
}

void TOutputSink::Flush() {
  if (used_ == 0) return;
  Put(std::span(buffer_.get(), used_));
  flushed_ += used_;
  used_ = 0;
}

void TVectorSink::Put(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

void TVectorSink::PutAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(offset));
}

namespace {

// Opens path for reading and checks it is a regular file of at most maxBytes; its size in st.
int OpenInput(const std::filesystem::path& path, std::uintmax_t maxBytes, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw EVoxlaneLoadError("cannot open " + path.string() + ": " + SystemReason(err));
  }
  TFd guard(fd);
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    throw EVoxlaneLoadError("cannot read " + path.string() + ": " + SystemReason(err));
  }
  if (S_ISDIR(st.st_mode)) throw EVoxlaneLoadError(path.string() + " is a folder, not a log file");
  if (!S_ISREG(st.st_mode)) throw EVoxlaneLoadError(path.string() + " is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    throw EVoxlaneLoadError(path.string() + " is too large (" + std::to_string(st.st_size) +
                            " bytes; at most " + std::to_string(maxBytes) + ")");
  return guard.Release();
}

std::vector<std::uint8_t> ReadOpenInput(int fd, const struct stat& st, const std::filesystem::path& path,
                                        std::uintmax_t maxBytes) {
  // Read until the end rather than trusting the size: the file may change under us.
  std::vector<std::uint8_t> bytes;
  std::size_t done = 0;
  std::size_t chunk = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096);
  constexpr std::size_t kProbeChunk = 65536;
  // Room for the probe read that finds the end too, so a file that kept its size is never
  // copied to a larger buffer.
  ReserveLarge(bytes, chunk + kProbeChunk);
  while (true) {
    bytes.resize(done + chunk);
    ssize_t n = ::read(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw EVoxlaneLoadError("cannot read " + path.string() + ": " + SystemReason(err));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > maxBytes) throw EVoxlaneLoadError(path.string() + " is too large");
    chunk = kProbeChunk;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> LoadWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  struct stat st {};
  TFd fd(OpenInput(path, maxBytes, st));
  return ReadOpenInput(fd.Get(), st, path, maxBytes);
}

TInputFile::~TInputFile() {
  if (map_) ::munmap(map_, mapped_);
}

std::unique_ptr<TInputFile> TInputFile::Open(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  struct stat st {};
  TFd fd(OpenInput(path, maxBytes, st));
  auto file = std::make_unique<TInputFile>();
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0) {
    // Read into memory of its own rather than mapping the file: a file cut short by another
    // program while it is mapped would end the process. One byte more than fstat's size, so
    // that the end is seen without growing; on huge pages, since a first touch of each small
    // page costs more here than reading the file.
    std::size_t mapped = 0;
    auto* data = static_cast<std::uint8_t*>(MapAligned(size + 1, mapped));
    file->map_ = data;
    file->mapped_ = mapped;
    std::size_t done = 0;
    while (done < size + 1) {
      const ssize_t got = ::read(fd.Get(), data + done, size + 1 - done);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        throw EVoxlaneLoadError("cannot read " + path.string() + ": " + SystemReason(err));
      }
      done += static_cast<std::size_t>(got);
    }
    if (done <= size) {
      file->bytes_ = std::span<const std::uint8_t>(data, done);
      return file;
    }
    // It grew while read: start again with the reader that follows a file to its end.
    ::munmap(std::exchange(file->map_, nullptr), std::exchange(file->mapped_, 0));
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0) {
      const int err = errno;
      throw EVoxlaneLoadError("cannot read " + path.string() + ": " + SystemReason(err));
    }
  }
  // Empty as far as fstat knows (a pipe-like file in /proc, say) or growing: read it to its end.
  file->copy_ = ReadOpenInput(fd.Get(), st, path, maxBytes);
  file->bytes_ = file->copy_;
  return file;
}

std::unique_ptr<TInputFile> TInputFile::ReadStream(int fd, const std::string& name, std::uintmax_t maxBytes) {
  auto file = std::make_unique<TInputFile>();
  // A pipe hands over at most its buffer per read; the first room holds a typical log whole.
  std::size_t room = std::size_t{4} << 20;
  file->map_ = GrowMapping(nullptr, 0, room);
  file->mapped_ = room;
  std::size_t done = 0;
  while (true) {
    if (done == file->mapped_) {
      std::size_t grown = file->mapped_ * 2;
      file->map_ = GrowMapping(file->map_, file->mapped_, grown);
      file->mapped_ = grown;
    }
    const ssize_t got = ::read(fd, static_cast<std::uint8_t*>(file->map_) + done, file->mapped_ - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw EVoxlaneLoadError("cannot read " + name + ": " + SystemReason(err));
    }
    done += static_cast<std::size_t>(got);
    if (done > maxBytes)
      throw EVoxlaneLoadError(name + " is too large (more than " + std::to_string(maxBytes) + " bytes)");
  }
  file->bytes_ = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(file->map_), done);
  return file;
}

void WriteFilesAtomically(std::span<const TPendingOutput> outputs) {
  // The disk writes a few files at once and each fsync then finds the others' work begun;
  // beyond that many the oldest is sealed first, so a song of many voice files keeps few open.
  constexpr std::size_t kUnsealedAtMost = 8;
  std::vector<TTempFile> temps;
  temps.reserve(outputs.size());
  std::size_t sealed = 0;
  for (const TPendingOutput& out : outputs) {
    temps.emplace_back();
    temps.back().Create(out.Path, out.Bytes, out.CreateErrorMessage, out.Stream);
    if (temps.size() - sealed > kUnsealedAtMost) temps[sealed++].Seal();
  }
  while (sealed < temps.size()) temps[sealed++].Seal();
  for (TTempFile& temp : temps) temp.Commit();
}

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         const std::string& createErrorMessage) {
  TTempFile temp;
  temp.Create(path, bytes, createErrorMessage);
  temp.Seal();
  temp.Commit();
}

std::filesystem::path ChangeFileExt(const std::filesystem::path& path, const std::string& ext) {
  std::filesystem::path result = path;
  result.replace_extension(ext);
  return result;
}
