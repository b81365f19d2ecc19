// Running a program on hostile input and proving afterwards that it left its folder alone
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace badinput {

using Bytes = std::vector<std::uint8_t>;

// The uid/gid a root test runner drops to, so that file permissions mean something.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// A fresh folder that everyone may enter, removed with everything in it.
class TScratchDir {
 public:
  TScratchDir() {
    std::random_device rd;
    Path_ = std::filesystem::temp_directory_path() /
            ("badinput-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(Path_);
    std::filesystem::permissions(Path_, std::filesystem::perms::all);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Path_, ec);
  }
  const std::filesystem::path& Path() const { return Path_; }

 private:
  std::filesystem::path Path_;
};

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Everything under a folder: relative name -> bytes (folders end in '/' and hold nothing),
// with the permission bits, so a changed mode shows as well as changed content.
struct TEntry {
  Bytes Content;
  unsigned Mode = 0;
  bool operator==(const TEntry&) const = default;
};
using TSnapshot = std::map<std::string, TEntry>;

inline TSnapshot TakeSnapshot(const std::filesystem::path& dir) {
  TSnapshot s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string name = std::filesystem::relative(e.path(), dir).string();
    TEntry entry;
    entry.Mode = st.st_mode;
    if (S_ISDIR(st.st_mode)) {
      name += '/';
    } else if (S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR)) {
      entry.Content = ReadBytes(e.path());
    }
    s.emplace(std::move(name), std::move(entry));
  }
  return s;
}

// Names in after that were not in before.
inline std::vector<std::string> NewNames(const TSnapshot& before, const TSnapshot& after) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : after)
    if (!before.count(name)) names.push_back(name);
  return names;
}

// How the child process of RunProgram is set up beyond its arguments.
struct TChildSetup {
  std::optional<rlim_t> FileSizeLimit = std::nullopt;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  bool AsNobody = false;                // drop to nobody first (only possible as root)
  std::optional<std::vector<std::uint8_t>> Stdin = std::nullopt;  // sent through a pipe as standard input
};

struct TRunOutcome {
  int Status = -1;     // exit status; 128 + signal when killed
  std::string Output;  // standard output and standard error together
};

// Runs a program with cwd as its working folder and collects what it prints.
inline TRunOutcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, const TChildSetup& setup = {}) {
  TRunOutcome r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  int in[2] = {-1, -1};
  if (setup.Stdin && ::pipe(in) != 0) return r;
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (setup.Stdin) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
    }
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (setup.FileSizeLimit) {
      // Without this the kernel kills the writer; ignored, the write fails with EFBIG.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*setup.FileSizeLimit, *setup.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (setup.AsNobody) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0) ::_exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The input goes in beside the reading of the output, so neither pipe fills up and stalls.
  std::thread feeder;
  if (setup.Stdin) {
    ::close(in[0]);
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading early must not end the test
    feeder = std::thread([&bytes = *setup.Stdin, fd = in[1]] {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    r.Output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (feeder.joinable()) feeder.join();
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return r;
}

// Permission bits stop only other users: as root, a run has to drop to another one.
inline bool RunningAsRoot() { return ::geteuid() == 0; }

// zlib (wrapped = true, RFC 1950) or gzip (RFC 1952) of `zeros` zero bytes, built in
// slices so that a bomb of hundreds of MiB costs the test no such buffer.
inline Bytes DeflateZeros(std::uint64_t zeros, bool gzip) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY);
  const Bytes slice(1 << 20, 0);
  Bytes out;
  Bytes chunk(1 << 16);
  std::uint64_t left = zeros;
  int rc = Z_OK;
  do {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice.size()));
    left -= take;
    zs.next_in = const_cast<Bytef*>(slice.data());
    zs.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&zs, flush);
      out.insert(out.end(), chunk.begin(), chunk.end() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0 || rc != Z_STREAM_END);
  deflateEnd(&zs);
  return out;
}

// zlib or gzip of arbitrary bytes.
inline Bytes Deflate(const Bytes& data, bool gzip) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline void PutLe32(Bytes& b, std::size_t offset, std::uint32_t v) {
  if (b.size() < offset + 4) b.resize(offset + 4, 0);
  for (int i = 0; i < 4; ++i) b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One row of a catalogue: the files a case starts from, the program's arguments, and what
// it must answer and leave behind.
struct TBadInputRow {
  const char* Name;
  // Creates the files of the row in the folder and returns the program's arguments.
  std::function<std::vector<std::string>(const std::filesystem::path&)> Setup;
  int Status;
  std::string Message;               // a fragment of what the program prints
  std::vector<std::string> Written;  // names that may appear; empty: nothing at all
  TChildSetup Child;
  Bytes FirstWritten = {};  // when not empty, the bytes of Written[0]
};

inline void PrintTo(const TBadInputRow& row, std::ostream* os) { *os << row.Name; }

inline std::vector<std::string> WriteInput(const std::filesystem::path& dir, const std::string& name,
                                           const Bytes& bytes, std::vector<std::string> options = {}) {
  WriteBytes(dir / name, bytes);
  options.push_back(name);
  return options;
}

// Runs the program on the row in a fresh folder and checks its status, its message, the new
// files and that every file already there is untouched.
inline void CheckRow(const std::string& program, const TBadInputRow& row) {
  TScratchDir dir;
  const std::vector<std::string> args = row.Setup(dir.Path());
  TChildSetup child = row.Child;
  // Permission bits do not stop root: such rows run as another user.
  child.AsNobody = child.AsNobody && RunningAsRoot();
  const TSnapshot before = TakeSnapshot(dir.Path());

  const TRunOutcome run = RunProgram(program, args, dir.Path(), child);
  if (child.AsNobody && run.Status == 127) GTEST_SKIP() << "the user nobody cannot start " << program;

  EXPECT_EQ(run.Status, row.Status) << run.Output;
  EXPECT_NE(run.Output.find(row.Message), std::string::npos) << run.Output;
  const TSnapshot after = TakeSnapshot(dir.Path());
  EXPECT_EQ(NewNames(before, after), row.Written);
  if (!row.FirstWritten.empty() && !row.Written.empty()) {
    EXPECT_EQ(ReadBytes(dir.Path() / row.Written.front()), row.FirstWritten);
  }
  for (const auto& [name, entry] : before) {
    const auto it = after.find(name);
    ASSERT_NE(it, after.end()) << name << " disappeared";
    EXPECT_TRUE(it->second == entry) << name << " was changed";
  }
}

}  // namespace badinput
