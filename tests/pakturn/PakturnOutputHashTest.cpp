// Pins the exact bytes of whole translations, so that work on the hot paths cannot change output
#include "PakturnU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// FNV-1a, 64 bits.
std::uint64_t Fnv1a64(const Bytes& bytes) {
  // FNV-1a xors the byte in before it multiplies, and the unsigned product wraps modulo 2^64. An
  // empty log would hash to this starting value.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

struct TPinned {
  const char* Input;
  bool Finished;
  std::size_t GymSize;
  std::uint64_t Gym;
};

// Recorded from the translation as it stood before any speed work; regenerate only for a
// deliberate change of output (PAKTURN_PRINT_HASHES=1 prints the table).
constexpr TPinned kPinned[] = {
    {"corpus/comix_zone_options.vgm", true, 1796312, 0xECFA0981B85C36D3ull},
    {"corpus/contra_hard_corps_stage_clear.vgm", true, 96294, 0x502E19454D5FA69Dull},
    {"corpus/deflemask_green_hill_cover.vgm", true, 849857, 0x0DB973EA6A019C06ull},
    {"corpus/earthworm_jim_lights.vgm", true, 213618, 0x9EA507D353152F9Cull},
    {"corpus/midnight_nogd3.vgm", true, 136206, 0xBFECCCAB86ACCAC7ull},
    {"corpus/mk3_fatality_small.vgm", true, 6265, 0x520F3CDE742549F5ull},
    {"corpus/mml2vgm_dual_psg.vgm", true, 550, 0x6BB323FAFC7AA81Full},
    {"corpus/mml2vgm_ym2612_channel_test.vgm", true, 1368, 0x8814FFB91C4E4896ull},
    {"corpus/mml2vgm_ym2612_pcm_channel_test.vgm", true, 96939, 0x409CC4F6F0566205ull},
    {"corpus/opeth_when_homebrew.vgm", true, 1366817, 0xF55A2448AC01BF0Eull},
    {"corpus/opeth_windowpane_mini_homebrew.vgm", true, 4376, 0x2FE79F0A0EEEC59Bull},
    {"corpus/rheobolt_blue_marys_blues_cover.vgm", true, 11245541, 0x0F46AD7250398A92ull},
    {"corpus/rse_alarrache001_pal.vgm", true, 49473, 0xBE9FB10499904BE9ull},
    {"corpus/s3k_icecap_zone_1.vgm", true, 1684949, 0xA6A70B9DF308C215ull},
    {"corpus/sf2_elven_town.vgm", true, 156076, 0x8366B4C05C94D658ull},
    {"corpus/sf2_lively_town.vgm", true, 384397, 0x5D7BB3F57DEECBCEull},
    {"corpus/sf2_water_goddess_mitula.vgm", true, 171887, 0x96A4F65D683575D6ull},
    {"corpus/shinobi_nogd3.vgm", true, 97590, 0x836A42241195699Full},
    {"corpus/sms_taz_mania_jungle_psg_only_v110.vgm", true, 8332, 0x6DCCA8193753A8F3ull},
    {"corpus/super_fantasy_zone_opening.vgz", true, 1058607, 0x783F621C8E1983D3ull},
    {"corpus/task_force_harrier_ex_frozen_sea.vgz", true, 432903, 0x471B288690D2CE2Cull},
    {"corpus/thunder_force3_cerberus.vgm", true, 314801, 0xE1CABCEBE26F4C07ull},
    {"corpus/vgmmaker_singularity.vgm", true, 5833060, 0x46FE840DB2459F0Bull},
    {"dense-fm-psg", true, 290939, 0x339C877B30933667ull},
    {"dense-dac-block", true, 288392, 0xEACB8A87129EADE9ull},
    {"dense-dac-streams", true, 288335, 0x44BF6E0252965422ull},
};

// A file that cannot be opened gives an empty vector rather than an error; the test below asserts
// on that before it translates.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void AppendLe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

enum class TDac { kNone, kBlock, kStreams };

// A dense VGM 1.61 log from a fixed recipe: every frame moves the pitch, level and pan of five
// FM channels and three PSG tones; DAC bytes at about 8 kHz, as 0x8n writes from one data block
// or as a DAC stream restarted on a new block every second. Kept apart from the benchmark's
// generator so that the pinned bytes never move with it.
Bytes DenseVgm(std::uint32_t seed, int frames, TDac dac) {
  std::uint32_t s = seed;
  // Both constants and the order of the draws are part of the pinned bytes: one draw more, less or
  // moved changes every value after it. The low 8 bits are dropped because they repeat soonest in
  // a generator modulo 2^32.
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  Bytes log(0x100, 0);
  log[0] = 'V', log[1] = 'g', log[2] = 'm', log[3] = ' ';
  PutLe32(log, 0x08, 0x161);
  PutLe32(log, 0x0C, 3579545);
  PutLe32(log, 0x2C, 7670453);
  // The field counts from its own place, so 0x100 - 0x34 = 0xCC puts the first command at 0x100,
  // right behind the zeroed header.
  PutLe32(log, 0x34, 0x100 - 0x34);
  const std::uint32_t blockSize = 8000;
  // Rounds up so that the last part of a second still has DAC data: 600 frames give 10 seconds, 61
  // frames give 2.
  const int seconds = (frames + 59) / 60;
  if (dac != TDac::kNone) {
    for (int b = 0; b < (dac == TDac::kBlock ? 1 : seconds); ++b) {
      const std::uint32_t size = dac == TDac::kBlock ? blockSize * static_cast<std::uint32_t>(seconds) : blockSize;
      log.insert(log.end(), {0x67, 0x66, 0x00});
      AppendLe32(log, size);
      // (k * 5 + b) % 71 lies in 0-70, so the bytes stay within 93-163 around the centre 128.
      // Adding b shifts the pattern, so that a stream playing the wrong block changes the output.
      for (std::uint32_t k = 0; k < size; ++k) log.push_back(static_cast<std::uint8_t>(128 + (k * 5 + b) % 71 - 35));
    }
  }
  // Loading the block leaves the bank position at its end, where 0x8n commands find no byte, so
  // the log seeks back to 0 first.
  if (dac == TDac::kBlock) {
    log.push_back(0xE0);
    AppendLe32(log, 0);
  } else if (dac == TDac::kStreams) {
    // Stream 0 writes YM2612 port 0 register 0x2A from bank type 0 with step 1 and base 0. The
    // 0x92 command is completed by the four frequency bytes appended next.
    log.insert(log.end(), {0x90, 0x00, 0x02, 0x00, 0x2A, 0x91, 0x00, 0x00, 0x01, 0x00, 0x92, 0x00});
    AppendLe32(log, 8000);
  }
  for (int f = 0; f < frames; ++f) {
    // A fast start without loop. The 8000 bytes of a block at 8000 Hz last exactly the 60 frames
    // (44100 samples) until the next start.
    if (dac == TDac::kStreams && f % 60 == 0)
      log.insert(log.end(), {0x95, 0x00, static_cast<std::uint8_t>(f / 60), 0x00, 0x00});
    for (int ch = 0; ch < 5; ++ch) {
      const std::uint32_t r = next();
      const std::uint8_t port = ch < 3 ? 0x52 : 0x53;
      const auto reg = static_cast<std::uint8_t>(ch % 3);
      log.insert(log.end(), {port, static_cast<std::uint8_t>(0xA4 + reg), static_cast<std::uint8_t>((r >> 11) & 0x3F),
                             port, static_cast<std::uint8_t>(0xA0 + reg), static_cast<std::uint8_t>(r),
                             port, static_cast<std::uint8_t>(0x4C + reg), static_cast<std::uint8_t>((r >> 3) & 0x7F),
                             port, static_cast<std::uint8_t>(0xB4 + reg), static_cast<std::uint8_t>(r & 0xC0)});
      // The key-on code skips 3, so channels 3 and 4 are written as 4 and 5; 0xF0 keys all four
      // operators.
      if ((r >> 17) % 9 == 0) log.insert(log.end(), {0x52, 0x28, static_cast<std::uint8_t>((ch < 3 ? ch : ch + 1) | 0xF0)});
    }
    for (int ch = 0; ch < 3; ++ch) {
      const std::uint32_t r = next();
      log.insert(log.end(), {0x50, static_cast<std::uint8_t>(0x80 | (ch << 5) | (r & 0x0F)), 0x50,
                             static_cast<std::uint8_t>((r >> 4) & 0x3F), 0x50,
                             static_cast<std::uint8_t>(0x90 | (ch << 5) | ((r >> 10) & 0x0F))});
    }
    if (dac == TDac::kBlock) {
      // A difference of two rounded-down totals, so the fraction is not lost: the frames give 133,
      // 133, 134 and so on, 400 bytes in three frames.
      const int count = (f + 1) * 8000 / 60 - f * 8000 / 60;
      // The same trick spreads 735 samples over the writes. The waits are 5 or 6 samples, which
      // fits the low four bits, and they add up to exactly one frame.
      for (int k = 0; k < count; ++k) log.push_back(static_cast<std::uint8_t>(0x80 | ((k + 1) * 735 / count - k * 735 / count)));
    } else if (f % 7 == 3) {
      log.insert(log.end(), {0x61, 0xDF, 0x02});  // the same 735 samples, spelt out
    } else {
      log.push_back(0x62);
    }
  }
  log.push_back(0x66);
  // Counted from 0x04, hence the 4 less. It can be filled in only now that the length is known.
  PutLe32(log, 0x04, static_cast<std::uint32_t>(log.size() - 4));
  return log;
}

struct TCase {
  std::string Input;
  Bytes File;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  std::error_code ec;
  std::vector<std::filesystem::path> logs;
  // With the error code a missing folder gives an empty range instead of an exception; the count
  // check at the end of the test then fails.
  for (const auto& entry : std::filesystem::directory_iterator(VOXLANE_CORPUS_DIR, ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".vgm" || ext == ".vgz") logs.push_back(entry.path());
  }
  // Folder order is unspecified; sorting keeps the printed table in a stable order.
  std::sort(logs.begin(), logs.end());
  for (const auto& path : logs) cases.push_back({"corpus/" + path.filename().string(), ReadFile(path)});
  cases.push_back({"dense-fm-psg", DenseVgm(7, 3600, TDac::kNone)});
  cases.push_back({"dense-dac-block", DenseVgm(99, 600, TDac::kBlock)});
  cases.push_back({"dense-dac-streams", DenseVgm(12345, 600, TDac::kStreams)});
  return cases;
}

TEST(PakturnOutputHashTest, EveryTranslationKeepsItsBytes) {
  const bool print = std::getenv("PAKTURN_PRINT_HASHES") != nullptr;
  std::size_t checked = 0;
  for (const TCase& c : Cases()) {
    ASSERT_FALSE(c.File.empty()) << c.Input << " could not be read";
    const TGymTranslation t = TranslateVgmBytes(c.File);
    if (print) {
      std::printf("    {\"%s\", %s, %zu, 0x%016llXull},\n", c.Input.c_str(), t.Run.Finished ? "true" : "false",
                  t.Gym.size(), static_cast<unsigned long long>(Fnv1a64(t.Gym)));
      continue;
    }
    const auto pinned = std::find_if(std::begin(kPinned), std::end(kPinned),
                                     [&](const TPinned& p) { return c.Input == p.Input; });
    // A new log in the corpus fails here until its row is recorded, and ASSERT ends the whole test
    // at that point.
    ASSERT_NE(pinned, std::end(kPinned)) << "no recorded bytes for " << c.Input;
    EXPECT_EQ(t.Run.Finished, pinned->Finished) << c.Input;
    EXPECT_EQ(t.Gym.size(), pinned->GymSize) << c.Input;
    EXPECT_EQ(Fnv1a64(t.Gym), pinned->Gym) << c.Input;
    ++checked;
  }
  // Catches the opposite case, a row whose log is gone from the corpus. Print mode compares
  // nothing and leaves the count at 0, so it is left out.
  if (!print) {
    EXPECT_EQ(checked, std::size(kPinned)) << "a recorded translation was not run";
  }
}

// The generated logs must really reach the DAC paths: a DAC log gives far more than the
// same song without one.
TEST(PakturnOutputHashTest, GeneratedLogsCarryTheirDacBytes) {
  // One seed gives the three logs the same FM and PSG writes, so the difference is the DAC data:
  // 120 frames at 8000 Hz are 16000 bytes, each three bytes in the GYM log. The bound leaves room
  // for 1000 missing ones.
  const std::size_t plain = TranslateVgmBytes(DenseVgm(1, 120, TDac::kNone)).Gym.size();
  const std::size_t block = TranslateVgmBytes(DenseVgm(1, 120, TDac::kBlock)).Gym.size();
  const std::size_t streams = TranslateVgmBytes(DenseVgm(1, 120, TDac::kStreams)).Gym.size();
  EXPECT_GT(block, plain + 3 * 15000);
  EXPECT_GT(streams, plain + 3 * 15000);
}

}  // namespace
