// pakturn's error type and the file helpers it needs: whole-file reads, gzip, safe writes
#include "PakFileU.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// zlib counts in uInt; larger spans are fed to it in slices of this size.
constexpr std::size_t kZlibSliceBytes = std::size_t{1} << 30;

std::string Describe(const fs::path& path) {
  std::string text = path.string();
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

struct TInflater {
  z_stream Z{};
  TInflater() {
    // 16 + MAX_WBITS: gzip framing only, with its CRC-32 and length checked by zlib.
    if (inflateInit2(&Z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~TInflater() { inflateEnd(&Z); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
};

struct TFdCloser {
  int Fd;
  ~TFdCloser() { ::close(Fd); }
};

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kPageBytes = 4096;
// From this size on a buffer is worth a huge page: zeroing 2 MiB once costs about what a
// dozen first touches of 4 KiB pages do here.
constexpr std::size_t kHugeFromBytes = std::size_t{256} << 10;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Private anonymous memory of at least bytes; a large one is 2 MiB aligned and asks for huge
// pages, so that filling it costs a fault per 2 MiB rather than per 4 KiB.
std::uint8_t* MapAnonymous(std::size_t bytes, std::size_t& mapped) {
  const int prot = PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (bytes < kHugeFromBytes) {
    mapped = RoundUp(std::max<std::size_t>(bytes, 1), kPageBytes);
    void* p = ::mmap(nullptr, mapped, prot, flags, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
  }
  mapped = RoundUp(bytes, kHugePageBytes);
  void* p = ::mmap(nullptr, mapped + kHugePageBytes, prot, flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = RoundUp(at, kHugePageBytes);
  if (aligned > at) ::munmap(p, aligned - at);
  const std::size_t tail = at + kHugePageBytes - aligned;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + mapped), tail);
  ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
  return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

void AdviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ReserveLarge(std::vector<std::uint8_t>& bytes, std::size_t count) {
  bytes.reserve(count);
  AdviseHugePages(bytes.data(), bytes.capacity());
}

bool IsGzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

namespace {

// Inflates bytes into memory that grow(n) hands out: n bytes holding the bytes produced so
// far. It is asked for firstSize bytes first and for twice as much each time it fills up.
// Returns the bytes produced.
template <class TGrow>
std::size_t InflateInto(std::span<const std::uint8_t> bytes, std::size_t maxBytes, std::size_t firstSize,
                        TGrow&& grow) {
  TInflater inflater;
  z_stream& z = inflater.Z;
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  // One byte of room past the limit is enough to tell "exactly the limit" from "too much".
  const std::size_t capacity = maxBytes + 1;
  for (;;) {
    if (produced == size) {
      if (size == capacity) break;  // one byte past the limit: refused below
      size = std::min(std::max(size * 2, firstSize), capacity);
      out = grow(size);
    }
    const std::size_t inSlice = std::min(bytes.size() - consumed, kZlibSliceBytes);
    const std::size_t outSlice = std::min(size - produced, kZlibSliceBytes);
    z.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    z.avail_in = static_cast<uInt>(inSlice);
    z.next_out = out + produced;
    z.avail_out = static_cast<uInt>(outSlice);
    const int ret = inflate(&z, Z_NO_FLUSH);
    consumed += inSlice - z.avail_in;
    produced += outSlice - z.avail_out;
    if (ret == Z_STREAM_END) {
      // Another member follows only when its magic does; anything else is trailing padding.
      if (!IsGzip(bytes.subspan(consumed))) break;
      if (inflateReset(&z) != Z_OK) throw TPakturnError("gzip: cannot restart the inflater");
      continue;
    }
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK && ret != Z_BUF_ERROR)
      throw TPakturnError(std::string("gzip data is damaged: ") +
                          (z.msg != nullptr ? z.msg : "inflate failed"));
    if (consumed == bytes.size() && z.avail_out != 0)
      throw TPakturnError("gzip data is cut off: expected more compressed bytes after " +
                          std::to_string(bytes.size()));
  }
  if (produced > maxBytes)
    throw TPakturnError("gzip data inflates to more than " + std::to_string(maxBytes) +
                        " bytes; refused");
  return produced;
}

}  // namespace

std::vector<std::uint8_t> InflateGzip(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  std::vector<std::uint8_t> out;
  const std::size_t produced =
      InflateInto(bytes, maxBytes, std::max<std::size_t>(bytes.size() * 4, 65536), [&out](std::size_t n) {
        ReserveLarge(out, n);
        out.resize(n);
        return out.data();
      });
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
  TFilePtr f(std::fopen(path.string().c_str(), "rb"));
  if (!f) throw TPakturnError("cannot open " + Describe(path) + ": " + std::strerror(errno));
  // A device or a pipe may never end (/dev/zero would fill the memory); a folder reads as an error.
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) == 0 && !S_ISREG(st.st_mode))
    throw TPakturnError("cannot read " + Describe(path) + ": " +
                        (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  const auto expected = fs::file_size(path, ec);
  constexpr std::size_t kSlackBytes = 64;
  if (!ec) ReserveLarge(bytes, static_cast<std::size_t>(expected) + kSlackBytes);
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(f.get()))
    throw TPakturnError("cannot read " + Describe(path) + ": " + std::strerror(errno));
  return bytes;
}

void WriteFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  TAtomicFileWriter file(path);
  file.Append(bytes);
  file.Commit();
}

// ---------------------------------------------------------------------------------------------

TLoadedFile::TLoadedFile(std::vector<std::uint8_t> bytes, std::size_t room) : Vec(std::move(bytes)) {
  Length = Vec.size();
  Vec.resize(Length + room);
  Ptr = Vec.data();
  Room = Vec.size();
}

TLoadedFile::TLoadedFile(TLoadedFile&& other) noexcept { *this = std::move(other); }

TLoadedFile& TLoadedFile::operator=(TLoadedFile&& other) noexcept {
  if (this == &other) return *this;
  Release();
  Vec = std::move(other.Vec);
  Ptr = other.Mapped != 0 ? other.Ptr : Vec.data();
  Length = other.Length;
  Room = other.Room;
  Mapped = other.Mapped;
  other.Ptr = nullptr;
  other.Length = other.Room = other.Mapped = 0;
  other.Vec.clear();
  return *this;
}

TLoadedFile::~TLoadedFile() { Release(); }

void TLoadedFile::Release() {
  if (Mapped != 0) ::munmap(Ptr, Mapped);
  Ptr = nullptr;
  Length = Room = Mapped = 0;
  Vec.clear();
}

TLoadedFile TLoadedFile::Load(const fs::path& path, std::size_t room) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TPakturnError("cannot open " + Describe(path) + ": " + std::strerror(errno));
  const TFdCloser closer{fd};
  // A device or a pipe may never end (/dev/zero would fill the memory); a folder reads as an error.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
    throw TPakturnError("cannot read " + Describe(path) + ": " +
                        (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  // Read straight into memory of its own rather than mapping the file: a file cut short by
  // someone else while it is mapped would end the process.
  TLoadedFile f;
  // One byte more than the file, so that its end is seen without growing.
  std::size_t want = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + room + 1;
  f.Ptr = MapAnonymous(want, f.Mapped);
  for (;;) {
    if (f.Length + room == f.Mapped) {  // the file grew while read
      std::size_t mapped = 0;
      std::uint8_t* bigger = MapAnonymous(f.Mapped * 2, mapped);
      std::memcpy(bigger, f.Ptr, f.Length);
      ::munmap(f.Ptr, f.Mapped);
      f.Ptr = bigger;
      f.Mapped = mapped;
    }
    const ssize_t got = ::read(fd, f.Ptr + f.Length, f.Mapped - room - f.Length);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw TPakturnError("cannot read " + Describe(path) + ": " + std::strerror(errno));
    }
    f.Length += static_cast<std::size_t>(got);
  }
  f.Room = f.Mapped;
  if (!IsGzip(f.Bytes())) return f;
  // Inflated straight into memory of its own, never zeroed ahead of the inflater and sized by
  // the length the last member's trailer gives (the whole length when there is one member),
  // plus the room: a log the trailer tells right is inflated without a copy.
  const std::span<const std::uint8_t> packed = f.Bytes();
  std::size_t hint = 0;
  if (packed.size() >= 4) hint = GetLe32(packed.subspan(packed.size() - 4));
  TLoadedFile out;
  const std::size_t produced =
      InflateInto(packed, kMaxInflatedBytes, std::max<std::size_t>(hint + room + 1, 65536), [&out](std::size_t n) {
        if (out.Mapped == 0) {
          out.Ptr = MapAnonymous(n, out.Mapped);
        } else if (n > out.Mapped) {
          void* moved = ::mremap(out.Ptr, out.Mapped, RoundUp(n, kPageBytes), MREMAP_MAYMOVE);
          if (moved == MAP_FAILED) throw std::bad_alloc();
          out.Ptr = static_cast<std::uint8_t*>(moved);
          out.Mapped = RoundUp(n, kPageBytes);
        }
        return out.Ptr;
      });
  if (out.Mapped - produced < room) {
    void* moved = ::mremap(out.Ptr, out.Mapped, RoundUp(produced + room, kPageBytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    out.Ptr = static_cast<std::uint8_t*>(moved);
    out.Mapped = RoundUp(produced + room, kPageBytes);
  }
  out.Length = produced;
  out.Room = out.Mapped;
  return out;
}

// ---------------------------------------------------------------------------------------------

TAtomicFileWriter::TAtomicFileWriter(fs::path target) : Target(std::move(target)) {}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (Fd >= 0) ::close(Fd);
  if (!TempPath.empty() && !Committed) {
    std::error_code ignored;
    fs::remove(TempPath, ignored);
  }
}

void TAtomicFileWriter::Fail(std::string what) {
  if (Failure.empty()) Failure = std::move(what);
}

bool TAtomicFileWriter::Open() {
  if (Fd >= 0) return true;
  if (!Failure.empty()) return false;
  // O_EXCL refuses a name that already exists, so two runs writing the same target never
  // share a temporary file.
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = Target;
    candidate += ".tmp" + std::to_string(pick() % 1000000000u);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Fd = fd;
      TempPath = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) break;
  }
  Fail("cannot create a temporary file beside " + Describe(Target) + ": " + std::strerror(errno));
  return false;
}

void TAtomicFileWriter::Append(std::span<const std::uint8_t> bytes) {
  if (!Open()) return;
  while (!bytes.empty()) {
    const ssize_t put = ::write(Fd, bytes.data(), std::min(bytes.size(), kZlibSliceBytes));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      Fail("cannot write " + Describe(Target) + ": " + std::strerror(put < 0 ? errno : EIO));
      return;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
}

void TAtomicFileWriter::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!Open()) return;
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(Fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      Fail("cannot write " + Describe(Target) + ": " + std::strerror(put < 0 ? errno : EIO));
      return;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
}

void TAtomicFileWriter::Restart() {
  if (Fd < 0) return;
  if (::ftruncate(Fd, 0) != 0 || ::lseek(Fd, 0, SEEK_SET) != 0)
    Fail("cannot write " + Describe(Target) + ": " + std::strerror(errno));
}

void TAtomicFileWriter::Commit() {
  Open();
  if (!Failure.empty()) throw TPakturnError(Failure);
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0)
    throw TPakturnError("cannot write " + Describe(Target) + ": " + std::strerror(errno));
  std::error_code ec;
  fs::rename(TempPath, Target, ec);
  if (ec) throw TPakturnError("cannot write " + Describe(Target) + ": " + ec.message());
  Committed = true;
}

bool IsSameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  const fs::path ra = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path rb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return ra == rb;
}
