// Helpers shared by the voxlane tests: temporary folders, files and outside readers
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("voxlane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct CommandResult {
  int Status = -1;
  std::string Output;  // stdout only
};

// Runs a shell command and collects its standard output.
inline CommandResult Run(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.Output.append(buf.data(), n);
  const int raw = ::pclose(pipe);
  r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool HaveMido() { return Run("/usr/bin/python3 -c 'import mido' 2>/dev/null").Status == 0; }
inline bool HaveSoxi() { return Run("command -v soxi >/dev/null 2>&1").Status == 0; }

// The events of a MIDI file as the independent reader lists them (see tests/tools/midi_events.py).
inline CommandResult MidiEvents(const std::filesystem::path& mid) {
  const std::string script = std::string(VOXLANE_SOURCE_DIR) + "/tests/tools/midi_events.py";
  return Run("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(mid.string()) + " 2>&1");
}

// One event of a MIDI track as stored: absolute tick and its bytes after the delta time.
struct SmfEvent {
  std::uint32_t Tick;
  Bytes Data;
  bool operator==(const SmfEvent&) const = default;
};

// A small reader of our own format-0 files, enough to look at ticks and bytes in tests.
// Returns false on anything it does not expect.
inline bool ParseSmf(const Bytes& file, std::vector<SmfEvent>& events, std::uint32_t& endTick) {
  events.clear();
  if (file.size() < 22 || std::string(file.begin(), file.begin() + 4) != "MThd") return false;
  std::size_t pos = 22;
  const auto varLen = [&](std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= file.size()) return false;
      const std::uint8_t b = file[pos++];
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  std::uint32_t tick = 0;
  while (pos < file.size()) {
    std::uint32_t delta;
    if (!varLen(delta)) return false;
    tick += delta;
    const std::size_t start = pos;
    if (pos >= file.size()) return false;
    const std::uint8_t status = file[pos++];
    if (status == 0xFF) {
      if (pos >= file.size()) return false;
      const std::uint8_t type = file[pos++];
      std::uint32_t len;
      if (!varLen(len) || pos + len > file.size()) return false;
      pos += len;
      if (type == 0x2F) {
        endTick = tick;
        return pos == file.size();
      }
    } else if (status == 0xF0) {
      std::uint32_t len;
      if (!varLen(len) || pos + len > file.size()) return false;
      pos += len;
    } else if (status >= 0x80) {
      pos += ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
      if (pos > file.size()) return false;
    } else {
      return false;  // running status is never written
    }
    events.push_back({tick, Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                                  file.begin() + static_cast<std::ptrdiff_t>(pos))});
  }
  return false;
}

}  // namespace testsupport
