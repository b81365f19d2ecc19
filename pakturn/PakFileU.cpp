// pakturn's error type and the file helpers it needs: whole-file reads, gzip, safe writes
#include "PakFileU.h"

#include <sys/mman.h>
#include <sys/stat.h>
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
  return "\"" + path.string() + "\"";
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

// Removes the temporary file unless the write reached its rename.
class TTempFileGuard {
public:
  explicit TTempFileGuard(fs::path path) : Path(std::move(path)) {}
  ~TTempFileGuard() {
    if (!Path.empty()) {
      std::error_code ignored;
      fs::remove(Path, ignored);
    }
  }
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;
  void Release() { Path.clear(); }

private:
  fs::path Path;
};

// Opens a new file of a fresh name beside target; "x" refuses a name that already exists, so
// two runs writing the same target never share a temporary file.
TFilePtr CreateTempBeside(const fs::path& target, fs::path& tempPath) {
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = target;
    tempPath += ".tmp" + std::to_string(pick() % 1000000000u);
    if (std::FILE* f = std::fopen(tempPath.string().c_str(), "wbx")) return TFilePtr(f);
    if (errno != EEXIST) break;
  }
  throw TPakturnError("cannot create a temporary file beside " + Describe(target) + ": " +
                      std::strerror(errno));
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

std::vector<std::uint8_t> InflateGzip(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  TInflater inflater;
  z_stream& z = inflater.Z;
  std::vector<std::uint8_t> out;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  // One byte of room past the limit is enough to tell "exactly the limit" from "too much".
  const std::size_t capacity = maxBytes + 1;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() == capacity) break;  // one byte past the limit: refused below
      const std::size_t wanted = std::max<std::size_t>({out.size() * 2, bytes.size() * 4, 65536});
      ReserveLarge(out, std::min(wanted, capacity));
      out.resize(std::min(wanted, capacity));
    }
    const std::size_t inSlice = std::min(bytes.size() - consumed, kZlibSliceBytes);
    const std::size_t outSlice = std::min(out.size() - produced, kZlibSliceBytes);
    z.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    z.avail_in = static_cast<uInt>(inSlice);
    z.next_out = out.data() + produced;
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
  fs::path tempPath;
  TFilePtr f = CreateTempBeside(path, tempPath);
  TTempFileGuard guard(tempPath);
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  const bool flushed = std::fflush(f.get()) == 0;
  const int savedErrno = errno;
  const bool closed = std::fclose(f.release()) == 0;
  if (written != bytes.size() || !flushed || !closed)
    throw TPakturnError("cannot write " + Describe(path) + ": " + std::strerror(savedErrno));
  std::error_code ec;
  fs::rename(tempPath, path, ec);
  if (ec) throw TPakturnError("cannot write " + Describe(path) + ": " + ec.message());
  guard.Release();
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
