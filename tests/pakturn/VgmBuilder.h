// Small hand-built VGM logs and helpers shared by the pakturn tests
#pragma once

#include "PakturnU.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace paktest {

using TBytes = std::vector<std::uint8_t>;

// Builds a VGM log: a 64-byte header ("Vgm ", version 1.50, NTSC Mega Drive clocks, commands
// from 0x40) and commands appended in order. Build() fills the end-of-file field unless a test
// set it itself.
class TVgmBuilder {
public:
  TVgmBuilder() : Data(0x40, 0) {
    Data[0] = 'V'; Data[1] = 'g'; Data[2] = 'm'; Data[3] = ' ';
    Field(0x08, 0x150);
    Field(0x0C, 3579545);  // SN76489 clock
    Field(0x2C, 7670453);  // YM2612 clock
    Field(0x34, 0x0C);
  }
  TVgmBuilder& Field(std::size_t offset, std::uint32_t value) {
    if (Data.size() < offset + 4) Data.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) Data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    if (offset == 0x04) EofSet = true;
    return *this;
  }
  TVgmBuilder& Raw(std::initializer_list<std::uint8_t> bytes) {
    Data.insert(Data.end(), bytes);
    return *this;
  }
  TVgmBuilder& Raw(const TBytes& bytes) {
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TVgmBuilder& Le32(std::uint32_t v) {
    return Raw({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
  }
  TVgmBuilder& Ym0(std::uint8_t reg, std::uint8_t data) { return Raw({0x52, reg, data}); }
  TVgmBuilder& Ym1(std::uint8_t reg, std::uint8_t data) { return Raw({0x53, reg, data}); }
  TVgmBuilder& Psg(std::uint8_t data) { return Raw({0x50, data}); }
  TVgmBuilder& Wait(std::uint16_t samples) {
    return Raw({0x61, static_cast<std::uint8_t>(samples), static_cast<std::uint8_t>(samples >> 8)});
  }
  TVgmBuilder& Block(std::uint8_t type, const TBytes& bytes) {
    Raw({0x67, 0x66, type});
    Le32(static_cast<std::uint32_t>(bytes.size()));
    return Raw(bytes);
  }
  TVgmBuilder& Seek(std::uint32_t offset) { Raw({0xE0}); return Le32(offset); }
  TVgmBuilder& Dac(std::uint8_t wait) { return Raw({static_cast<std::uint8_t>(0x80 | wait)}); }
  // DAC stream commands 0x90-0x95.
  TVgmBuilder& Setup(std::uint8_t id, std::uint8_t chip, std::uint8_t port, std::uint8_t reg) {
    return Raw({0x90, id, chip, port, reg});
  }
  TVgmBuilder& StreamData(std::uint8_t id, std::uint8_t type, std::uint8_t step, std::uint8_t base) {
    return Raw({0x91, id, type, step, base});
  }
  TVgmBuilder& Freq(std::uint8_t id, std::uint32_t hz) { Raw({0x92, id}); return Le32(hz); }
  TVgmBuilder& Start(std::uint8_t id, std::uint32_t offset, std::uint8_t mode, std::uint32_t length) {
    Raw({0x93, id});
    Le32(offset);
    Raw({mode});
    return Le32(length);
  }
  TVgmBuilder& Stop(std::uint8_t id) { return Raw({0x94, id}); }
  TVgmBuilder& Fast(std::uint8_t id, std::uint16_t block, std::uint8_t flags) {
    return Raw({0x95, id, static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8), flags});
  }
  // A first-YM2612 stream on port 0, register 0x2A, over bank type 0x00.
  TVgmBuilder& DacStream(std::uint8_t id, std::uint32_t hz, std::uint8_t step = 1, std::uint8_t base = 0) {
    Setup(id, 0x02, 0x00, 0x2A);
    StreamData(id, 0x00, step, base);
    return Freq(id, hz);
  }
  std::size_t Size() const { return Data.size(); }
  TBytes Build() const {
    TBytes out = Data;
    if (!EofSet) {
      const auto eof = static_cast<std::uint32_t>(out.size() - 4);
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(eof >> (8 * i));
    }
    return out;
  }

private:
  TBytes Data;
  bool EofSet = false;
};

// An event as the tests compare it (Delta aside).
struct TEv {
  std::uint32_t Time;
  std::uint8_t Command;
  std::uint8_t Reg;
  std::uint8_t Data;
  bool operator==(const TEv&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TEv& e) {
  return os << "{t=" << e.Time << " cmd=" << int(e.Command) << " reg=0x" << std::hex << int(e.Reg)
            << " data=0x" << int(e.Data) << std::dec << "}";
}

// DAC byte on port 0 at time t.
inline TEv DacEv(std::uint32_t t, std::uint8_t data) { return {t, 1, 0x2A, data}; }

// Drum-like hits on the DAC, the same music written two ways: with 0x8n commands (a byte, then
// 5 samples) and with a stream at 8820 Hz (one byte every 5 samples). Eight hits of a
// 2000-byte decaying burst, one every 11025 samples.
inline TBytes DacBurst() {
  TBytes burst(2000);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < burst.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    const double decay = 1.0 - double(i) / double(burst.size());
    const int swing = static_cast<int>((noise >> 16) % 200) - 100;
    burst[i] = static_cast<std::uint8_t>(0x80 + static_cast<int>(swing * decay));
  }
  return burst;
}

inline TBytes DacHitsByCommands() {
  TVgmBuilder b;
  b.Ym0(0x2B, 0x80).Ym1(0xB6, 0xC0).Block(0, DacBurst());
  for (int hit = 0; hit < 8; ++hit) {
    b.Seek(0);
    for (int i = 0; i < 2000; ++i) b.Dac(5);
    b.Wait(11025 - 10000);
  }
  return b.Build();
}

inline TBytes DacHitsByStream() {
  TVgmBuilder b;
  b.Ym0(0x2B, 0x80).Ym1(0xB6, 0xC0).Block(0, DacBurst()).DacStream(0, 8820);
  for (int hit = 0; hit < 8; ++hit) b.Start(0, 0, 0x01, 2000).Wait(11025);
  return b.Build();
}

// Translates a log in memory and returns its events; the run must finish.
inline std::vector<TEv> EventsOf(const TBytes& vgm, TRunResult* result = nullptr,
                                 bool generalStreamsOnly = false) {
  TgymWriter writer;
  TPakturn pakturn;
  pakturn.GeneralStreamsOnly = generalStreamsOnly;
  const TRunResult r = pakturn.Translate(vgm, writer);
  if (result != nullptr) *result = r;
  std::vector<TEv> out;
  for (std::size_t i = 0; i < writer.Count(); ++i) {
    const TgymEvent& e = writer.GetEvent(i);
    out.push_back({e.Time, e.Command, e.Reg, e.Data});
  }
  return out;
}

// A gzip member (RFC 1952) holding bytes.
inline TBytes Gzip(const TBytes& bytes) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  TBytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline TBytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The .vgm and .vgz logs of a corpus folder, by name.
inline std::vector<std::string> CorpusLogs(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".vgm" || ext == ".vgz") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file name as a test name.
inline std::string TestNameOf(const std::string& file) {
  std::string name;
  for (const char c : file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
  TTempDir() {
    std::random_device seed;
    Path = std::filesystem::temp_directory_path() /
           ("pakturn-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& operator*() const { return Path; }
  std::filesystem::path operator/(const std::string& name) const { return Path / name; }

private:
  std::filesystem::path Path;
};

}  // namespace paktest
