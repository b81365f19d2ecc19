// Test tool: plays a GYM or VGM log with libgme and writes a mono 16-bit WAVE of its start
#include <gme/gme.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

void PutLe(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Usage: gme_render LOG OUT.wav SECONDS. The caller stops the rendering at the log's own end:
// past the end of a GYM, libgme plays whatever memory follows it.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gme_render LOG OUT.wav SECONDS\n");
    return 2;
  }
  const double seconds = std::atof(argv[3]);
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "gme_render: SECONDS must lie in (0, 3600]\n");
    return 2;
  }
  Music_Emu* emu = nullptr;
  if (const char* err = gme_open_file(argv[1], &emu, kRate)) {
    std::fprintf(stderr, "gme_render: %s\n", err);
    return 1;
  }
  gme_ignore_silence(emu, 1);
  if (const char* err = gme_start_track(emu, 0)) {
    std::fprintf(stderr, "gme_render: %s\n", err);
    gme_delete(emu);
    return 1;
  }
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<short> stereo(2 * 4096);
  std::vector<std::int16_t> mono;
  mono.reserve(frames);
  while (mono.size() < frames) {
    if (const char* err = gme_play(emu, static_cast<int>(stereo.size()), stereo.data())) {
      std::fprintf(stderr, "gme_render: %s\n", err);
      gme_delete(emu);
      return 1;
    }
    for (std::size_t i = 0; i + 1 < stereo.size() && mono.size() < frames; i += 2)
      mono.push_back(static_cast<std::int16_t>((stereo[i] + stereo[i + 1]) / 2));
  }
  gme_delete(emu);

  std::ofstream out(argv[2], std::ios::binary);
  const auto data = static_cast<std::uint32_t>(mono.size() * 2);
  out.write("RIFF", 4);
  PutLe(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);
  PutLe(out, 1, 2);
  PutLe(out, kRate, 4);
  PutLe(out, kRate * 2, 4);
  PutLe(out, 2, 2);
  PutLe(out, 16, 2);
  out.write("data", 4);
  PutLe(out, data, 4);
  for (const std::int16_t s : mono) PutLe(out, static_cast<std::uint16_t>(s), 2);
  return out ? 0 : 1;
}
